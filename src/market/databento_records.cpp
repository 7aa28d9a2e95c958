// Bar records: JSON reading of Candle and DBN record conversion.
#include <cstring>

#include "src/market/databento.hpp"

namespace databento {

namespace {
constexpr std::uint64_t NS = 1'000'000'000ull;
}

// The array form is positional: time, open, high, low, close, volume. The length is checked before
// any element is decoded, so a wrong count is reported ahead of a wrong type.
tv::Result<Candle> tv_json_decode(std::type_identity<Candle>, const json::Value& v) {
  if (v.is_array()) {
    const auto& a = v.items();
    if (a.size() < 6) return tv::fail("invalid length {}, expected struct Candle with 6 elements", a.size());
    if (a.size() > 6) return tv::fail("invalid length {}, expected fewer elements in array", a.size());
    Candle c;
    auto t = json::decode<std::int64_t>(a[0]);
    if (!t) return std::unexpected(t.error());
    c.time = *t;
    // The order must match the array: a[1] goes to open and a[5] to volume. Reordering these
    // pointers would swap prices without an error.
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

tv::Result<Candle> read_candle(std::string_view json_text) {
  return json::read<Candle>(json_text);
}
tv::Result<Candle> decode_candle(const json::Value& v) {
  return json::decode<Candle>(v);
}

dbn::Result<void> CandleCollector::on_record(const dbn::Record& r) {
  auto m = r.ohlcv();
  if (!m) return std::unexpected(m.error());
  // Integer division drops the fraction of a second, turning the nanosecond event time into the
  // Unix seconds Candle uses.
  candles.push_back(Candle{static_cast<std::int64_t>(m->hd.ts_event / NS), dbn::price_to_double(m->open),
                           dbn::price_to_double(m->high), dbn::price_to_double(m->low),
                           dbn::price_to_double(m->close), static_cast<double>(m->volume)});
  return {};
}

std::vector<DeltaBar> DeltaCollector::bars() const {
  std::vector<DeltaBar> out;
  out.reserve(sums.size());
  // The map yields minutes in ascending order. A minute without trades has no entry, while one
  // whose buys and sells cancel out still gives a bar of 0.
  for (const auto& [minute, delta] : sums) out.push_back(DeltaBar{minute, delta});
  return out;
}

}  // namespace databento
