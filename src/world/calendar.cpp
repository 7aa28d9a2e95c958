/*
 * Downloads one JSON file over HTTP and turns its rows into reply events, keeping the file's
 * order. load_calendar stops at the first step that fails, be it transfer, status or JSON, so a
 * caller gets the whole list or one error.
 */
#include "src/world/calendar.hpp"

#include <chrono>

#include "platform/endpoints/endpoints.hpp"
#include "platform/feed/feed.hpp"
#include "platform/http/http.hpp"
#include "platform/url/url.hpp"
#include "src/core/lib.hpp"

namespace calendar {

CalendarEvent convert(FfEvent row) {
  CalendarEvent e;
  e.time = feed::parse_rfc3339(row.date).value_or(0);
  e.currency = std::move(row.country);
  e.title = std::move(row.title);
  e.impact = std::move(row.impact);
  // The reply has plain strings here, so a missing value and an empty one look the same to its
  // reader.
  e.forecast = std::move(row.forecast).value_or("");
  e.previous = std::move(row.previous).value_or("");
  return e;
}

tv::Result<std::vector<CalendarEvent>> load_calendar() {
  http::Request req;
  req.url = endpoints::base(ENDPOINT, DEFAULT_BASE) + "/" + std::string(FILE_NAME);
  req.user_agent = "tickvane/0.1 (desktop)";
  req.timeout = std::chrono::seconds(10);
  req.max_body_bytes = 2u << 20;  // one week of events
  auto resp = http::send(req);
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (!resp->ok()) {
    // A status that is not ok but yields no error of its own falls through to the general message,
    // so such a body is never parsed.
    if (auto st = resp->error_for_status(); !st) return std::unexpected(std::move(st.error()));
    return tv::fail("unexpected HTTP status {} for url ({})", resp->status, url::redact_userinfo(resp->url));
  }
  auto rows = resp->json<std::vector<FfEvent>>();
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<CalendarEvent> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back(convert(std::move(r)));
  return out;
}

void register_commands() {
  lib::bind("load_calendar", []() -> tv::Result<std::vector<CalendarEvent>> { return load_calendar(); });
}

}  // namespace calendar
