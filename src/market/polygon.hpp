#pragma once
// One-minute aggregates of US stocks, forex and crypto pairs from Polygon, and the key probe.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "src/market/databento.hpp"

namespace polygon {

inline constexpr std::string_view ENDPOINT = "POLYGON";

// One aggregate as the vendor sends it.
struct Bar {
  double o = 0, h = 0, l = 0, c = 0;
  double v = 0;
  std::int64_t t = 0;  // bar start, Unix milliseconds
};
inline constexpr auto tv_json_fields(std::type_identity<Bar>) {
  return json::fields("Bar", json::field("o", &Bar::o), json::field("h", &Bar::h), json::field("l", &Bar::l),
                      json::field("c", &Bar::c), json::field("v", &Bar::v, json::Default),
                      json::field("t", &Bar::t));
}
struct AggResp {
  std::optional<std::vector<Bar>> results;
};
TV_JSON_RECORD(AggResp, results)

enum class Shape { history, latest };

// "https://api.polygon.io/v2/aggs/ticker" (or the loopback override).
std::string aggs_base();
// The request URL of a shape for `ticker` at Unix time `now`.
std::string aggs_url(std::string_view ticker, Shape shape, std::int64_t now);
// UTC calendar date "YYYY-MM-DD" of a Unix time.
std::string utc_date(std::int64_t unix_seconds);
// The ticker as one path segment: everything but unreserved characters and ':' percent-encoded.
std::string path_segment(std::string_view ticker);

databento::Candle to_candle(const Bar& b);

tv::Result<std::vector<databento::Candle>> fetch_aggs(std::string_view ticker, Shape shape);
// The key probe's status sentence; never fails.
std::string probe();

void register_commands();

namespace testing {
void set_probe_timeout(std::chrono::milliseconds t);  // 0: the real 15 s
}

}  // namespace polygon
