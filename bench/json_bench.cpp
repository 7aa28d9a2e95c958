// Writes 40,320 one-minute candles (28 days) as JSON with our writer and with nlohmann::ordered_json, checks
// that both texts are byte-identical, and reports how many times faster ours is (goal: at least 5x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/json/writer.hpp"

namespace {

struct Candle {
  std::int64_t time = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};
// The field order here must match the order in which reference() inserts its keys, because main
// compares the two texts byte for byte.
TV_JSON_RECORD(Candle, time, open, high, low, close, volume)

std::vector<Candle> make_candles() {
  // The fixed seed restarts the same random sequence on each run, so timings from different runs
  // work on the same data.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0, 2);
  std::uniform_int_distribution<int> vol(1, 5000);
  std::vector<Candle> out;
  out.reserve(40'320);
  double px = 4500.0;
  for (int i = 0; i < 40'320; ++i) {
    // Rounds to the nearest quarter: 4500.3 * 4 = 18001.2 rounds to 18001, which gives 4500.25.
    auto tick = [](double p) { return std::round(p * 4) / 4; };
    double open = tick(px);
    double close = tick(px + step(rng));
    // The wick starts at the larger of open and close and is at least 0, so high is not below
    // either. With open 4500, close 4501.25 and a step of -1.6, the wick is tick(0.8) = 0.75 and
    // high is 4502.
    double high = std::max(open, close) + tick(std::abs(step(rng)) / 2);
    double low = std::min(open, close) - tick(std::abs(step(rng)) / 2);
    out.push_back({1'700'000'000 + i * 60, open, high, low, close, static_cast<double>(vol(rng))});
    px = close;
  }
  return out;
}

const std::vector<Candle>& candles() {
  // Built on the first call. main makes that call before the benchmarks start, so generating the
  // candles is not part of the measured time.
  static const std::vector<Candle> c = make_candles();
  return c;
}

std::string ours(const std::vector<Candle>& cs) {
  return json::write(cs);
}

std::string reference(const std::vector<Candle>& cs) {
  // ordered_json keeps keys in insertion order; plain nlohmann::json would sort them and the texts
  // would differ.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const Candle& c : cs) {
    nlohmann::ordered_json o;
    o["time"] = c.time;
    o["open"] = c.open;
    o["high"] = c.high;
    o["low"] = c.low;
    o["close"] = c.close;
    o["volume"] = c.volume;
    arr.push_back(std::move(o));
  }
  return arr.dump();
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ours(candles()));
  state.SetItemsProcessed(state.iterations() * 40'320);
}
void BM_NlohmannOrdered(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(reference(candles()));
  state.SetItemsProcessed(state.iterations() * 40'320);
}
BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannOrdered)->Unit(benchmark::kMillisecond);

class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Both benchmarks report in milliseconds, so main can divide these values directly.
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
      cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, cpu;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string a = ours(candles()), b = reference(candles());
  std::printf("json_bench: 40320 candles, %zu bytes, output %s nlohmann::ordered_json\n", a.size(),
              a == b ? "byte-identical to" : "DIFFERS from");
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A benchmark filter on the command line can leave out either run, and then there is no ratio to
  // print.
  if (reporter.times.count("BM_Ours") && reporter.times.count("BM_NlohmannOrdered")) {
    double ratio = reporter.times["BM_NlohmannOrdered"] / reporter.times["BM_Ours"];
    double cpu_ratio = reporter.cpu["BM_NlohmannOrdered"] / reporter.cpu["BM_Ours"];
    // The slower of the two ratios decides: 6.0x in real time with 4.8x in CPU time is "NOT met".
    std::printf(
        "json_bench: ours is %.1fx faster than nlohmann::ordered_json in real time, %.1fx in CPU time "
        "(goal >= 5x): %s\n",
        ratio, cpu_ratio, std::min(ratio, cpu_ratio) >= 5 ? "met" : "NOT met");
  }
  // The exit status reflects the byte comparison alone; missing the speed goal does not fail the
  // run.
  return a == b ? 0 : 1;
}
