#include "platform/feed/feed.hpp"

#include "platform/json/dom.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <pugixml.hpp>

namespace feed {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// ---- dates ----

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Fields {
  int year = -1, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offset_s = 0;
};

std::optional<std::int64_t> to_unix(const Fields& f) {
  if (f.year < 0 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::nullopt;
  if (f.hour < 0 || f.hour > 24 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 60)
    return std::nullopt;
  const int second = f.second == 60 ? 59 : f.second;  // leap second
  return days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
         f.hour * 3600 + f.minute * 60 + second - f.offset_s;
}

// Reads up to `max` digits at `pos`; returns -1 when there is none.
int read_int(std::string_view s, std::size_t& pos, std::size_t max = 9) {
  std::size_t start = pos;
  int v = 0;
  while (pos < s.size() && pos - start < max && std::isdigit(static_cast<unsigned char>(s[pos])))
    v = v * 10 + (s[pos++] - '0');
  return pos == start ? -1 : v;
}

// "+0200", "+02:00", "-05", "Z", "GMT", "EST", "GMT+2" ... ; nullopt when unknown.
std::optional<int> zone_offset(std::string_view z) {
  z = trim(z);
  if (z.empty()) return 0;
  struct Named {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Named, 20> NAMED{{{"Z", 0},    {"UT", 0},    {"UTC", 0},  {"GMT", 0},
                                                {"EST", -5}, {"EDT", -4},  {"CST", -6}, {"CDT", -5},
                                                {"MST", -7}, {"MDT", -6},  {"PST", -8}, {"PDT", -7},
                                                {"CET", 1},  {"CEST", 2},  {"BST", 1},  {"EET", 2},
                                                {"EEST", 3}, {"JST", 9},   {"AEST", 10}, {"AEDT", 11}}};
  for (auto& n : NAMED)
    if (iequals(z, n.name)) return n.hours * 3600;
  // "GMT+2", "UTC-0500"
  for (std::string_view prefix : {"GMT", "UTC", "UT"}) {
    if (z.size() > prefix.size() && iequals(z.substr(0, prefix.size()), prefix) &&
        (z[prefix.size()] == '+' || z[prefix.size()] == '-'))
      return zone_offset(z.substr(prefix.size()));
  }
  if (z[0] != '+' && z[0] != '-') return std::nullopt;
  const int sign = z[0] == '-' ? -1 : 1;
  std::size_t pos = 1;
  std::size_t digits_start = pos;
  int first = read_int(z, pos, 4);
  if (first < 0) return std::nullopt;
  int hours = 0, minutes = 0;
  if (pos - digits_start <= 2) {
    hours = first;
    if (pos < z.size() && z[pos] == ':') {
      ++pos;
      minutes = read_int(z, pos, 2);
      if (minutes < 0) return std::nullopt;
    }
  } else {
    hours = first / 100;
    minutes = first % 100;
  }
  if (pos != z.size() || hours > 14 || minutes > 59) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

// YYYY-MM-DD[(T|t| )HH:MM[:SS[.fff]]][zone]
std::optional<std::int64_t> parse_iso(std::string_view s) {
  Fields f;
  std::size_t pos = 0;
  f.year = read_int(s, pos, 4);
  if (f.year < 0 || pos != 4 || pos >= s.size() || s[pos] != '-') return std::nullopt;
  ++pos;
  f.month = read_int(s, pos, 2);
  if (f.month < 0 || pos >= s.size() || s[pos] != '-') return std::nullopt;
  ++pos;
  f.day = read_int(s, pos, 2);
  if (f.day < 0) return std::nullopt;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
    ++pos;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    f.hour = read_int(s, pos, 2);
    if (f.hour < 0 || pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    f.minute = read_int(s, pos, 2);
    if (f.minute < 0) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      f.second = read_int(s, pos, 2);
      if (f.second < 0) return std::nullopt;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
      }
    }
  }
  auto offset = zone_offset(s.substr(pos));
  if (!offset) return std::nullopt;
  f.offset_s = *offset;
  return to_unix(f);
}

int month_from_name(std::string_view t) {
  static constexpr std::array<std::string_view, 12> NAMES{"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  if (t.size() < 3) return 0;
  for (std::size_t i = 0; i < NAMES.size(); ++i)
    if (iequals(t.substr(0, 3), NAMES[i])) return static_cast<int>(i) + 1;
  return 0;
}

bool is_weekday(std::string_view t) {
  static constexpr std::array<std::string_view, 7> DAYS{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  if (t.size() < 3) return false;
  for (auto d : DAYS)
    if (iequals(t.substr(0, 3), d)) return true;
  return false;
}

// "[Weekday,] DD Mon YYYY HH:MM[:SS] [zone]", also with the month first or the year after the time.
std::optional<std::int64_t> parse_rfc822(std::string_view s) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != ',' && s[i] != '\t') ++i;
    if (i > start) tokens.push_back(s.substr(start, i - start));
  }
  Fields f;
  bool have_time = false, have_zone = false;
  for (auto t : tokens) {
    const bool digit = std::isdigit(static_cast<unsigned char>(t[0]));
    if (digit && t.find(':') != std::string_view::npos && !have_time) {
      std::size_t pos = 0;
      f.hour = read_int(t, pos, 2);
      if (f.hour < 0 || pos >= t.size() || t[pos] != ':') return std::nullopt;
      ++pos;
      f.minute = read_int(t, pos, 2);
      if (f.minute < 0) return std::nullopt;
      if (pos < t.size() && t[pos] == ':') {
        ++pos;
        f.second = read_int(t, pos, 2);
        if (f.second < 0) return std::nullopt;
        if (pos < t.size() && t[pos] == '.')
          for (++pos; pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]));) ++pos;
      }
      if (pos != t.size()) {
        auto z = zone_offset(t.substr(pos));  // "12:00:00Z", "12:00+0100"
        if (!z) return std::nullopt;
        f.offset_s = *z;
        have_zone = true;
      }
      have_time = true;
    } else if (digit) {
      std::size_t pos = 0;
      int v = read_int(t, pos, 4);
      if (pos != t.size()) return std::nullopt;
      if (f.day == 0 && pos <= 2 && f.year < 0)
        f.day = v;
      else if (f.year < 0)
        f.year = pos <= 2 ? (v < 50 ? 2000 + v : 1900 + v) : v;
      else if (f.day == 0 && pos <= 2)
        f.day = v;
      else
        return std::nullopt;
    } else if ((t[0] == '+' || t[0] == '-') && !have_zone) {
      auto z = zone_offset(t);
      if (!z) return std::nullopt;
      f.offset_s = *z;
      have_zone = true;
    } else if (int m = month_from_name(t); m && f.month == 0) {
      f.month = m;
    } else if (is_weekday(t)) {
      // The weekday is often wrong in feeds; the date decides.
    } else if (!have_zone) {
      auto z = zone_offset(t);
      f.offset_s = z.value_or(0);  // unknown zone names are read as UTC
      have_zone = true;
    }
  }
  return to_unix(f);
}

// ---- XML ----

std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Text of every descendant in document order, walked without recursion: a hostile feed may nest deeply.
void append_text(const pugi::xml_node& root, std::string& out) {
  pugi::xml_node n = root.first_child();
  while (n && n != root) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) break;
    n = n.next_sibling();
  }
}

std::string text_of(const pugi::xml_node& n) {
  std::string out;
  append_text(n, out);
  return out;
}

pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
  for (auto c : parent.children())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

std::optional<std::int64_t> date_of(const pugi::xml_node& parent, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (auto n = child_named(parent, name)) {
      if (auto d = parse_date(text_of(n))) return d;
      return std::nullopt;
    }
  return std::nullopt;
}

void finish(Entry& e) {
  if (e.id.empty() && !e.links.empty()) e.id = e.links.front().href;
}

Entry rss_item(const pugi::xml_node& item) {
  Entry e;
  if (auto t = child_named(item, "title")) e.title = Text{text_of(t)};
  for (auto c : item.children()) {
    if (c.type() != pugi::node_element) continue;
    auto name = local_name(c);
    if (name == "link") {
      std::string href = c.attribute("href") ? c.attribute("href").value() : std::string(trim(text_of(c)));
      if (!href.empty()) e.links.push_back(Link{std::move(href)});
    } else if (name == "guid" && e.id.empty()) {
      e.id = std::string(trim(text_of(c)));
    }
  }
  if (e.id.empty()) e.id = item.attribute("rdf:about").value();
  e.published = date_of(item, {"pubDate", "date", "published", "issued"});
  e.updated = date_of(item, {"updated", "modified"});
  if (auto d = child_named(item, "description"))
    e.summary = Text{text_of(d)};
  else if (auto c = child_named(item, "encoded"))
    e.summary = Text{text_of(c)};
  finish(e);
  return e;
}

Entry atom_entry(const pugi::xml_node& entry) {
  Entry e;
  if (auto t = child_named(entry, "title")) e.title = Text{text_of(t)};
  if (auto id = child_named(entry, "id")) e.id = std::string(trim(text_of(id)));
  for (auto c : entry.children())
    if (c.type() == pugi::node_element && local_name(c) == "link")
      if (std::string href = c.attribute("href").value(); !href.empty()) e.links.push_back(Link{std::move(href)});
  e.published = date_of(entry, {"published", "issued", "created"});
  e.updated = date_of(entry, {"updated", "modified"});
  if (auto s = child_named(entry, "summary"))
    e.summary = Text{text_of(s)};
  else if (auto c = child_named(entry, "content"))
    e.summary = Text{text_of(c)};
  finish(e);
  return e;
}

std::expected<Feed, std::string> parse_xml(std::string_view bytes) {
  pugi::xml_document doc;
  // Default parsing: no DOCTYPE processing, so no external or custom entities are ever expanded.
  auto result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
  if (!result) return std::unexpected(std::string("invalid XML: ") + result.description());
  auto root = doc.document_element();
  auto kind = local_name(root);
  Feed feed;
  if (kind == "rss") {
    auto channel = child_named(root, "channel");
    if (!channel) return std::unexpected(std::string("RSS document without a channel"));
    for (auto c : channel.children())
      if (c.type() == pugi::node_element && local_name(c) == "item") feed.entries.push_back(rss_item(c));
  } else if (kind == "RDF") {
    for (auto c : root.children())
      if (c.type() == pugi::node_element && local_name(c) == "item") feed.entries.push_back(rss_item(c));
  } else if (kind == "feed") {
    for (auto c : root.children())
      if (c.type() == pugi::node_element && local_name(c) == "entry") feed.entries.push_back(atom_entry(c));
  } else {
    return std::unexpected("not a feed: unknown root element <" + std::string(root.name()) + ">");
  }
  return feed;
}

// ---- JSON Feed ----

std::optional<std::string> json_text(simdjson::dom::element item, const char* key) {
  auto v = item[key];
  if (v.error()) return std::nullopt;
  std::string_view s;
  if (v.get(s) == simdjson::SUCCESS) return std::string(s);
  int64_t i;
  if (v.get(i) == simdjson::SUCCESS) return std::to_string(i);
  return std::nullopt;
}

std::expected<Feed, std::string> parse_json(std::string_view bytes) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto err = json::parse_dom(parser, bytes, doc)) return std::unexpected("invalid JSON feed: " + err->substr(std::string_view("invalid JSON: ").size()));
  simdjson::dom::array items;
  if (doc["items"].get(items)) return std::unexpected(std::string("JSON feed without items"));
  Feed feed;
  for (auto item : items) {
    if (!item.is_object()) continue;
    Entry e;
    e.id = json_text(item, "id").value_or("");
    if (auto t = json_text(item, "title")) e.title = Text{*t};
    for (const char* key : {"url", "external_url"})
      if (auto u = json_text(item, key); u && !u->empty()) e.links.push_back(Link{*u});
    if (auto d = json_text(item, "date_published")) e.published = parse_date(*d);
    if (auto d = json_text(item, "date_modified")) e.updated = parse_date(*d);
    if (auto s = json_text(item, "summary"))
      e.summary = Text{*s};
    else if (auto c = json_text(item, "content_text"))
      e.summary = Text{*c};
    finish(e);
    feed.entries.push_back(std::move(e));
  }
  return feed;
}

}  // namespace

std::optional<std::int64_t> parse_date(std::string_view text) {
  auto s = trim(text);
  if (s.empty()) return std::nullopt;
  if (s.size() >= 10 && std::isdigit(static_cast<unsigned char>(s[0])) && s[4] == '-') return parse_iso(s);
  return parse_rfc822(s);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  auto digits = [&](std::size_t at, std::size_t n) -> int {
    if (at + n > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto is = [&](std::size_t at, char c) { return at < s.size() && s[at] == c; };
  Fields f;
  f.year = digits(0, 4);
  f.month = digits(5, 2);
  f.day = digits(8, 2);
  f.hour = digits(11, 2);
  f.minute = digits(14, 2);
  f.second = digits(17, 2);
  if (f.year < 0 || f.month < 0 || f.day < 0 || f.hour < 0 || f.minute < 0 || f.second < 0) return std::nullopt;
  if (!is(4, '-') || !is(7, '-') || !(is(10, 'T') || is(10, 't')) || !is(13, ':') || !is(16, ':'))
    return std::nullopt;
  if (f.hour > 23) return std::nullopt;
  std::size_t pos = 19;
  if (is(pos, '.')) {
    std::size_t start = ++pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (is(pos, 'Z') || is(pos, 'z')) {
    if (pos + 1 != s.size()) return std::nullopt;
  } else if (is(pos, '+') || is(pos, '-')) {
    const int oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (oh < 0 || om < 0 || !is(pos + 3, ':') || pos + 6 != s.size() || oh > 23 || om > 59) return std::nullopt;
    f.offset_s = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > mdays[f.month - 1]) return std::nullopt;
  return to_unix(f);
}

std::expected<Feed, std::string> parse(std::string_view bytes) {
  if (bytes.size() > MAX_FEED_BYTES) return std::unexpected(std::string("feed larger than 16 MiB"));
  auto body = bytes;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  auto start = trim(body);
  if (start.empty()) return std::unexpected(std::string("empty feed"));
  if (start.front() == '{') return parse_json(start);
  return parse_xml(body);
}

}  // namespace feed
