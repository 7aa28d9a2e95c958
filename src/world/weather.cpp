#include "src/world/weather.hpp"

#include <chrono>
#include <set>

#include "platform/endpoints/endpoints.hpp"
#include "platform/feed/feed.hpp"
#include "platform/http/http.hpp"
#include "platform/url/url.hpp"

namespace weather {

const std::vector<Rule> WEATHER_RULES = {
    {"hurricane", "CL", "Gulf crude & refining at risk"},
    {"tropical", "CL", "Gulf energy disruption risk"},
    {"storm surge", "CL", "Gulf energy disruption risk"},
    {"hard freeze", "NG", "wellhead freeze-offs cut gas supply"},
    {"freeze", "NG", "heating demand + freeze-offs"},
    {"extreme cold", "NG", "heating-demand spike"},
    {"wind chill", "NG", "heating-demand spike"},
    {"excessive heat", "NG", "power & cooling demand spike"},
    {"winter storm", "NG", "demand spike + supply disruption"},
    {"blizzard", "NG", "demand spike + logistics hit"},
    {"red flag", "CL", "wildfire risk near refining"},
};

const Rule* match(std::string_view event_type) {
  const std::string lowered = events::lower(event_type);
  for (const Rule& r : WEATHER_RULES)
    if (lowered.find(r.keyword) != std::string::npos) return &r;
  return nullptr;
}

std::vector<events::MarketEvent> events_of(const AlertResp& resp) {
  std::vector<events::MarketEvent> out;
  std::set<std::string> seen_types;
  for (const Feature& f : resp.features) {
    if (!f.properties.event) continue;
    const std::string& type = *f.properties.event;
    const Rule* rule = match(type);
    if (!rule) continue;
    if (!seen_types.insert(type).second) continue;
    std::string_view area;
    if (f.properties.areaDesc) {
      std::string_view a = *f.properties.areaDesc;
      area = events::trim_ws(a.substr(0, a.find(';')));
    }
    events::MarketEvent e;
    e.id = "wx-" + f.id;
    e.time = f.properties.sent ? feed::parse_rfc3339(*f.properties.sent).value_or(0) : 0;
    e.quality = "hour";
    e.title = area.empty() ? type : type + " \u2014 " + std::string(area);
    e.category = "weather";
    e.source = "NWS";
    e.instrument = std::string(rule->instrument);
    e.reason = std::string(rule->reason);
    out.push_back(std::move(e));
    if (out.size() == MAX_ALERTS) break;
  }
  return out;
}

tv::Result<std::vector<events::MarketEvent>> fetch_weather_events() {
  http::Request req;
  req.url = endpoints::base(ENDPOINT, DEFAULT_BASE) + "/alerts/active?status=actual&severity=Severe,Extreme";
  req.user_agent = std::string(events::USER_AGENT);
  req.headers.push_back({"Accept", "application/geo+json"});
  req.timeout = std::chrono::seconds(15);
  req.max_body_bytes = 32u << 20;  // the national alert list runs to megabytes in a stormy week
  auto resp = http::send(req);
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (!resp->ok()) {
    if (auto st = resp->error_for_status(); !st) return std::unexpected(std::move(st.error()));
    return tv::fail("unexpected HTTP status {} for url ({})", resp->status, url::redact_userinfo(resp->url));
  }
  auto decoded = json::read<AlertResp>(resp->body);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return events_of(*decoded);
}

}  // namespace weather
