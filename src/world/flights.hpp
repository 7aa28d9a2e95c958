#pragma once
// Aircraft positions for the War Room map from two community ADS-B aggregators, 24 fixed query points, with a
// 20-second reuse of the last good list and that list as the fall-back when both providers yield nothing.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"

namespace flights {

struct Flight {
  std::string icao24;
  std::string callsign;
  double lat = 0;
  double lon = 0;
  double heading = 0;
  double altitude = 0;
  double velocity = 0;
  bool on_ground = false;
  std::string category;
  bool operator==(const Flight&) const = default;
};
TV_JSON_RECORD(Flight, icao24, callsign, lat, lon, heading, altitude, velocity, on_ground, category)

struct Point {
  double lat;
  double lon;
};
extern const std::vector<Point> ADSB_POINTS;

struct Provider {
  std::string_view endpoint;  // ADSB_PRIMARY, ADSB_SECONDARY
  std::string_view default_base;
};
extern const std::vector<Provider> ADSB_PROVIDERS;

inline constexpr std::size_t LIST_CAP = 5'000;
inline constexpr std::string_view NO_AIRCRAFT = "no aircraft from community ADS-B feeds";

// "{base}/point/{lat}/{lon}/250" with the numbers in their shortest form.
std::string point_url(std::string_view base, const Point& p);

// One aircraft object, or none when it lacks numeric lat and lon.
std::optional<Flight> parse_ac(const json::Value& ac);

// Collects one aircraft: by icao24 (the later wins), or into the list of those without one.
void add(std::map<std::string, Flight>& by_id, std::vector<Flight>& no_id, Flight f);

// The aircraft of one point reply body; a reply whose "ac" is not a list fails.
tv::Result<std::vector<Flight>> parse_reply(std::string_view body);

// The body of load_flights.
tv::Result<std::vector<Flight>> fetch_flights();

// Binds load_flights.
void register_commands();

namespace detail {
// Empties the cache and restores the clock.
void reset();
void set_clock(std::function<std::chrono::steady_clock::time_point()> now);
}  // namespace detail

}  // namespace flights
