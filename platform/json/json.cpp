/*
 * Holds the JSON value tree, its parser and the parts of the writer that format numbers and
 * strings. parse runs the shared document parser, retries once with oversized integers rewritten
 * as floats, and convert then copies the result into a Value that no longer depends on the parser.
 * The accessors of Value do not fail on a wrong kind: they return a fallback, nothing, or a
 * reference to a shared empty constant, so lookups can be chained. write_value walks the tree back
 * into text, and describe words a value for type errors.
 */
#include "platform/json/json.hpp"

#include <cctype>
#include <cstring>

#include "platform/json/dom.hpp"

namespace json {

// ---------------------------------------------------------------------------------------------------------------
// Value

namespace {
// Shared results for the accessors that return references. They live as long as the program, so a
// reference to one does not dangle.
const Value NULL_VALUE{};
const std::string EMPTY_STRING;
const Value::Array EMPTY_ARRAY;
const Value::Object EMPTY_OBJECT;
}  // namespace

// Only a real boolean counts; numbers and strings give the fallback and are not converted.
bool Value::as_bool(bool fallback) const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return fallback;
}

double Value::as_double(double fallback) const { return number().value_or(fallback); }

// Accepts all three number kinds. Integers beyond 2^53 may be rounded: 9007199254740993 comes back
// as 9007199254740992.
std::optional<double> Value::number() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

// A double gives none even when it is whole, such as 3.0, and so does an unsigned value above
// INT64_MAX. Nothing is truncated or wrapped.
std::optional<std::int64_t> Value::int64() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v_); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

// A value that is not a string looks the same as an empty string here; string() tells the two
// apart.
const std::string& Value::as_string() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return EMPTY_STRING;
}

std::optional<std::string_view> Value::string() const {
  if (auto* s = std::get_if<std::string>(&v_)) return std::string_view(*s);
  return std::nullopt;
}

// Anything but an array yields the empty array, so callers can loop without checking the kind
// first.
const Value::Array& Value::items() const {
  if (auto* a = std::get_if<Array>(&v_)) return *a;
  return EMPTY_ARRAY;
}

const Value::Object& Value::members() const {
  if (auto* o = std::get_if<Object>(&v_)) return *o;
  return EMPTY_OBJECT;
}

// Counts array elements or object members; a string has size 0, whatever its length.
std::size_t Value::size() const {
  if (auto* a = std::get_if<Array>(&v_)) return a->size();
  if (auto* o = std::get_if<Object>(&v_)) return o->size();
  return 0;
}

// A linear search in member order. convert keeps duplicate keys, and the first one wins here. The
// pointer refers into this object and lasts only as long as the member does.
const Value* Value::find(std::string_view key) const {
  if (auto* o = std::get_if<Object>(&v_)) {
    for (const Member& m : *o)
      if (m.key == key) return &m.value;
  }
  return nullptr;
}

// A missing key and a member that is explicitly null give the same answer; use find where the
// difference matters. Because the result is always a valid reference, get("a").get("b") works even
// when "a" is absent.
const Value& Value::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : NULL_VALUE;
}

// An index past the end, or a value that is not an array, gives the null value instead of
// undefined behaviour.
const Value& Value::operator[](std::size_t i) const {
  const Array& a = items();
  return i < a.size() ? a[i] : NULL_VALUE;
}

// The kinds must match as well as the contents, so integer 1 and floating 1.0 are not equal.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

// ---------------------------------------------------------------------------------------------------------------
// Parsing

namespace {

// Copies a parsed element and everything below it, strings included, so the result outlives the
// parser. The recursion is bounded by the MAX_DEPTH that parse_dom enforces. value_unsafe skips
// the error check, which is fine only because each case has already established the type.
Value convert(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::ARRAY: {
      Value::Array a;
      simdjson::dom::array arr = e.get_array().value_unsafe();
      a.reserve(arr.size());
      for (simdjson::dom::element x : arr) a.push_back(convert(x));
      return Value(std::move(a));
    }
    case T::OBJECT: {
      Value::Object o;
      simdjson::dom::object obj = e.get_object().value_unsafe();
      o.reserve(obj.size());
      for (auto kv : obj) o.push_back(Member{std::string(kv.key), convert(kv.value)});
      return Value(std::move(o));
    }
    case T::INT64: return Value(e.get_int64().value_unsafe());
    // The parser reports an integer as unsigned only when it does not fit a signed 64-bit value,
    // so small positive numbers arrive as INT64.
    case T::UINT64: return Value(e.get_uint64().value_unsafe());
    case T::DOUBLE: return Value(e.get_double().value_unsafe());
    case T::STRING: return Value(std::string(e.get_string().value_unsafe()));
    case T::BOOL: return Value(e.get_bool().value_unsafe());
    case T::NULL_VALUE: return Value();
  }
  return Value();
}

// The text with every integer beyond 64 bits written as a float ("e0" appended), which the reader keeps as a
// double; none when there is no such integer.
std::optional<std::string> widen_big_integers(std::string_view text) {
  std::string out;
  bool changed = false, in_string = false;
  // Everything before this offset is already in out; the rest is copied when a number is changed,
  // and once more at the end.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string. Digits inside
      // strings must not be touched.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    const bool negative = c == '-';
    std::size_t end = i + (negative ? 1 : 0);
    const std::size_t digits_at = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string_view digits = text.substr(digits_at, end - digits_at);
    const bool integer = end >= text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
    // Finds the end of the whole number, fraction and exponent included. Without it the scan would
    // resume inside 0.12345678901234567890123 and take the decimals for a huge integer.
    std::size_t token_end = end;
    while (token_end < text.size() && (std::isdigit(static_cast<unsigned char>(text[token_end])) ||
                                       text[token_end] == '.' || text[token_end] == 'e' || text[token_end] == 'E' ||
                                       text[token_end] == '+' || text[token_end] == '-'))
      ++token_end;
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    // Digit strings of equal length compare as text just as they do as numbers.
    // 18446744073709551615 stays as it is, while 18446744073709551616 becomes
    // 18446744073709551616e0. A leading zero is left alone, so the parser still refuses such a
    // number.
    const bool too_big = integer && !digits.empty() && digits[0] != '0' &&
                         (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit));
    if (too_big) {
      out.append(text.substr(copied, end - copied));
      out += "e0";
      copied = end;
      changed = true;
    }
    // The loop's own increment then lands on the first character after the number. token_end is at
    // least i + 1, so even a lone minus sign moves the scan forward.
    i = token_end - 1;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

// The rewriting scan costs time only after a number error. If it finds nothing to widen, the first
// error stands; otherwise the outcome of the second attempt counts. parser has to live until
// convert has copied the tree, because root points into it.
tv::Result<Value> parse(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto err = parse_dom(parser, text, root);
  // Integers past 64 bits (a back-test's totals in cents) are kept as doubles, not refused.
  std::optional<std::string> wide;
  if (err && *err == parse_message(simdjson::NUMBER_ERROR) && (wide = widen_big_integers(text)))
    err = parse_dom(parser, *wide, root);
  if (err) return tv::fail(std::move(*err));
  return convert(root);
}

// ---------------------------------------------------------------------------------------------------------------
// Descriptions

namespace {
// Keeps a whole float recognisable as one: 3.0 prints as "3" and gets ".0", while 0.5 and 1e+30
// already show what they are. Infinity and NaN get no suffix.
std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::integer: return "integer `" + std::to_string(*v.int64()) + "`";
    // Read from the raw variant because int64() gives none for values above INT64_MAX.
    case Value::Kind::unsigned_integer: return "integer `" + std::to_string(std::get<std::uint64_t>(v.raw())) + "`";
    case Value::Kind::floating: return "floating point `" + float_text(v.as_double()) + "`";
    case Value::Kind::string: return "string " + quote(v.as_string());
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return "value";
}

namespace detail {
// For the integer 3 and the expectation "a string" this gives: invalid type: integer `3`, expected
// a string.
std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------------------------
// Writing

namespace {
// Writes the sign and at least two digits, so 7 gives +07, -7 gives -07 and 123 gives +123. It
// returns the new end and adds no terminator; three digits are enough for a double's exponent.
char* append_exponent(char* buf, int e) {
  if (e < 0) {
    e = -e;
    *buf++ = '-';
  } else {
    *buf++ = '+';
  }
  auto k = static_cast<unsigned>(e);
  if (k < 10) {
    *buf++ = '0';
    *buf++ = static_cast<char>('0' + k);
  } else if (k < 100) {
    *buf++ = static_cast<char>('0' + k / 10);
    *buf++ = static_cast<char>('0' + k % 10);
  } else {
    *buf++ = static_cast<char>('0' + k / 100);
    k %= 100;
    *buf++ = static_cast<char>('0' + k / 10);
    *buf++ = static_cast<char>('0' + k % 10);
  }
  return buf;
}
}  // namespace

// Writes the shortest text that reads back as the same double and keeps a mark of a float in it,
// either a decimal point or an exponent. It tries few decimals first, then fixed layout, then
// scientific. JSON has no infinity or NaN, so these become null.
void Writer::write_double(double d) {
  if (!std::isfinite(d)) {
    out_.append("null", 4);
    return;
  }
  char buf[64];
  char* p = buf;
  // signbit also catches negative zero, which a test for d < 0 would miss; it is written as -0.0.
  if (std::signbit(d)) {
    *p++ = '-';
    d = -d;
  }
  if (d == 0) {
    *p++ = '0';
    *p++ = '.';
    *p++ = '0';
    out_.append(buf, p);
    return;
  }
  if (d < 1e9) {
    // Prices and sizes mostly have few decimals: find the fewest (up to 4) that read back exactly. Below 1e9 a
    // double's spacing is far finer than 1e-4, so that text is also the shortest one.
    static constexpr double P[] = {1, 10, 100, 1000, 10000};
    for (int j = 0; j <= 4; ++j) {
      double scaled = d * P[j];
      if (scaled != std::floor(scaled)) continue;
      auto k = static_cast<std::uint64_t>(scaled);
      // The multiplication above may have rounded to a whole number by accident, so the candidate
      // is accepted only if dividing gives back d exactly. For 12.5, j = 0 fails because 12.5 is
      // not whole; j = 1 gives k = 125, and 125 / 10 is 12.5.
      if (static_cast<double>(k) / P[j] != d) continue;
      char digits[24];
      char* e = std::to_chars(digits, digits + sizeof digits, k).ptr;
      int n = static_cast<int>(e - digits);
      if (j == 0) {
        std::memcpy(p, digits, static_cast<std::size_t>(n));
        p += n;
        *p++ = '.';
        *p++ = '0';
      } else {
        while (j > 0 && e[-1] == '0') {  // trailing zeros of the fraction
          --e;
          --n;
          --j;
        }
        // There are no digits left for the whole part, so zeros fill the gap: 0.05 has j = 2 and
        // the single digit 5, which gives "0." then "0" then "5". Otherwise the digits are split,
        // 125 with j = 1 into "12" and "5".
        if (n <= j) {
          *p++ = '0';
          *p++ = '.';
          for (int z = n; z < j; ++z) *p++ = '0';
          std::memcpy(p, digits, static_cast<std::size_t>(n));
          p += n;
        } else {
          std::memcpy(p, digits, static_cast<std::size_t>(n - j));
          p += n - j;
          *p++ = '.';
          std::memcpy(p, digits + (n - j), static_cast<std::size_t>(j));
          p += j;
        }
        if (j == 0) {
          *p++ = '.';
          *p++ = '0';
        }
      }
      out_.append(buf, p);
      return;
    }
  }
  // Reached by values with more than four decimals, such as 0.123456, and by those from 1e9 up,
  // such as 1234567890, which becomes 1234567890.0.
  if (d >= 1e-4 && d < 1e15) {
    // Fixed layout of the shortest digits; whole numbers get ".0" as nlohmann::json writes them.
    auto r = std::to_chars(p, buf + sizeof buf, d, std::chars_format::fixed);
    p = r.ptr;
    if (std::memchr(buf, '.', static_cast<std::size_t>(p - buf)) == nullptr) {
      *p++ = '.';
      *p++ = '0';
    }
    out_.append(buf, p);
    return;
  }
  // Shortest round-trip digits, then the layout nlohmann::json uses (fixed within 1e-4 .. 1e15, else d.ddde+XX).
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  char digits[24];
  int k = 0;
  const char* s = sci;
  // Splits the scientific text into bare digits and an exponent: 1.5e-07 gives digits "15", k = 2,
  // exp = -7 and n = -6. A shortest double has at most 17 digits, so the buffer is large enough.
  digits[k++] = *s++;
  if (*s == '.') {
    ++s;
    while (*s != 'e') digits[k++] = *s++;
  }
  ++s;  // 'e'
  int exp = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is read
  // normally.
  std::from_chars(*s == '+' ? s + 1 : s, r.ptr, exp);
  const int n = exp + 1;  // position of the decimal point relative to the digits
  constexpr int min_exp = -4;
  constexpr int max_exp = 15;
  if (k <= n && n <= max_exp) {
    std::memcpy(p, digits, static_cast<std::size_t>(k));
    p += k;
    std::memset(p, '0', static_cast<std::size_t>(n - k));
    p += n - k;
    *p++ = '.';
    *p++ = '0';
  } else if (0 < n && n <= max_exp) {
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    p += n;
    *p++ = '.';
    std::memcpy(p, digits + n, static_cast<std::size_t>(k - n));
    p += k - n;
  } else if (min_exp < n && n <= 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(-n));
    p += -n;
    std::memcpy(p, digits, static_cast<std::size_t>(k));
    p += k;
  } else {
    *p++ = digits[0];
    // A single digit gets no decimal point: 1e15 is written as 1e+15, and 1.5e-7 as 1.5e-07.
    if (k > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(k - 1));
      p += k - 1;
    }
    *p++ = 'e';
    p = append_exponent(p, n - 1);
  }
  out_.append(buf, p);
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
  unsigned char c = b(i);
  std::size_t left = s.size() - i;
  auto cont = [&](std::size_t j) { return (b(j) & 0xC0) == 0x80; };
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms and are left out. The length is
  // tested before the following bytes are read, so a sequence cut off at the end of the text is
  // not read past.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    // After 0xE0 a lower second byte would be an overlong form; after 0xED a higher one would
    // encode a surrogate, which UTF-8 does not allow.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    // The same for four bytes: the first test refuses overlong forms, the second refuses code
    // points above U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}
}  // namespace

// Writes the quoted, escaped string and always produces valid UTF-8. Bytes that need no change are
// not copied one at a time: they collect in a run that is flushed before each replacement and at
// the end.
void Writer::write_string(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len = utf8_len(s, i);
      if (len) {
        i += len;
        continue;
      }
      // Each undecodable byte becomes one U+FFFD and the scan resumes at the very next byte, so
      // valid text right after it survives. A three-byte character cut off after two bytes gives
      // two replacements.
      out_.append(s.data() + run, i - run);
      out_.append("\xEF\xBF\xBD", 3);
      ++i;
      run = i;
      continue;
    }
    out_.append(s.data() + run, i - run);
    switch (c) {
      case '"': out_.append("\\\"", 2); break;
      case '\\': out_.append("\\\\", 2); break;
      case '\b': out_.append("\\b", 2); break;
      case '\f': out_.append("\\f", 2); break;
      case '\n': out_.append("\\n", 2); break;
      case '\r': out_.append("\\r", 2); break;
      case '\t': out_.append("\\t", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
        out_.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  // Flushes the tail after the last replacement, which is the whole string when nothing had to be
  // changed.
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
}

// Writes a tree in stored order, duplicate keys included, and recurses once per nesting level.
// Parsed values are limited by MAX_DEPTH, but this function sets no limit of its own for trees
// built in code.
void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: w.null(); break;
    case Value::Kind::boolean: w.boolean(v.as_bool()); break;
    case Value::Kind::integer: w.integer(*v.int64()); break;
    case Value::Kind::unsigned_integer: w.unsigned_integer(std::get<std::uint64_t>(v.raw())); break;
    case Value::Kind::floating: w.number(v.as_double()); break;
    case Value::Kind::string: w.string(v.as_string()); break;
    case Value::Kind::array:
      w.begin_array();
      for (const Value& x : v.items()) write_value(w, x);
      w.end_array();
      break;
    case Value::Kind::object:
      w.begin_object();
      for (const Member& m : v.members()) {
        // A key can come from parsed text and may contain quotes or control characters, so it
        // takes the escaping call.
        w.escaped_key(m.key);
        write_value(w, m.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace json
