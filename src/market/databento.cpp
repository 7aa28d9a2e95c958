// Futures history from the vendor's historical service: one-minute bars with the two end lags, delta bars
// from trades, the key probe and the delta command.
#include "src/market/databento.hpp"

#include <mutex>

#include "platform/dbn/historical.hpp"
#include "platform/endpoints/endpoints.hpp"
#include "platform/log/log.hpp"
#include "src/core/config.hpp"

namespace databento {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t MAX_RESERVED_BARS = 1 << 18;  // 12 MB of candles, below the shell's mmap threshold
// The order-flow delta covers two days and stops twenty minutes short of now.
constexpr std::chrono::seconds DELTA_SPAN = std::chrono::days(2);
constexpr std::chrono::seconds DELTA_END_BEFORE_NOW = 20min;
// The key check asks for the last five days of ES bars, so a weekend still finds some.
constexpr std::chrono::seconds PROBE_SPAN = std::chrono::days(5);

// Never destroyed: pool tasks may still read the clock while the process exits.
std::mutex& CLOCK_MU = *new std::mutex;
std::function<UtcTime()>& UTC_NOW = *new std::function<UtcTime()>;

std::uint64_t to_ns(UtcTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

tv::Result<dbn::Historical> client(const std::string& key) {
  dbn::HistoricalOptions o;
  o.base_url = endpoints::base(ENDPOINT_HIST, "https://hist.databento.com");
  return dbn::Historical::create(key, std::move(o));
}

dbn::RangeRequest range(std::string_view schema, std::string_view symbol, UtcTime start, UtcTime end) {
  dbn::RangeRequest r;
  r.dataset = std::string(DATASET);
  r.schema = std::string(schema);
  r.symbols = std::string(symbol);
  r.stype_in = "continuous";
  r.start_ns = to_ns(start);
  r.end_ns = to_ns(end);
  return r;
}

}  // namespace

UtcTime utc_now() {
  std::function<UtcTime()> f;
  {
    std::lock_guard lock(CLOCK_MU);
    f = UTC_NOW;
  }
  return f ? f() : std::chrono::system_clock::now();
}

namespace testing {
void set_utc_now(std::function<UtcTime()> now) {
  std::lock_guard lock(CLOCK_MU);
  UTC_NOW = std::move(now);
}
}  // namespace testing

tv::Result<std::vector<Candle>> fetch_ohlcv_range(const dbn::Historical& hist, std::string_view symbol,
                                                  UtcTime start, UtcTime end) {
  CandleCollector c;
  // Room for a bar a minute and a little over: grown by doubling instead, a month of bars walks through twice
  // its size in new memory, and a fresh thread pays for every page of it. Only what is written is ever
  // touched; the cap keeps the block in the heap, where it is used again.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(end - start).count();
  if (minutes > 0)
    c.candles.reserve(
        static_cast<std::size_t>(std::min<std::int64_t>(minutes + minutes / 64 + 64, MAX_RESERVED_BARS)));
  auto r = hist.get_range(range("ohlcv-1m", symbol, start, end),
                          [&](const dbn::Record& rec) { return c.on_record(rec); });
  if (!r) return std::unexpected(r.error());
  return std::move(c.candles);
}

tv::Result<std::vector<Candle>> fetch_ohlcv(std::string_view symbol, UtcTime start, UtcTime end) {
  auto key = config::databento_key();
  if (!key) return tv::fail("DATABENTO_API_KEY not set");
  auto hist = client(*key);
  if (!hist) return std::unexpected(hist.error());
  const UtcTime now = utc_now();
  std::optional<tv::Error> failure;
  // The vendor publishes with a delay; an end inside it is refused, so try two lags.
  for (auto lag : {15min, 20min}) {
    UtcTime range_end = std::min(now - lag, end);
    if (range_end <= start) return std::vector<Candle>{};
    auto got = fetch_ohlcv_range(*hist, symbol, start, range_end);
    if (got) return got;
    failure = std::move(got.error());
  }
  return std::unexpected(std::move(*failure));
}

tv::Result<std::vector<DeltaBar>> fetch_delta(std::string_view symbol, UtcTime start, UtcTime end) {
  auto key = config::databento_key();
  if (!key) return tv::fail("DATABENTO_API_KEY not set");
  auto hist = client(*key);
  if (!hist) return std::unexpected(hist.error());
  UtcTime range_end = std::min(utc_now() - DELTA_END_BEFORE_NOW, end);
  if (range_end <= start) return std::vector<DeltaBar>{};
  DeltaCollector d;
  auto r = hist->get_range(range("trades", symbol, start, range_end),
                           [&](const dbn::Record& rec) { return d.on_record(rec); });
  if (!r) return std::unexpected(r.error());
  return d.bars();
}

tv::Result<std::vector<DeltaBar>> load_delta(std::string_view symbol) {
  if (symbol.find(':') != std::string_view::npos) return std::vector<DeltaBar>{};
  if (!config::databento_key()) return std::vector<DeltaBar>{};
  UtcTime now = utc_now();
  auto bars = fetch_delta(symbol, now - DELTA_SPAN, now);
  if (!bars) return std::unexpected(bars.error());
  logging::info("app_lib", "load_delta {}: {} delta bars from databento", symbol, bars->size());
  return bars;
}

tv::Result<std::string> probe_databento() {
  if (!config::databento_key())
    return tv::fail("No key set. Paste your db-... key, then click out of the field.");
  UtcTime now = utc_now();
  auto bars = fetch_ohlcv("ES.c.0", now - PROBE_SPAN, now);
  if (!bars) return std::unexpected(bars.error());
  if (bars->empty()) return tv::fail("Key accepted, but no bars came back. Try again on a trading day.");
  return fmt::format("Connected. {} ES 1-min bars in the last 5 days.", bars->size());
}

}  // namespace databento
