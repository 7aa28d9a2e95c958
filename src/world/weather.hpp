#pragma once
// Severe-weather alerts of the US National Weather Service that move energy futures, as MarketEvent records.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "src/world/events.hpp"

namespace weather {

// Endpoint NWS_ALERTS.
inline constexpr std::string_view ENDPOINT = "NWS_ALERTS";
inline constexpr std::string_view DEFAULT_BASE = "https://api.weather.gov";
inline constexpr std::size_t MAX_ALERTS = 8;

struct Props {
  std::optional<std::string> event;
  std::optional<std::string> sent;
  std::optional<std::string> areaDesc;
};
TV_JSON_RECORD(Props, event, sent, areaDesc)
struct Feature {
  std::string id;
  Props properties;
};
TV_JSON_RECORD(Feature, id, properties)
struct AlertResp {
  std::vector<Feature> features;
};
TV_JSON_RECORD(AlertResp, features)

struct Rule {
  std::string_view keyword;
  std::string_view instrument;
  std::string_view reason;
};
extern const std::vector<Rule> WEATHER_RULES;

// The first rule whose keyword occurs in the lower-cased event type.
const Rule* match(std::string_view event_type);

// The events of a decoded response (at most 8, one per event type, in the service's order).
std::vector<events::MarketEvent> events_of(const AlertResp& resp);

// GET {base}/alerts/active?status=actual&severity=Severe,Extreme (15 s).
tv::Result<std::vector<events::MarketEvent>> fetch_weather_events();

}  // namespace weather
