#pragma once
// This week's economic releases from the public weekly calendar file, one download per call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"

namespace calendar {

// Endpoint CALENDAR: the file lies at {base}/ff_calendar_thisweek.json.
inline constexpr std::string_view ENDPOINT = "CALENDAR";
inline constexpr std::string_view DEFAULT_BASE = "https://nfs.faireconomy.media";
inline constexpr std::string_view FILE_NAME = "ff_calendar_thisweek.json";

// One row of the file.
struct FfEvent {
  std::string title;
  std::string country;
  std::string date;
  std::string impact;
  std::optional<std::string> forecast;
  std::optional<std::string> previous;
};
TV_JSON_RECORD(FfEvent, title, country, date, impact, forecast, previous)

// One row of the reply.
struct CalendarEvent {
  std::int64_t time = 0;
  std::string currency;
  std::string title;
  std::string impact;
  std::string forecast;
  std::string previous;
  bool operator==(const CalendarEvent&) const = default;
};
TV_JSON_RECORD(CalendarEvent, time, currency, title, impact, forecast, previous)

// A row converted; a date that is not RFC 3339 gives time 0.
CalendarEvent convert(FfEvent row);

// The body of load_calendar.
tv::Result<std::vector<CalendarEvent>> load_calendar();

// Binds load_calendar.
void register_commands();

}  // namespace calendar
