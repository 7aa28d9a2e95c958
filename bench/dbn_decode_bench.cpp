// Decoding a Zstandard-compressed DBN answer into delta bars (two days of trades) and candles (28 days of
// one-minute bars), against plain Zstandard decompression of the same bytes in the same run. Input is fed in
// 16 KiB pieces, as the HTTP client hands it over.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zstd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "platform/dbn/dbn.hpp"
#include "src/market/databento.hpp"
#include "tests/fakes/dbn_writer.hpp"

namespace w = fakes::dbn_writer;

namespace {

constexpr size_t CHUNK = 16 * 1024;
constexpr uint64_t NS = 1'000'000'000ull;
constexpr uint64_t T0 = 1'760'000'000ull * NS;

// The fixed seed repeats the same stream from run to run. count must be above zero, as it divides
// the span; 2,100,000 trades give a mean step of about 82 ms, and a smaller count covers the same
// two days more thinly.
std::string trades_stream(size_t count) {
  std::mt19937_64 rng(7);
  std::string plain = w::metadata(w::meta(3, 4));
  plain.reserve(plain.size() + count * 48);
  int64_t ticks = 18000;  // 4500.00 in quarter points
  uint64_t ts = T0;
  const uint64_t span = 2 * 86400 * NS;
  const uint64_t step = span / count;
  for (size_t i = 0; i < count; ++i) {
    // The gap lies between 1 and 2 × step, so time strictly increases and averages one step per
    // trade.
    ts += 1 + rng() % (2 * step);
    // Moves the price by -2 to +2 quarter points; 18000 × 250,000,000 is 4500.00 in units of 1e-9.
    ticks += static_cast<int64_t>(rng() % 5) - 2;
    // Gives sizes from 1 to 22 (1 + 7 × 3), so no trade has size zero.
    uint32_t size = 1 + static_cast<uint32_t>(rng() % 8) * static_cast<uint32_t>(rng() % 4);
    char side = "ABN"[rng() % 3];
    plain += w::trade(42, ts, ticks * 250'000'000, size, side);
  }
  return w::zstd(plain);
}

// Makes one bar a minute, 28 × 1440 = 40,320 for four weeks. A bar opens at the previous close and
// closes within 1.00 of it.
std::string ohlcv_stream(int days) {
  std::mt19937_64 rng(9);
  std::string plain = w::metadata(w::meta(3, 6));
  int64_t px = 4500 * dbn::PRICE_SCALE;
  for (int m = 0; m < days * 1440; ++m) {
    int64_t o = px, c = px + (static_cast<int64_t>(rng() % 9) - 4) * 250'000'000;
    // High and low start from the outer ends of open and close and move outward by up to 0.50, so
    // they enclose both. From 4500.00 to 4500.50, the high is 4500.50 to 4501.00.
    int64_t h = std::max(o, c) + static_cast<int64_t>(rng() % 3) * 250'000'000;
    int64_t l = std::min(o, c) - static_cast<int64_t>(rng() % 3) * 250'000'000;
    plain += w::ohlcv(42, T0 + static_cast<uint64_t>(m) * 60 * NS, o, h, l, c, rng() % 2000);
    px = c;
  }
  return w::zstd(plain);
}

// Built on the first call and kept, so the benchmarks share one input. main makes that first call
// before timing starts.
const std::string& trades() {
  static const std::string s = trades_stream(2'100'000);
  return s;
}
const std::string& trades_small() {
  static const std::string s = trades_stream(500'000);
  return s;
}
const std::string& ohlcv() {
  static const std::string s = ohlcv_stream(28);
  return s;
}

// The reference: decompress the same pieces into the same window size and touch nothing else.
size_t decompress_only(const std::string& packed) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  std::string out(128 * 1024, '\0');
  size_t total = 0;
  for (size_t pos = 0; pos < packed.size(); pos += CHUNK) {
    ZSTD_inBuffer in{packed.data() + pos, std::min(CHUNK, packed.size() - pos), 0};
    // One piece can expand to more than the output buffer holds, so the call repeats until the
    // input is used up. Each call overwrites the same buffer.
    while (in.pos < in.size) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      ZSTD_decompressStream(ds, &o, &in);
      total += o.pos;
    }
  }
  ZSTD_freeDStream(ds);
  return total;
}

// Works with a collector whose on_record takes a record and returns what drain expects from its
// callback. Draining after each piece lets the decoder hand over records before more input
// arrives. A failure aborts, so a broken decode cannot pass as a fast one.
template <class Collector>
size_t decode(const std::string& packed, Collector& c, size_t* peak) {
  dbn::Decoder dec;
  size_t records = 0;
  for (size_t pos = 0; pos < packed.size(); pos += CHUNK) {
    dec.write(packed.data() + pos, std::min(CHUNK, packed.size() - pos));
    auto ok = dec.drain([&](const dbn::Record& r) {
      ++records;
      return c.on_record(r);
    });
    if (!ok) std::abort();
  }
  // Comes after the last piece, since only then can the decoder tell whether the stream ended
  // properly.
  if (!dec.finish()) std::abort();
  *peak = dec.peak_buffer_bytes();
  return records;
}

void BM_ZstdOnly_Trades(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(decompress_only(trades()));
}
// A new collector for each pass keeps bars from carrying over. Fetching the bars is inside the
// timed loop, and the counters show the last pass.
void BM_Decode_TradesToDelta(benchmark::State& st) {
  size_t peak = 0, n = 0, bars = 0;
  for (auto _ : st) {
    databento::DeltaCollector c;
    n = decode(trades(), c, &peak);
    bars = c.bars().size();
    benchmark::DoNotOptimize(bars);
  }
  st.counters["records"] = static_cast<double>(n);
  st.counters["delta_bars"] = static_cast<double>(bars);
  st.counters["peak_buffer_KiB"] = static_cast<double>(peak) / 1024;
}
// Uses 500,000 records instead of 2,100,000, about 24 percent. Comparing peak_buffer_KiB with the
// larger run shows whether the buffer grows with the input.
void BM_Decode_TradesToDelta_Quarter(benchmark::State& st) {
  size_t peak = 0, n = 0;
  for (auto _ : st) {
    databento::DeltaCollector c;
    n = decode(trades_small(), c, &peak);
  }
  st.counters["records"] = static_cast<double>(n);
  st.counters["peak_buffer_KiB"] = static_cast<double>(peak) / 1024;
}
void BM_ZstdOnly_Ohlcv(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(decompress_only(ohlcv()));
}
void BM_Decode_OhlcvToCandles(benchmark::State& st) {
  size_t peak = 0, n = 0;
  for (auto _ : st) {
    databento::CandleCollector c;
    // Matches the 28 days in ohlcv(), so the candle vector need not reallocate while being filled.
    // A change to one number calls for the other.
    c.candles.reserve(28 * 1440);
    n = decode(ohlcv(), c, &peak);
    benchmark::DoNotOptimize(c.candles.data());
  }
  st.counters["records"] = static_cast<double>(n);
  st.counters["peak_buffer_KiB"] = static_cast<double>(peak) / 1024;
}

// The function names are the keys that main looks up for the ratios. The two benchmarks of a ratio
// need the same unit, as the stored times are in it.
BENCHMARK(BM_ZstdOnly_Trades)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Decode_TradesToDelta)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Decode_TradesToDelta_Quarter)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ZstdOnly_Ohlcv)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_Decode_OhlcvToCandles)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      std::string name = r.benchmark_name();
      // Cuts the options off the name, so "BM_ZstdOnly_Trades/min_time:1.000" is stored under
      // "BM_ZstdOnly_Trades". A later report with the same key replaces the earlier one.
      times[name.substr(0, name.find('/'))] = r.GetAdjustedCPUTime();
    }
    // The base class prints the table, so without this call the results would not be shown.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Build the inputs before anything is timed.
  (void)trades_small();
  std::printf("trades stream: %zu compressed bytes; ohlcv stream: %zu compressed bytes\n", trades().size(),
              ohlcv().size());
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // Returns 0 if a benchmark did not run, for instance because of a filter, or if the divisor is
  // zero. A printed 0.000 therefore means no measurement.
  auto ratio = [&](const char* a, const char* b) {
    auto ia = rep.times.find(a), ib = rep.times.find(b);
    if (ia == rep.times.end() || ib == rep.times.end() || ib->second == 0) return 0.0;
    return ia->second / ib->second;
  };
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("ratio trades->delta vs zstd alone: %.3f (goal <= 1.3)\n",
              ratio("BM_Decode_TradesToDelta", "BM_ZstdOnly_Trades"));
  std::printf("ratio ohlcv->candles vs zstd alone: %.3f (goal <= 1.3)\n",
              ratio("BM_Decode_OhlcvToCandles", "BM_ZstdOnly_Ohlcv"));
  std::printf("peak RSS of the whole run (inputs included): %ld KiB\n", ru.ru_maxrss);
  benchmark::Shutdown();
}
