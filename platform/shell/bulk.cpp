#include "platform/shell/bulk.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace shell::bulk {
namespace {

static_assert(std::endian::native == std::endian::little, "raw columns are little-endian doubles");
constexpr unsigned char RAW = 255;
constexpr double POW10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr int MAX_SCALE = 9;
constexpr std::uint64_t MAX_SCALED = 1ull << 51;  // steps and their zigzag stay exact doubles in the page
constexpr std::int8_t RAW_K = -1;
constexpr unsigned char FACTOR = 16;              // mode FACTOR + k: steps at scale k times a common factor
constexpr std::size_t FACTOR_ROWS = 64;           // shorter columns gain too little to name a factor
constexpr std::uint64_t MAX_FACTOR = 0x7fffffff;  // the page multiplies in 32 bits

// One value: n / 10^k, or with k RAW_K the double d (null as NaN, minus zero, long or huge numbers).
struct Num {
  double d;
  std::int64_t n;
  std::int8_t k;
  double as_double() const { return k == RAW_K ? d : static_cast<double>(n) / POW10[k]; }
};

struct Scanner {
  const char* p;
  const char* end;

  void ws() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  bool eat(char c) {
    ws();
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
  // A key without escapes or control characters (anything else falls back to the text).
  bool key(std::string_view& out) {
    if (!eat('"')) return false;
    const char* s = p;
    while (p < end && *p != '"') {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '\\' || c < 0x20) return false;
      ++p;
    }
    if (p >= end) return false;
    out = std::string_view(s, static_cast<std::size_t>(p - s));
    ++p;
    return true;
  }
  // A JSON number (strict grammar) or null. Most numbers are read straight as a decimal n / 10^k; only the
  // others need a double, read with from_chars, which rounds to nearest like JSON.parse.
  bool value(Num& out) {
    ws();
    if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
      p += 4;
      out = {std::numeric_limits<double>::quiet_NaN(), 0, RAW_K};
      return true;
    }
    const char* s = p;
    bool neg = p < end && *p == '-';
    if (neg) ++p;
    if (p >= end) return false;
    std::uint64_t m = 0;
    int digits = 0, frac = 0;
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
    } else {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      const char* d = p;
      for (; p < end && *p >= '0' && *p <= '9'; ++p, ++frac) m = m * 10 + static_cast<unsigned>(*p - '0');
      if (p == d) return false;
      digits += frac;
    }
    int exp = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      bool eneg = p < end && *p == '-';
      if (p < end && (*p == '+' || *p == '-')) ++p;
      const char* d = p;
      for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (exp < 10000) exp = exp * 10 + (*p - '0');
      if (p == d) return false;
      if (eneg) exp = -exp;
    }
    // Up to 15 digits (m < 10^15) with at most 9 of them after the point: exactly m / 10^k.
    int k = frac - exp;
    if (digits <= 15 && !(neg && m == 0)) {
      while (k < 0 && m <= MAX_SCALED / 10) {
        m *= 10;
        ++k;
      }
      if (k >= 0 && k <= MAX_SCALE && m <= MAX_SCALED) {
        std::int64_t n = static_cast<std::int64_t>(m);
        out = {0, neg ? -n : n, static_cast<std::int8_t>(k)};
        return true;
      }
    }
    // Out-of-range texts (1e400, 1e-400) keep the text path.
    double d;
    auto r = std::from_chars(s, p, d);
    if (r.ec != std::errc() || r.ptr != p || !std::isfinite(d)) return false;
    out = {d, 0, RAW_K};
    return true;
  }
};

// d is n / 10^k for an n in the steps' range, by the very division the page does.
bool exact_at(double d, int k) {
  double x = d * POW10[k];
  if (!(std::fabs(x) <= static_cast<double>(MAX_SCALED))) return false;
  return std::nearbyint(x) / POW10[k] == d;
}

void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// The values as read, in 9 bytes each rather than a Num's 24: a month of bars is some 240,000 of them, and
// memory a thread touches for the first time costs more than reading the text.
struct Values {
  std::vector<std::int64_t> n;  // n, or with k RAW_K the double's bits
  std::vector<std::int8_t> k;
  void push(const Num& v) {
    n.push_back(v.k == RAW_K ? std::bit_cast<std::int64_t>(v.d) : v.n);
    k.push_back(v.k);
  }
  Num at(std::size_t i) const {
    return k[i] == RAW_K ? Num{std::bit_cast<double>(n[i]), 0, RAW_K} : Num{0, n[i], k[i]};
  }
  std::size_t size() const { return k.size(); }
};

// The same kept in the table's own storage, so packing a month of bars touches no second copy of them: each
// slot holds n's bits, or with k RAW_K the double itself.
struct SlotValues {
  const double* slot;
  std::vector<std::int8_t> k;
  Num at(std::size_t i) const {
    if (k[i] == RAW_K) return Num{slot[i], 0, RAW_K};
    std::int64_t n;
    std::memcpy(&n, &slot[i], sizeof n);
    return Num{0, n, k[i]};
  }
  std::size_t size() const { return k.size(); }
};

// Column by column: decimal columns (prices, times, volumes) as zigzag varint steps of value x 10^k, anything
// else as raw doubles. The page divides by 10^k, which gives back the double JSON.parse reads for the text:
// both are the correctly rounded value of the same decimal.
template <class V>
std::string encode_columns(const V& values, std::size_t width) {
  const std::size_t rows = values.size() / width;
  std::string out;
  out.reserve(values.size() * 2 + 16);
  varint(out, rows);
  for (std::size_t c = 0; c < width; ++c) {
    int k = 0;
    for (std::size_t r = 0; r < rows && k != RAW_K; ++r)
      k = values.k[r * width + c] == RAW_K ? RAW_K : std::max<int>(k, values.k[r * width + c]);
    // Every value at the column's scale must stay in range.
    for (std::size_t r = 0; r < rows && k != RAW_K; ++r) {
      const Num v = values.at(r * width + c);
      std::uint64_t m = static_cast<std::uint64_t>(v.n < 0 ? -v.n : v.n);
      for (int i = v.k; i < k && m <= MAX_SCALED; ++i) m *= 10;
      if (m > MAX_SCALED) k = RAW_K;
    }
    if (k == RAW_K) {
      out += static_cast<char>(RAW);
      for (std::size_t r = 0; r < rows; ++r) {
        double d = values.at(r * width + c).as_double();
        out.append(reinterpret_cast<const char*>(&d), 8);
      }
      continue;
    }
    auto scaled = [&](std::size_t r) {
      const Num v = values.at(r * width + c);
      std::int64_t n = v.n;
      for (int i = v.k; i < k; ++i) n *= 10;
      return n;
    };
    // Prices move by whole ticks (a quarter is 25 at scale 2): a long column whose steps share a factor sends
    // the steps divided by it, most of them then in one byte.
    std::uint64_t g = 0;
    if (rows >= FACTOR_ROWS) {
      std::int64_t prev = 0;
      for (std::size_t r = 0; r < rows && g != 1; ++r) {
        std::int64_t n = scaled(r);
        g = std::gcd(g, static_cast<std::uint64_t>(n >= prev ? n - prev : prev - n));
        prev = n;
      }
    }
    const bool factor = g >= 2 && g <= MAX_FACTOR;
    out += static_cast<char>(factor ? FACTOR + k : k);
    if (factor) varint(out, g);
    const std::int64_t div = factor ? static_cast<std::int64_t>(g) : 1;
    std::int64_t prev = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      std::int64_t n = scaled(r);
      std::int64_t d = (n - prev) / div;
      prev = n;
      varint(out,
             d >= 0 ? static_cast<std::uint64_t>(d) << 1 : (static_cast<std::uint64_t>(-(d + 1)) << 1) | 1);
    }
  }
  return out;
}

std::string keys_text(const std::vector<std::string_view>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += keys[i];
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o] = A[v >> 18];
    out[o + 1] = A[(v >> 12) & 63];
    out[o + 2] = A[(v >> 6) & 63];
    out[o + 3] = A[v & 63];
  }
  if (i < n) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (i + 1 < n) v |= std::uint32_t{in[i + 1]} << 8;
    out[o] = A[v >> 18];
    out[o + 1] = A[(v >> 12) & 63];
    if (i + 1 < n) out[o + 2] = A[(v >> 6) & 63];
  }
  return out;
}

std::optional<Packed> pack_table(const Table& table) {
  return pack_values(table.keys, std::vector<double>(table.values));
}

std::optional<Packed> pack_values(const std::vector<std::string>& names, std::vector<double>&& table_values) {
  const std::size_t width = names.size();
  if (!width || table_values.empty() || table_values.size() % width) return std::nullopt;
  std::vector<std::string_view> keys;
  for (const std::string& k : names) {
    // Record keys are plain names; one that would need escaping, or that the page would read as its
    // prototype, keeps the text path.
    if (k == "__proto__" || std::any_of(k.begin(), k.end(), [](char c) {
          return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
        }))
      return std::nullopt;
    keys.push_back(k);
  }
  // Each value as n / 10^k at the smallest k the page's own division gives it back at, else raw; the columns
  // are then laid out as for a text, factors and all. A value exact at the largest k its column has needed so
  // far is kept at that k instead: it is packed at its column's k all the same, and prices, which mostly
  // share their k, then take one try instead of several.
  SlotValues values{table_values.data(), std::vector<std::int8_t>(table_values.size())};
  std::vector<int> column_k(width, 0);
  for (std::size_t i = 0, c = 0; i < table_values.size(); ++i, c = c + 1 == width ? 0 : c + 1) {
    const double d = table_values[i];
    int k = d != d || (d == 0 && std::signbit(d)) ? RAW_K : 0;  // null, minus zero
    if (k != RAW_K && column_k[c] > 0 && exact_at(d, column_k[c])) {
      k = column_k[c];
    } else {
      while (k != RAW_K && !exact_at(d, k)) k = k < MAX_SCALE ? k + 1 : RAW_K;
      if (k > column_k[c]) column_k[c] = k;
    }
    values.k[i] = static_cast<std::int8_t>(k);
    if (k != RAW_K) {
      const auto n = static_cast<std::int64_t>(std::nearbyint(d * POW10[k]));
      std::memcpy(&table_values[i], &n, sizeof n);
    }
  }
  std::string out = encode_columns(values, width);
  Packed p;
  p.keys = keys_text(keys);
  p.data = base64(out);
  return p;
}

std::optional<Packed> pack_records(std::string_view json) {
  Scanner s{json.data(), json.data() + json.size()};
  if (!s.eat('[')) return std::nullopt;
  std::vector<std::string_view> keys;
  Values values;
  // Room for a value every 12 bytes of text (a bar's are 15 or more); only what is written is ever touched.
  values.n.reserve(json.size() / 12);
  values.k.reserve(json.size() / 12);
  bool first = true;
  do {
    if (!s.eat('{')) return std::nullopt;
    std::size_t k = 0;
    do {
      std::string_view name;
      if (!s.key(name) || !s.eat(':')) return std::nullopt;
      if (first) {
        // A key the page would read as its prototype, not as a field, keeps the text path.
        if (name == "__proto__") return std::nullopt;
        keys.push_back(name);
      } else if (k >= keys.size() || keys[k] != name) {
        return std::nullopt;
      }
      Num v;
      if (!s.value(v)) return std::nullopt;
      values.push(v);
      ++k;
    } while (s.eat(','));
    if (!s.eat('}') || k != keys.size()) return std::nullopt;
    first = false;
  } while (s.eat(','));
  if (!s.eat(']')) return std::nullopt;
  s.ws();
  if (s.p != s.end) return std::nullopt;

  Packed out;
  out.keys = keys_text(keys);
  out.data = base64(encode_columns(values, keys.size()));
  return out;
}

}  // namespace shell::bulk
