#pragma once
// Web-feed reader: RSS 2.0, RSS 1.0 (RDF), Atom and JSON Feed from a byte buffer. It never fetches anything a
// document points to, expands only XML's predefined and numeric entities, and refuses oversized input. An XML
// feed is decoded from its byte-order mark or declared encoding (iconv; bytes that do not decode become
// U+FFFD, an encoding iconv does not know refuses the feed); an entry's fields are read from the entry's own
// namespace, so an extension's element of the same name (media:title) is never taken for the core one.
//
//   auto feed = feed::parse(body);             // std::expected<feed::Feed, std::string>
//   for (auto& e : feed->entries) e.title->text ...
//   feed::parse_date("Tue, 3 Jun 2008 11:05:30 EST")  // repaired RFC 822 / RFC 3339 forms, Unix seconds
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feed {

inline constexpr std::size_t MAX_FEED_BYTES = 16 * 1024 * 1024;

struct Text {
  std::string text;
};

struct Link {
  std::string href;
};

struct Entry {
  // The document's own identifier (guid, id, rdf:about); when it carries none, the first link's href.
  std::string id;
  std::optional<Text> title;
  std::optional<std::int64_t> published;  // Unix seconds, UTC
  std::optional<std::int64_t> updated;
  std::vector<Link>
      links;  // in document order, the entry's own (RSS link, Atom rel="alternate" or none) first
  std::optional<Text> summary;
};

struct Feed {
  std::vector<Entry> entries;
};

std::expected<Feed, std::string> parse(std::string_view bytes);

// RFC 3339 / ISO 8601 and RFC 822 date-times with the common damage repaired: odd or named zones (North
// American ones, generic ET/CT/MT/PT/AT with summer time, European ones), wrong weekdays, missing seconds,
// missing zone (read as UTC), two-digit years, full month names. An unknown or ambiguous zone name gives
// none.
std::optional<std::int64_t> parse_date(std::string_view text);

// A strict RFC 3339 date-time: date, "T", time with optional fraction, then "Z" or a signed "HH:MM" offset.
// Unix seconds with the offset applied and the fraction dropped (toward the earlier second); none otherwise.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace feed
