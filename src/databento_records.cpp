// Bar records: JSON reading of Candle, DBN record conversion, RFC 3339 times.
#include <cstring>

#include "src/databento.hpp"

namespace databento {

namespace {
// Converts incoming data to the module's own types: JSON values and DBN bar records to Candle,
// summed trades to DeltaBar, and RFC 3339 text to Unix seconds. The collectors gather results
// across records, and their owner reads them out at the end. Record times are in nanoseconds and
// are divided by NS, which drops the fraction of a second.
constexpr std::uint64_t NS = 1'000'000'000ull;
}

// Accepts an array of exactly six items in the order time, open, high, low, close, volume; other
// values go to the record decoder.
tv::Result<Candle> tv_json_decode(std::type_identity<Candle>, const json::Value& v) {
  if (v.is_array()) {
    const auto& a = v.items();
    if (a.size() < 6) return tv::fail("invalid length {}, expected struct Candle with 6 elements", a.size());
    if (a.size() > 6) return tv::fail("invalid length {}, expected fewer elements in array", a.size());
    Candle c;
    auto t = json::decode<std::int64_t>(a[0]);
    if (!t) return std::unexpected(t.error());
    c.time = *t;
    // Follows the array order, a[1] to a[5]; the first item that fails to decode ends the read
    // with its error.
    double* f[] = {&c.open, &c.high, &c.low, &c.close, &c.volume};
    for (int i = 0; i < 5; ++i) {
      auto d = json::decode<double>(a[i + 1]);
      if (!d) return std::unexpected(d.error());
      *f[i] = *d;
    }
    return c;
  }
  return json::detail::decode_record<Candle>(v);
}

tv::Result<Candle> read_candle(std::string_view json_text) { return json::read<Candle>(json_text); }
tv::Result<Candle> decode_candle(const json::Value& v) { return json::decode<Candle>(v); }

dbn::Result<void> CandleCollector::on_record(const dbn::Record& r) {
  // Fast path for the one-minute bars; other OHLCV kinds go through the checked view.
  if (r.rtype() == dbn::rtype::OHLCV_1M && r.size() >= dbn::OHLCV_LEN) {
    // The size test above must stay ahead of these raw reads: the last one starts at offset 48 and
    // takes eight bytes.
    const std::uint8_t* d = r.data();
    Candle& c = candles.emplace_back();
    // Divided while still unsigned: 1700000000500000000 ns becomes 1700000000 s.
    c.time = static_cast<std::int64_t>(dbn::read_u64(d + 8) / NS);
    c.open = dbn::price_to_double(dbn::read_i64(d + 16));
    c.high = dbn::price_to_double(dbn::read_i64(d + 24));
    c.low = dbn::price_to_double(dbn::read_i64(d + 32));
    c.close = dbn::price_to_double(dbn::read_i64(d + 40));
    c.volume = static_cast<double>(dbn::read_u64(d + 48));
    return {};
  }
  // Also takes one-minute records too short for the fast path. On an error no candle is added.
  auto m = r.ohlcv();
  if (!m) return std::unexpected(m.error());
  candles.push_back(Candle{static_cast<std::int64_t>(m->hd.ts_event / NS), dbn::price_to_double(m->open),
                           dbn::price_to_double(m->high), dbn::price_to_double(m->low),
                           dbn::price_to_double(m->close), static_cast<double>(m->volume)});
  return {};
}

// Returns an error in either case: the checked view's own, or a fixed text when the view accepts
// the record.
dbn::Result<void> DeltaCollector::not_a_trade(const dbn::Record& r) {
  auto t = r.trade();
  if (!t) return std::unexpected(t.error());
  return std::unexpected(dbn::Error{"unreadable trade record"});
}

std::vector<DeltaBar> DeltaCollector::bars() const {
  std::vector<DeltaBar> out;
  out.reserve(sums.size());
  for (const auto& [minute, delta] : sums) out.push_back(DeltaBar{minute, delta});
  return out;
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// Reads exactly n ASCII digits. A range past the end is refused, so callers may probe any
// position, and out changes only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula regular.
  y -= m <= 2;
  // Rounds down for negative years too, so the year within the 400-year era stays in 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of year 306, day of era
  // 135080. 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int Y, M, D, h, m, sec;
  // Twenty characters is the shortest full form, ending in Z; this check makes the fixed-position
  // reads up to s[16] valid.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  static constexpr int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month range is tested first because it indexes mdays.
  if (M < 1 || M > 12 || D < 1 || D > mdays[M - 1] + (M == 2 && leap(Y))) return std::nullopt;
  // Second 60 is let through for leap seconds and gives the same result as second 0 of the next
  // minute.
  if (h > 23 || m > 59 || sec > 60) return std::nullopt;
  size_t p = 19;
  if (p < s.size() && s[p] == '.') {
    size_t q = p + 1;
    while (q < s.size() && s[q] >= '0' && s[q] <= '9') ++q;
    // A point needs at least one digit after it; the fraction is then ignored.
    if (q == p + 1) return std::nullopt;
    p = q;
  }
  if (p >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    int oh, om;
    if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is subtracted at the end: 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
    offset = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  // Text after the zone makes the whole time invalid.
  if (p != s.size()) return std::nullopt;
  std::int64_t days = days_from_civil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D));
  return days * 86400 + h * 3600 + m * 60 + sec - offset;
}

}  // namespace databento
