#include "src/world/flights.hpp"

#include <charconv>
#include <mutex>

#include "platform/endpoints/endpoints.hpp"
#include "platform/http/http.hpp"
#include "src/core/lib.hpp"
#include "src/world/events.hpp"

namespace flights {

const std::vector<Point> ADSB_POINTS = {
    {39, -95},    {41, -75},     {41.9, -87.6}, {33.6, -84.4},  {33.9, -118.2}, {32.8, -96.8},
    {26, -80.3},  {51.5, 0},     {49, 2.5},     {48.5, 9},      {41.5, 2.5},    {52.2, 21},
    {41, 29},     {35.5, 139.6}, {37.5, 127},   {31.2, 121.5},  {22.5, 114},    {13.7, 100.5},
    {28.6, 77.2}, {1.35, 103.8}, {25.2, 55.3},  {-33.9, 151.2}, {-23.5, -46.6}, {19.4, -99.1},
};

const std::vector<Provider> ADSB_PROVIDERS = {
    {"ADSB_PRIMARY", "https://api.adsb.lol/v2"},
    {"ADSB_SECONDARY", "https://api.airplanes.live/v2"},
};

namespace {

constexpr std::string_view USER_AGENT = "tickvane/0.1 (war-room)";
constexpr std::chrono::seconds TIMEOUT{15};
constexpr std::chrono::seconds CACHE_AGE{20};

struct CallState {
  std::vector<Flight> list;
  std::chrono::steady_clock::time_point at;
};

std::mutex CALLS_MU;
std::optional<CallState> CALLS;

std::mutex CLOCK_MU;
std::function<std::chrono::steady_clock::time_point()> CLOCK;

std::chrono::steady_clock::time_point now() {
  std::function<std::chrono::steady_clock::time_point()> clock;
  {
    std::lock_guard lk(CLOCK_MU);
    clock = CLOCK;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

std::string shortest(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool airline_callsign(std::string_view c) {
  auto upper = [](char x) { return x >= 'A' && x <= 'Z'; };
  return c.size() >= 4 && upper(c[0]) && upper(c[1]) && upper(c[2]) && c[3] >= '0' && c[3] <= '9';
}

}  // namespace

std::string point_url(std::string_view base, const Point& p) {
  return fmt::format("{}/point/{}/{}/250", base, shortest(p.lat), shortest(p.lon));
}

std::optional<Flight> parse_ac(const json::Value& ac) {
  if (!ac.is_object()) return std::nullopt;
  const json::Value& lat = ac["lat"];
  const json::Value& lon = ac["lon"];
  if (!lat.is_number() || !lon.is_number()) return std::nullopt;
  Flight f;
  f.lat = lat.as_double();
  f.lon = lon.as_double();
  const json::Value& alt = ac["alt_baro"];
  if (alt.is_string() && alt.as_string() == "ground") {
    f.on_ground = true;
  } else if (alt.is_number()) {
    f.altitude = alt.as_double() * 0.3048;
  }
  if (const json::Value& gs = ac["gs"]; gs.is_number()) f.velocity = gs.as_double() * 0.514444;
  if (const json::Value& cs = ac["flight"]; cs.is_string())
    f.callsign = std::string(events::trim_ws(cs.as_string()));
  const json::Value& cat = ac["category"];
  const bool big =
      cat.is_string() && (cat.as_string() == "A3" || cat.as_string() == "A4" || cat.as_string() == "A5");
  f.category = big || airline_callsign(f.callsign) ? "airline" : "other";
  if (const json::Value& hex = ac["hex"]; hex.is_string()) f.icao24 = hex.as_string();
  if (const json::Value& track = ac["track"]; track.is_number()) f.heading = track.as_double();
  return f;
}

void add(std::map<std::string, Flight>& by_id, std::vector<Flight>& no_id, Flight f) {
  if (f.icao24.empty()) {
    no_id.push_back(std::move(f));
  } else {
    std::string key = f.icao24;
    by_id.insert_or_assign(std::move(key), std::move(f));
  }
}

tv::Result<std::vector<Flight>> parse_reply(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->is_object()) return tv::fail("error decoding response body");
  const json::Value* ac = doc->find("ac");
  std::vector<Flight> out;
  if (!ac) return out;
  if (!ac->is_array()) return tv::fail("error decoding response body");
  for (const json::Value& a : ac->items())
    if (auto f = parse_ac(a)) out.push_back(std::move(*f));
  return out;
}

tv::Result<std::vector<Flight>> fetch_flights() {
  {
    const auto t = now();
    std::lock_guard lk(CALLS_MU);
    if (CALLS && !CALLS->list.empty() && t - CALLS->at < CACHE_AGE) return CALLS->list;
  }
  std::vector<Flight> result;
  for (const Provider& p : ADSB_PROVIDERS) {
    const std::string base = endpoints::base(p.endpoint, p.default_base);
    std::vector<http::Request> reqs;
    for (const Point& pt : ADSB_POINTS) {
      http::Request r;
      r.url = point_url(base, pt);
      r.user_agent = std::string(USER_AGENT);
      r.timeout = TIMEOUT;
      r.max_body_bytes = 16u << 20;  // every aircraft around one point
      reqs.push_back(std::move(r));
    }
    auto replies = http::send_all(std::move(reqs), ADSB_POINTS.size());
    std::map<std::string, Flight> by_id;
    std::vector<Flight> no_id;
    for (auto& reply : replies) {
      if (!reply || !reply->ok()) continue;
      auto list = parse_reply(reply->body);
      if (!list) continue;
      for (auto& f : *list) add(by_id, no_id, std::move(f));
    }
    result.clear();
    result.reserve(by_id.size() + no_id.size());
    for (auto& [id, f] : by_id) result.push_back(std::move(f));
    for (auto& f : no_id) result.push_back(std::move(f));
    if (result.size() > LIST_CAP) result.resize(LIST_CAP);
    if (!result.empty()) break;
  }
  const auto t = now();
  std::lock_guard lk(CALLS_MU);
  if (!result.empty()) {
    CALLS = CallState{result, t};
    return result;
  }
  if (CALLS && !CALLS->list.empty()) return CALLS->list;
  return tv::fail(std::string(NO_AIRCRAFT));
}

void register_commands() {
  lib::bind("load_flights", []() -> tv::Result<std::vector<Flight>> { return fetch_flights(); });
}

namespace detail {
void reset() {
  {
    std::lock_guard lk(CALLS_MU);
    CALLS.reset();
  }
  std::lock_guard lk(CLOCK_MU);
  CLOCK = nullptr;
}
void set_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lk(CLOCK_MU);
  CLOCK = std::move(clock);
}
}  // namespace detail

}  // namespace flights
