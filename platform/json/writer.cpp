/*
 * Produces JSON text for doubles, strings and whole Value trees. write_double tries a cheap
 * short-decimal form first, then falls back to std::to_chars, so the text reads back as the same
 * finite double. write_string copies unchanged bytes in runs and breaks a run only for an escape
 * or invalid UTF-8. write_value walks a tree recursively and feeds the Writer calls in document
 * order.
 */
#include "platform/json/writer.hpp"

#include <cmath>
#include <cstring>

namespace json {

namespace {
// Writes the sign and at least two digits, and returns the position after them: 5 gives +05, -7
// gives -07, 308 gives +308. No terminating zero is written.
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

void Writer::write_double(double d) {
  // JSON has no form for infinity or NaN, so they become null and do not read back as numbers.
  if (!std::isfinite(d)) {
    out_.append("null", 4);
    return;
  }
  char buf[64];
  char* p = buf;
  // signbit also catches negative zero, which a test for d < 0 would miss; it is written as -0.0.
  // From here on d is not negative.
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
    // Prices and sizes mostly have few decimals: find the fewest (up to 4) that read back exactly. Below 1e9
    // a double's spacing is far finer than 1e-4, so that text is also the shortest one.
    static constexpr double P[] = {1, 10, 100, 1000, 10000};
    // For 12.5, j = 0 fails because 12.5 is not whole; j = 1 gives 125, and 125 / 10 is 12.5
    // again, so the text is 12.5.
    for (int j = 0; j <= 4; ++j) {
      double scaled = d * P[j];
      if (scaled != std::floor(scaled)) continue;
      auto k = static_cast<std::uint64_t>(scaled);
      // The product may have rounded to a whole number by chance; dividing back proves that these
      // digits give exactly d.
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
        // No digits are left for the whole part, so zeros pad the fraction: 0.05 has j = 2 and the
        // single digit 5, giving "0.", one zero, then 5.
        if (n <= j) {
          *p++ = '0';
          *p++ = '.';
          for (int z = n; z < j; ++z) *p++ = '0';
          std::memcpy(p, digits, static_cast<std::size_t>(n));
          p += n;
        } else {
          // The last j digits are the fraction: 125 with j = 1 splits into 12 and 5.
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
  // Reached by values of 1e9 and more and by those needing over four decimals, such as 0.123456.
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
  // Shortest round-trip digits, then the layout nlohmann::json uses (fixed within 1e-4 .. 1e15, else
  // d.ddde+XX).
  char sci[40];
  // Only values below 1e-4 or from 1e15 up get here. For 1.5e-7 the text is 1.5e-07, which splits
  // into the digits 15 and the exponent -7.
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  // Large enough because the shortest round-trip form of a double has at most 17 significant
  // digits.
  char digits[24];
  int k = 0;
  const char* s = sci;
  digits[k++] = *s++;
  if (*s == '.') {
    ++s;
    while (*s != 'e') digits[k++] = *s++;
  }
  ++s;  // 'e'
  int exp = 0;
  // std::from_chars accepts a minus sign but not a plus, so the plus is stepped over.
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
    // A single digit takes no decimal point: 1e20 is written 1e+20, but 1.5e-7 as 1.5e-07.
    if (k > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(k - 1));
      p += k - 1;
    }
    *p++ = 'e';
    // n is one more than the exponent, so subtracting one restores it.
    p = append_exponent(p, n - 1);
  }
  out_.append(buf, p);
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  // Bytes are compared as unsigned because plain char may be signed, which would make every byte
  // from 0x80 up negative.
  auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
  unsigned char c = b(i);
  std::size_t left = s.size() - i;
  auto cont = [&](std::size_t j) { return (b(j) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out as they could only start overlong forms. The remaining length is
  // tested before any following byte is read.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
    // would encode a surrogate, which UTF-8 forbids.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    // The same idea for four bytes: below 0x90 after 0xF0 is overlong, and above 0x8F after 0xF4
    // lies past U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}
}  // namespace

void Writer::write_string(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Plain ASCII only extends the pending run; nothing is appended until the run is broken or the
    // text ends.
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
      // Each invalid byte becomes U+FFFD. Only one byte is skipped, so the next is judged afresh:
      // a sequence cut off after two of its three bytes gives two replacements.
      out_.append(s.data() + run, i - run);
      out_.append("\xEF\xBF\xBD", 3);
      ++i;
      run = i;
      continue;
    }
    // The run must go out before the escape to keep the order; run then restarts after the escaped
    // byte.
    out_.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out_.append("\\\"", 2);
        break;
      case '\\':
        out_.append("\\\\", 2);
        break;
      case '\b':
        out_.append("\\b", 2);
        break;
      case '\f':
        out_.append("\\f", 2);
        break;
      case '\n':
        out_.append("\\n", 2);
        break;
      case '\r':
        out_.append("\\r", 2);
        break;
      case '\t':
        out_.append("\\t", 2);
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
        out_.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  // Flushes the tail, which is empty when the last byte was escaped or replaced.
  out_.append(s.data() + run, s.size() - run);
  out_.push_back('"');
}

// Recurses once per nesting level. It writes no separators itself and relies on the Writer calls
// for them. Duplicate keys are written out as stored.
void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      w.null();
      break;
    case Value::Kind::boolean:
      w.boolean(v.as_bool());
      break;
    case Value::Kind::integer:
      // The dereference holds because int64() always has a value for this kind.
      w.integer(*v.int64());
      break;
    case Value::Kind::unsigned_integer:
      w.unsigned_integer(std::get<std::uint64_t>(v.raw()));
      break;
    case Value::Kind::floating:
      w.number(v.as_double());
      break;
    case Value::Kind::string:
      w.string(v.as_string());
      break;
    case Value::Kind::array:
      w.begin_array();
      for (const Value& x : v.items()) write_value(w, x);
      w.end_array();
      break;
    case Value::Kind::object:
      w.begin_object();
      for (const Member& m : v.members()) {
        w.escaped_key(m.key);
        write_value(w, m.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace json
