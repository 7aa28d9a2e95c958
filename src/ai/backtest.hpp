#pragma once
// Client of the back-testing sidecar the user runs beside the program: years of one-minute futures bars from
// the market-data vendor, merged to the wanted width, plus a Euro FX series as a dollar input, sent with the
// user's strategy parameters; the sidecar's answer goes back to the page unchanged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"
#include "src/market/databento.hpp"

namespace backtest {

using Candle = databento::Candle;
using UtcTime = databento::UtcTime;

inline constexpr std::int64_t YEAR_SECONDS = 31'536'000;  // 365 days
inline constexpr std::string_view DOLLAR_SYMBOL = "6E.v.0";

struct BacktestReq {
  std::vector<Candle> candles;
  std::vector<Candle> dollar;
  json::Value params;  // keys already in alphabetical order
};
TV_JSON_RECORD(BacktestReq, candles, dollar, params)

// Bars merged into buckets of `width` minutes aligned to the epoch (0 or 1: the bars unchanged).
std::vector<Candle> aggregate(const std::vector<Candle>& bars, std::uint32_t width);

// The value with the members of every object in alphabetical order (a repeated key keeps its last value).
json::Value sorted_keys(const json::Value& v);

// The test window [start, end] in Unix seconds: it ends `back` years before now and lasts max(years, 1)
// years. Fails for a window that would start before 1970, which no bar can come from.
tv::Result<std::pair<std::int64_t, std::int64_t>> window(std::int64_t now, std::uint32_t years,
                                                         std::uint32_t back);

tv::Result<json::Value> run_backtest(const std::string& symbol, std::uint32_t years, std::uint32_t back,
                                     std::uint32_t tf_min, const json::Value& params);

// GET "<base>/health" (5 s), told as one sentence. Never fails.
std::string probe();

// Binds run_backtest and probe_backtest.
void register_commands();

namespace testing {
using Fetch =
    std::function<tv::Result<std::vector<Candle>>(std::string_view symbol, UtcTime start, UtcTime end)>;
// Replaces databento::fetch_ohlcv (empty: the real one).
void set_fetch(Fetch fetch);
// Replaces the system clock (empty: the real one).
void set_now(std::function<UtcTime()> now);
}  // namespace testing

}  // namespace backtest
