/*
 * Turns the bytes of an RSS, RDF, Atom or JSON feed into a Feed of entries. parse() looks at the
 * first character that is not white space and picks parse_json() or parse_xml(); the XML path
 * converts the document to UTF-8 first, then chooses a reader by the root element's local name.
 * Scope compares child elements by namespace as well as name. Dates from both paths go through
 * parse_date() and end in to_unix() as Unix seconds; an unreadable date leaves its field empty
 * without refusing the feed. parse_rfc3339() is a stricter way into the same arithmetic.
 */
#include "platform/feed/feed.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <pugixml.hpp>

#include "platform/json/dom.hpp"

namespace feed {
namespace {

// The result is a view into the caller's buffer and lives no longer than that buffer. Text that is
// all white space gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts keep bytes above 0x7F from reaching tolower as negative values, which would be
  // undefined behaviour.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// ---- dates ----

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year. That puts the leap day last in its
  // year, so the month formula below needs no leap case.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes negative years round down
  // instead of toward zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count for 1970-01-01 on this scale: it has era 4, yoe 369, doy 306 and doe
  // 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The defaults for year, month and day are out of range on purpose: a date whose parser never
// filled one of them is refused by to_unix(). The time defaults to midnight and the zone to UTC.
struct Fields {
  int year = -1, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offset_s = 0;
  bool us_dst = false;  // a generic North American zone: an hour ahead of `offset_s` in summer
};

int weekday(std::int64_t days) {  // 0 = Sunday; day 0 (1970-01-01) was a Thursday
  // Adding 7 makes up for the negative remainder of days before 1970: day -1 gives (-1 + 7 + 4) %
  // 7 = 3, a Wednesday.
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

std::int64_t first_sunday_from(std::int64_t days) {
  // The outer % 7 lets a Sunday return itself. A Friday is 5, so 2 days are added.
  return days + (7 - weekday(days)) % 7;
}

// Whether a local wall-clock time (seconds as if UTC) falls in North American summer time: from 02:00 on the
// second Sunday of March to 02:00 on the first Sunday of November (from 2007), before that from the first
// Sunday of April to the last Sunday of October. The hour repeated in autumn is read as summer time.
bool us_summer(std::int64_t year, std::int64_t local) {
  std::int64_t start, end;
  if (year >= 2007) {
    // In 2024, 1 March is a Friday, so the first Sunday is the 3rd and adding 7 gives the 10th.
    // The November call gives the 3rd.
    start = first_sunday_from(days_from_civil(year, 3, 1)) + 7;
    end = first_sunday_from(days_from_civil(year, 11, 1));
  } else {
    start = first_sunday_from(days_from_civil(year, 4, 1));
    // The last Sunday of a 31-day month lies between the 25th and the 31st, so it is the first one
    // from the 25th on.
    end = first_sunday_from(days_from_civil(year, 10, 25));
  }
  return local >= start * 86400 + 7200 && local < end * 86400 + 7200;
}

std::optional<std::int64_t> to_unix(const Fields& f) {
  // This also catches fields the parsers left unset. The casts to unsigned below depend on month
  // and day being positive.
  if (f.year < 0 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::nullopt;
  // Hour 24 passes and runs on into the next day, so 24:00 on 1 May equals 00:00 on 2 May.
  if (f.hour < 0 || f.hour > 24 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 60)
    return std::nullopt;
  const int second = f.second == 60 ? 59 : f.second;  // leap second
  const std::int64_t local =
      days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
      f.hour * 3600 + f.minute * 60 + second;
  // The offset says how far local time is ahead of UTC, so it is subtracted. Noon ET in July has
  // -18000 + 3600 = -14400 and becomes 16:00 UTC. The summer test gets the time before this step
  // because its limits are wall-clock times.
  const int offset = f.offset_s + (f.us_dst && us_summer(f.year, local) ? 3600 : 0);
  return local - offset;
}

// Reads up to `max` digits at `pos`; returns -1 when there is none.
int read_int(std::string_view s, std::size_t& pos, std::size_t max = 9) {
  // pos moves past the digits read, so callers can tell from it how many there were. The default
  // limit of nine digits still fits an int.
  std::size_t start = pos;
  int v = 0;
  while (pos < s.size() && pos - start < max && std::isdigit(static_cast<unsigned char>(s[pos])))
    v = v * 10 + (s[pos++] - '0');
  return pos == start ? -1 : v;
}

// A default Zone is UTC, which is also what a date without a zone gets.
struct Zone {
  int offset_s = 0;
  bool us_dst = false;
};

// "+0200", "+02:00", "-05", "Z", "GMT", "EST", "ET", "GMT+2" ... ; nullopt when unknown or ambiguous, so that
// a date is never read in the wrong zone.
std::optional<Zone> zone_offset(std::string_view z) {
  z = trim(z);
  if (z.empty()) return Zone{};
  // us_dst marks names that cover both standard and summer time, such as ET. Their minutes are the
  // standard offset, and to_unix() adds the summer hour once the date is known.
  struct Named {
    std::string_view name;
    int minutes;
    bool us_dst = false;
  };
  static constexpr Named NAMED[] = {
      {"Z", 0},
      {"UT", 0},
      {"UTC", 0},
      {"GMT", 0},
      // North America
      {"EST", -300},
      {"EDT", -240},
      {"CST", -360},
      {"CDT", -300},
      {"MST", -420},
      {"MDT", -360},
      {"PST", -480},
      {"PDT", -420},
      {"AST", -240},
      {"ADT", -180},
      {"NST", -210},
      {"NDT", -150},
      {"AKST", -540},
      {"AKDT", -480},
      {"HST", -600},
      {"HDT", -540},
      {"ET", -300, true},
      {"CT", -360, true},
      {"MT", -420, true},
      {"PT", -480, true},
      {"AT", -240, true},
      // Europe
      {"WET", 0},
      {"WEST", 60},
      {"BST", 60},
      {"CET", 60},
      {"CEST", 120},
      {"MET", 60},
      {"MEST", 120},
      {"MEZ", 60},
      {"MESZ", 120},
      {"EET", 120},
      {"EEST", 180},
      {"MSK", 180},
      // elsewhere
      {"JST", 540},
      {"AEST", 600},
      {"AEDT", 660},
  };
  // The table is searched before the single-letter rule. A name it lacks, such as "IST", falls
  // through the checks below and ends as nullopt.
  for (auto& n : NAMED)
    if (iequals(z, n.name)) return Zone{n.minutes * 60, n.us_dst};
  // RFC 822's military letters: their signs were published backwards, so mail and feed readers take them as
  // UTC.
  if (z.size() == 1 && std::isalpha(static_cast<unsigned char>(z[0])) && std::toupper(z[0]) != 'J')
    return Zone{};
  // "GMT+2", "UTC-0500"
  for (std::string_view prefix : {"GMT", "UTC", "UT"}) {
    // The remainder starts with a sign, so this call nests no deeper than once: "GMT+2" is read as
    // "+2", 7200 seconds. The size test comes first so that a bare prefix is not indexed past its
    // end.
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
  // One or two digits are hours, with minutes after an optional colon; three or four are hours and
  // minutes run together. "-0530" reads as 530, which splits into 5 and 30 and gives -19800
  // seconds.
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
  // Leftover characters refuse the zone instead of being ignored.
  if (pos != z.size() || hours > 14 || minutes > 59) return std::nullopt;
  return Zone{sign * (hours * 3600 + minutes * 60)};
}

void set_zone(Fields& f, const Zone& z) {
  f.offset_s = z.offset_s;
  f.us_dst = z.us_dst;
}

// YYYY-MM-DD[(T|t| )HH:MM[:SS[.fff]]][zone]
std::optional<std::int64_t> parse_iso(std::string_view s) {
  Fields f;
  std::size_t pos = 0;
  f.year = read_int(s, pos, 4);
  // The year needs four digits, while month and day may have one or two.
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
      // Fractions of a second are skipped over and dropped, since the result is in whole seconds.
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
      }
    }
  }
  // Whatever follows the date or time has to be a zone. An empty rest means UTC, so "2024-05-01"
  // is midnight UTC; stray text refuses the whole date.
  auto zone = zone_offset(s.substr(pos));
  if (!zone) return std::nullopt;
  set_zone(f, *zone);
  return to_unix(f);
}

int month_from_name(std::string_view t) {
  static constexpr std::array<std::string_view, 12> NAMES{"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  // Three letters decide, so "Sept" and "September" both give 9. The result 0 means no month, the
  // same as the unset value in Fields.
  if (t.size() < 3) return 0;
  for (std::size_t i = 0; i < NAMES.size(); ++i)
    if (iequals(t.substr(0, 3), NAMES[i])) return static_cast<int>(i) + 1;
  return 0;
}

bool is_weekday(std::string_view t) {
  static constexpr std::array<std::string_view, 7> DAYS{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  // Longer forms such as "Tues" or "Thursday" match by their first three letters.
  if (t.size() < 3) return false;
  for (auto d : DAYS)
    if (iequals(t.substr(0, 3), d)) return true;
  return false;
}

// "[Weekday,] DD Mon YYYY HH:MM[:SS] [zone]", also with the month first or the year after the time.
std::optional<std::int64_t> parse_rfc822(std::string_view s) {
  // Commas separate tokens just as spaces do, so "Wed,01 May" splits correctly. Tokens are not
  // empty, which makes t[0] valid in the loop below.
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
  // Each token is placed by its shape and by what is already filled, so the order of the tests
  // matters: a time also starts with a digit, and a month or weekday name must be recognised
  // before a word is tried as a zone.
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
        set_zone(f, *z);
        have_zone = true;
      }
      have_time = true;
    } else if (digit) {
      std::size_t pos = 0;
      int v = read_int(t, pos, 4);
      // Digits mixed with other characters, such as "12th", refuse the date.
      if (pos != t.size()) return std::nullopt;
      // A short number is the day as long as neither day nor year is set, and the next number is
      // the year: "01 May 24" gives day 1 and year 2024, while a year of "99" gives 1999. In "2024
      // May 1" the year is taken first and the 1 becomes the day in the third branch. A further
      // number refuses the date.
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
      set_zone(f, *z);
      have_zone = true;
    } else if (int m = month_from_name(t); m && f.month == 0) {
      f.month = m;
    } else if (is_weekday(t)) {
      // The weekday is often wrong in feeds; the date decides.
    } else if (!have_time) {
      // A word before the time ("at") is no zone: zones follow the time.
    } else if (!have_zone) {
      // This also refuses "5:00 PM", because "PM" is no zone; reading it as 05:00 would be twelve
      // hours off. Words after a zone has been found are ignored.
      auto z = zone_offset(t);
      if (!z) return std::nullopt;  // an unknown zone: no date rather than one hours off
      set_zone(f, *z);
      have_zone = true;
    }
  }
  return to_unix(f);
}

// ---- encodings ----

struct Encoding {
  std::string name;
  std::size_t bom = 0;   // bytes of byte-order mark to skip
  std::size_t unit = 1;  // bytes per code unit, skipped past a byte that does not decode
};

// The encoding named in the XML declaration (`<?xml version="1.0" encoding="windows-1252"?>`), if any.
std::optional<std::string_view> declared_encoding(std::string_view b) {
  while (!b.empty() && std::isspace(static_cast<unsigned char>(b.front()))) b.remove_prefix(1);
  if (!b.starts_with("<?xml")) return std::nullopt;
  // The end of the declaration is sought in the first 1024 bytes, so a document that never closes
  // it is not scanned to its end.
  auto end = b.substr(0, 1024).find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  auto decl = b.substr(5, end - 5);
  auto at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = trim(decl.substr(at + 8));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest = trim(rest.substr(1));
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
  // The closing quote must be of the same kind as the opening one. The name returned is a view
  // into the input.
  auto close = rest.find(rest.front(), 1);
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(1, close - 1);
}

// A byte-order mark first, then the bytes of "<?" in UTF-16 or UTF-32, then the declaration; else UTF-8.
Encoding detect_encoding(std::string_view b) {
  using namespace std::string_view_literals;
  struct Mark {
    std::string_view bytes;
    const char* name;
    std::size_t bom, unit;
  };
  // Order matters: the UTF-32LE mark begins with the two bytes of the UTF-16LE mark, so it has to
  // be tried first. The sv suffix keeps the zero bytes, at which a plain C string would end.
  static constexpr Mark MARKS[] = {
      {"\xEF\xBB\xBF"sv, "UTF-8", 3, 1},    {"\xFF\xFE\0\0"sv, "UTF-32LE", 4, 4},
      {"\0\0\xFE\xFF"sv, "UTF-32BE", 4, 4}, {"\xFF\xFE"sv, "UTF-16LE", 2, 2},
      {"\xFE\xFF"sv, "UTF-16BE", 2, 2},     {"<\0\0\0"sv, "UTF-32LE", 0, 4},
      {"\0\0\0<"sv, "UTF-32BE", 0, 4},      {"<\0?\0"sv, "UTF-16LE", 0, 2},
      {"\0<\0?"sv, "UTF-16BE", 0, 2},
  };
  // The entries recognised by "<?" have a bom of 0, since those bytes belong to the document and
  // must not be skipped.
  for (const auto& m : MARKS)
    if (b.starts_with(m.bytes)) return {m.name, m.bom, m.unit};
  auto declared = declared_encoding(b);
  if (!declared) return {"UTF-8"};
  std::string name(*declared);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The declaration was just read one byte a character, so the document is not in a two- or four-byte form.
  for (std::string_view wide : {"UTF-16", "UTF16", "UTF-32", "UTF32", "UCS-2", "UCS2", "UCS-4", "UCS4"})
    if (std::string_view(upper).starts_with(wide)) return {"UTF-8"};
  return {std::move(name)};
}

// An encoding name as XML writes one; anything else (iconv's "//" suffixes among them) is not looked up.
bool valid_encoding_name(std::string_view n) {
  // The caller relies on this before iconv_open(), where a suffix after "//" would change how the
  // conversion behaves.
  if (n.empty() || !std::isalpha(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// The document as UTF-8. A sequence that does not decode becomes U+FFFD; an encoding that iconv does not know
// refuses the feed, since nothing of it could be shown right.
std::expected<std::string_view, std::string> to_utf8(std::string_view bytes, std::string& storage) {
  const Encoding enc = detect_encoding(bytes);
  bytes.remove_prefix(enc.bom);
  const bool utf8 = iequals(enc.name, "UTF-8") || iequals(enc.name, "UTF8");
  // Valid UTF-8 is returned as a view of the input, with no copy. Text that claims to be UTF-8 but
  // is not goes through iconv too, so that its bad sequences are replaced. In that case the result
  // is a view of storage, which the caller must keep alive.
  if (utf8 && simdjson::validate_utf8(bytes.data(), bytes.size())) return bytes;
  if (!valid_encoding_name(enc.name))
    return std::unexpected("unsupported feed encoding \"" + enc.name + "\"");
  iconv_t cd = ::iconv_open("UTF-8", enc.name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return std::unexpected("unsupported feed encoding \"" + enc.name + "\"");
  // This is a first guess at the size; the loop doubles the buffer when the output outgrows it.
  storage.assign(bytes.size() + bytes.size() / 2 + 64, '\0');
  std::size_t used = 0;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    if (storage.size() - used < 16) storage.resize(storage.size() * 2);
    char* out = storage.data() + used;
    std::size_t out_left = storage.size() - used;
    // iconv moves in and out past what it has converted even when it stops with an error. Taking
    // used from out_left before looking at r therefore keeps the finished part, and the next round
    // goes on from there.
    const std::size_t r = ::iconv(cd, &in, &in_left, &out, &out_left);
    used = storage.size() - out_left;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      storage.resize(storage.size() * 2);
      continue;
    }
    // EILSEQ: an invalid sequence here; EINVAL: the document ends inside one.
    if (storage.size() - used < 3) storage.resize(storage.size() * 2);
    // Writes the three UTF-8 bytes of U+FFFD over spare bytes without changing the string's
    // length, which is why the room is checked first.
    storage.replace(used, 3, "\xEF\xBF\xBD");
    used += 3;
    // Without a skip, iconv would stop at the same place again. One code unit is passed over, so
    // UTF-16 input stays aligned on two bytes; at a truncated end all that is left is dropped,
    // which finishes the loop.
    const std::size_t skip = errno == EINVAL ? in_left : std::min(enc.unit, in_left);
    in += skip;
    in_left -= skip;
  }
  ::iconv_close(cd);
  // Cuts off the unused tail, so the view covers just the converted text.
  storage.resize(used);
  return std::string_view(storage);
}

// ---- XML ----

constexpr std::string_view NS_RSS10 = "http://purl.org/rss/1.0/";
constexpr std::string_view NS_RSS090 = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view NS_RSS20_USERLAND = "http://backend.userland.com/rss2";
constexpr std::string_view NS_RSS20_HARVARD = "http://blogs.law.harvard.edu/tech/rss";
constexpr std::string_view NS_ATOM = "http://www.w3.org/2005/Atom";
constexpr std::string_view NS_ATOM03 = "http://purl.org/atom/ns#";
constexpr std::string_view NS_DC = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view NS_DCTERMS = "http://purl.org/dc/terms/";
constexpr std::string_view NS_CONTENT = "http://purl.org/rss/1.0/modules/content/";
// Stands for the entry's own namespace in the name lists below.
constexpr std::string_view CORE = "\x01";
// The namespace of a prefix nobody binds and nobody uses by custom: equal to no real namespace.
constexpr std::string_view UNBOUND = "\x02";

// The view points into the document's own name string and is valid as long as the document is.
std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace an element's name is in, from the nearest binding of its prefix. A prefix that the document
// never binds takes its customary namespace where it has one (dc:, content: and atom: are often used
// undeclared).
std::string_view namespace_of(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  const std::string attr =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  // An empty binding, xmlns="", also ends the walk, so it cancels a default namespace set further
  // out.
  for (auto p = n; p && p.type() == pugi::node_element; p = p.parent())
    if (auto a = p.attribute(attr.c_str())) return a.value();
  // An unprefixed name without a binding has the empty namespace, as the elements of plain RSS 2.0
  // do.
  if (colon == std::string_view::npos) return {};
  struct Customary {
    std::string_view prefix, ns;
  };
  static constexpr Customary CUSTOMARY[] = {
      {"dc", NS_DC}, {"dcterms", NS_DCTERMS}, {"content", NS_CONTENT}, {"atom", NS_ATOM}};
  for (const auto& c : CUSTOMARY)
    if (name.substr(0, colon) == c.prefix) return c.ns;
  // An empty result here would make an unbound media:title look the same as a plain RSS title.
  return UNBOUND;
}

// Used for items under an RDF root, whose own namespace differs from theirs, so it cannot serve
// for the comparison.
bool is_rss_namespace(std::string_view ns) {
  return ns.empty() || ns == NS_RSS10 || ns == NS_RSS090 || ns == NS_RSS20_USERLAND || ns == NS_RSS20_HARVARD;
}

// Text of every descendant in document order, walked without recursion: a hostile feed may nest deeply.
void append_text(const pugi::xml_node& root, std::string& out) {
  // Goes down to the first child where there is one, otherwise climbs until an ancestor has a next
  // sibling, and stops on returning to root. Pieces are joined with nothing between them:
  // "<b>a</b>c" gives "ac".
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

struct QName {
  std::string_view ns;  // CORE: the entry's own
  std::string_view local;
};

// An element's children read in the namespace of the element itself, so that an extension's element of the
// same local name (media:title, itunes:summary) is never taken for the core one.
struct Scope {
  pugi::xml_node node;
  std::string_view core;

  // The namespace is looked up once here because is() needs it for child after child.
  explicit Scope(pugi::xml_node n) : node(n), core(namespace_of(n)) {}

  // The local name is compared first, since namespace_of() has to walk up the ancestors.
  bool is(const pugi::xml_node& c, const QName& q) const {
    return c.type() == pugi::node_element && local_name(c) == q.local &&
           namespace_of(c) == (q.ns == CORE ? core : q.ns);
  }
  // The first child with the first of `names` that occurs.
  pugi::xml_node first(std::initializer_list<QName> names) const {
    // The order of names outranks document order: a later name is tried after all children have
    // failed to match the earlier one.
    for (const auto& q : names)
      for (auto c : node.children())
        if (is(c, q)) return c;
    return {};
  }
  std::optional<std::int64_t> date(std::initializer_list<QName> names) const {
    // The element found decides. If its text is no readable date, the remaining names are not
    // tried.
    if (auto n = first(names)) return parse_date(text_of(n));
    return std::nullopt;
  }
};

// The links in document order, those to the entry itself (RSS's link, Atom's rel="alternate" or no rel)
// first.
struct Links {
  // Both lists keep document order. Links with an empty address are dropped on the way in.
  std::vector<Link> alternate, other;
  void add(std::string href, bool is_alternate) {
    if (!href.empty()) (is_alternate ? alternate : other).push_back(Link{std::move(href)});
  }
  void add_atom(const pugi::xml_node& l) {
    // A missing rel attribute reads as an empty string and so counts as alternate.
    std::string_view rel = trim(l.attribute("rel").value());
    add(l.attribute("href").value(),
        rel.empty() || rel == "alternate" || rel == "http://www.iana.org/assignments/relation/alternate");
  }
  // Moves the lists out, so it is meant to be called once, after the last add.
  std::vector<Link> take() {
    for (auto& l : other) alternate.push_back(std::move(l));
    return std::move(alternate);
  }
};

// Has to run after the links are set. The first link stands in for a missing id, which is why
// alternates are put in front; an entry with neither keeps an empty id.
void finish(Entry& e) {
  if (e.id.empty() && !e.links.empty()) e.id = e.links.front().href;
}

Entry rss_item(const pugi::xml_node& item) {
  const Scope s(item);
  Entry e;
  if (auto t = s.first({{CORE, "title"}, {NS_DC, "title"}})) e.title = Text{text_of(t)};
  if (auto g = s.first({{CORE, "guid"}})) e.id = std::string(trim(text_of(g)));
  // RSS 1.0 items carry their identifier in this attribute instead of a guid. It is looked up by
  // the literal prefix, not by namespace.
  if (e.id.empty()) e.id = item.attribute("rdf:about").value();
  Links links;
  for (auto c : item.children()) {
    // The item's own link may hold its address as text or in href, and counts as alternate either
    // way. An Atom link inside RSS is sorted by its rel.
    if (s.is(c, {CORE, "link"}))
      links.add(c.attribute("href") ? c.attribute("href").value() : std::string(trim(text_of(c))), true);
    else if (s.is(c, {NS_ATOM, "link"}))
      links.add_atom(c);
  }
  e.links = links.take();
  // The names run from most to least preferred: when an item has both pubDate and dc:date, pubDate
  // is used wherever it stands.
  e.published = s.date({{CORE, "pubDate"},
                        {NS_DC, "date"},
                        {NS_DCTERMS, "date"},
                        {CORE, "date"},
                        {NS_ATOM, "published"},
                        {CORE, "published"},
                        {NS_DCTERMS, "issued"},
                        {CORE, "issued"}});
  e.updated = s.date({{NS_ATOM, "updated"}, {CORE, "updated"}, {NS_DCTERMS, "modified"}, {CORE, "modified"}});
  // The description is preferred to content:encoded, which is read when no description element
  // exists.
  if (auto d = s.first({{CORE, "description"}, {NS_DC, "description"}, {NS_CONTENT, "encoded"}}))
    e.summary = Text{text_of(d)};
  finish(e);
  return e;
}

Entry atom_entry(const pugi::xml_node& entry) {
  const Scope s(entry);
  Entry e;
  if (auto t = s.first({{CORE, "title"}})) e.title = Text{text_of(t)};
  if (auto id = s.first({{CORE, "id"}})) e.id = std::string(trim(text_of(id)));
  Links links;
  for (auto c : entry.children())
    if (s.is(c, {CORE, "link"})) links.add_atom(c);
  e.links = links.take();
  e.published = s.date({{CORE, "published"}, {CORE, "issued"}, {CORE, "created"}});  // the last two: Atom 0.3
  e.updated = s.date({{CORE, "updated"}, {CORE, "modified"}});
  // Nested XHTML is flattened to its text: "<p>Hi <b>all</b></p>" gives "Hi all".
  if (auto d = s.first({{CORE, "summary"}, {CORE, "content"}})) e.summary = Text{text_of(d)};
  finish(e);
  return e;
}

std::expected<Feed, std::string> parse_xml(std::string_view bytes) {
  // Declared outside to_utf8() because text may be a view into it and has to stay valid while the
  // document is loaded.
  std::string storage;
  auto text = to_utf8(bytes, storage);
  if (!text) return std::unexpected(std::move(text.error()));
  pugi::xml_document doc;
  // Default parsing: no DOCTYPE processing, so no external or custom entities are ever expanded.
  auto result = doc.load_buffer(text->data(), text->size(),
                                pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  // A parse error refuses the whole feed, even if some entries came before it.
  if (!result) return std::unexpected(std::string("invalid XML: ") + result.description());
  auto root = doc.document_element();
  auto kind = local_name(root);
  Feed feed;
  if (kind == "rss") {
    // The channel is matched in the root's namespace, and the items in the channel's own.
    const Scope rss(root);
    auto channel = rss.first({{CORE, "channel"}});
    if (!channel) return std::unexpected(std::string("RSS document without a channel"));
    const Scope ch(channel);
    for (auto c : channel.children())
      if (ch.is(c, {CORE, "item"})) feed.entries.push_back(rss_item(c));
  } else if (kind == "RDF") {
    // In RDF feeds the items stand beside the channel, directly under the root. The root is in the
    // RDF namespace, so they are checked against the known RSS namespaces instead of through a
    // Scope.
    for (auto c : root.children())
      if (c.type() == pugi::node_element && local_name(c) == "item" && is_rss_namespace(namespace_of(c)))
        feed.entries.push_back(rss_item(c));
  } else if (kind == "feed") {
    // Comparing with the root's own namespace lets Atom 1.0 and 0.3 share this branch.
    const Scope f(root);
    for (auto c : root.children())
      if (f.is(c, {CORE, "entry"})) feed.entries.push_back(atom_entry(c));
  } else {
    return std::unexpected("not a feed: unknown root element <" + std::string(root.name()) + ">");
  }
  // A feed with no entries is a success, not an error.
  return feed;
}

// ---- JSON Feed ----

std::optional<std::string> json_text(simdjson::dom::element item, const char* key) {
  auto v = item[key];
  if (v.error()) return std::nullopt;
  std::string_view s;
  // A numeric id is accepted as text, so 42 becomes "42". Null, booleans and fractions give
  // nullopt, the same as a missing key.
  if (v.get(s) == simdjson::SUCCESS) return std::string(s);
  int64_t i;
  if (v.get(i) == simdjson::SUCCESS) return std::to_string(i);
  return std::nullopt;
}

std::expected<Feed, std::string> parse_json(std::string_view bytes) {
  // The parser owns the memory that doc and items refer to, so it has to outlive them. json_text()
  // copies strings out, which lets the entries outlast it.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  // The error text is taken to begin with "invalid JSON: "; that many characters are cut off and
  // replaced by a prefix that names the feed.
  if (auto err = json::parse_dom(parser, bytes, doc))
    return std::unexpected("invalid JSON feed: " + err->substr(std::string_view("invalid JSON: ").size()));
  simdjson::dom::array items;
  if (doc["items"].get(items)) return std::unexpected(std::string("JSON feed without items"));
  Feed feed;
  for (auto item : items) {
    // An element that is not an object is passed over, and the rest are still read.
    if (!item.is_object()) continue;
    Entry e;
    e.id = json_text(item, "id").value_or("");
    if (auto t = json_text(item, "title")) e.title = Text{*t};
    // url comes before external_url because finish() takes the first link as the id when there is
    // none.
    for (const char* key : {"url", "external_url"})
      if (auto u = json_text(item, key); u && !u->empty()) e.links.push_back(Link{*u});
    if (auto d = json_text(item, "date_published")) e.published = parse_date(*d);
    if (auto d = json_text(item, "date_modified")) e.updated = parse_date(*d);
    // An empty summary still counts as present, so content_text is read when summary is missing or
    // not text.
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
  // The length test comes first and makes s[4] valid. "2024-05-01" has its dash there and goes to
  // parse_iso(), while "01 May 2024 10:00" has a letter and goes to parse_rfc822().
  if (s.size() >= 10 && std::isdigit(static_cast<unsigned char>(s[0])) && s[4] == '-') return parse_iso(s);
  return parse_rfc822(s);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  // Returns -1 when the digits would run past the end or another character stands among them, so
  // the fixed positions below can be read without a length check.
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
  // A string shorter than the 19 characters of date and time fails here at the latest, because the
  // seconds need positions 17 and 18.
  if (f.year < 0 || f.month < 0 || f.day < 0 || f.hour < 0 || f.minute < 0 || f.second < 0)
    return std::nullopt;
  if (!is(4, '-') || !is(7, '-') || !(is(10, 'T') || is(10, 't')) || !is(13, ':') || !is(16, ':'))
    return std::nullopt;
  // to_unix() lets hour 24 through, so it has to be refused here.
  if (f.hour > 23) return std::nullopt;
  // Position 19 is the first one after the seconds. A fraction there needs at least one digit and
  // is then dropped.
  std::size_t pos = 19;
  if (is(pos, '.')) {
    std::size_t start = ++pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos == start) return std::nullopt;
  }
  if (is(pos, 'Z') || is(pos, 'z')) {
    if (pos + 1 != s.size()) return std::nullopt;
  } else if (is(pos, '+') || is(pos, '-')) {
    // The offset must be six characters and end the string. For "2024-05-01T12:00:00-05:30", oh is
    // 5 and om is 30, so offset_s is -19800 and the result is 17:30 UTC.
    const int oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (oh < 0 || om < 0 || !is(pos + 3, ':') || pos + 6 != s.size() || oh > 23 || om > 59)
      return std::nullopt;
    f.offset_s = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it serves as an index into mdays.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > mdays[f.month - 1]) return std::nullopt;
  return to_unix(f);
}

std::expected<Feed, std::string> parse(std::string_view bytes) {
  // The size is checked before any parsing, which bounds the memory that conversion and the
  // document tree can take.
  if (bytes.size() > MAX_FEED_BYTES) return std::unexpected(std::string("feed larger than 16 MiB"));
  auto body = bytes;
  // The mark is removed just for this look at the first character. parse_xml() gets the original
  // bytes, because detect_encoding() reads the mark itself.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  auto start = trim(body);
  if (start.empty()) return std::unexpected(std::string("empty feed"));
  if (start.front() == '{') return parse_json(start);
  return parse_xml(bytes);
}

}  // namespace feed
