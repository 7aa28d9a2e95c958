#pragma once
// Futures market data from Databento: the bar records the page receives, the historical client (one-minute
// bars, order-flow delta) and the live trade feed with its rolling one-minute bar cache.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbn/dbn.hpp"
#include "platform/json/reader.hpp"

namespace dbn {
class Historical;
}

namespace databento {

// One price bar; `time` is the bar start in Unix seconds.
struct Candle {
  std::int64_t time = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
  bool operator==(const Candle&) const = default;
};
TV_JSON_RECORD(Candle, time, open, high, low, close, volume)
// Reads an object (unknown keys skipped) or an array of exactly six values.
tv::Result<Candle> tv_json_decode(std::type_identity<Candle>, const json::Value& v);
tv::Result<Candle> read_candle(std::string_view json_text);
tv::Result<Candle> decode_candle(const json::Value& v);

// One minute of order-flow delta: buy-aggressor minus sell-aggressor quantity.
struct DeltaBar {
  std::int64_t time = 0;
  double delta = 0;
  bool operator==(const DeltaBar&) const = default;
};
TV_JSON_RECORD(DeltaBar, time, delta)

using UtcTime = std::chrono::system_clock::time_point;
using Steady = std::chrono::steady_clock::time_point;

inline constexpr std::string_view DATASET = "GLBX.MDP3";

// The current UTC time (replaceable in tests).
UtcTime utc_now();
// Endpoint names for TICKVANE_ENDPOINT_<NAME> overrides.
inline constexpr std::string_view ENDPOINT_HIST = "DATABENTO_HIST";
inline constexpr std::string_view ENDPOINT_LIVE = "DATABENTO_LIVE";

// ---- conversion of DBN records (shared by the historical client and the benchmark) ----

// Appends one Candle per OHLCV record; any other record fails.
class CandleCollector {
 public:
  dbn::Result<void> on_record(const dbn::Record& r);
  std::vector<Candle> candles;
};

// Sums trades per minute: +size for a buy aggressor, -size for a sell aggressor, 0 for none.
class DeltaCollector {
 public:
  DeltaCollector() = default;
  DeltaCollector(const DeltaCollector&) = delete;
  DeltaCollector& operator=(const DeltaCollector&) = delete;
  dbn::Result<void> on_record(const dbn::Record& r) {
    auto t = r.trade();
    if (!t) return std::unexpected(t.error());
    auto minute = static_cast<std::int64_t>(t->hd.ts_event / 60'000'000'000ull * 60);
    double size = static_cast<double>(t->size);
    char side = t->side;
    double signed_qty = side == 'B' ? size : side == 'A' ? -size : 0.0;
    // Trades come in time order, so the previous minute's entry is almost always the one wanted.
    if (last_ == sums.end() || last_->first != minute) last_ = sums.try_emplace(minute, 0.0).first;
    last_->second += signed_qty;
    return {};
  }
  std::vector<DeltaBar> bars() const;
  std::map<std::int64_t, double> sums;

 private:
  std::map<std::int64_t, double>::iterator last_ = sums.end();
};

// ---- historical client ----

tv::Result<std::vector<Candle>> fetch_ohlcv(std::string_view symbol, UtcTime start, UtcTime end);
// One attempt over one fixed range.
tv::Result<std::vector<Candle>> fetch_ohlcv_range(const dbn::Historical& client, std::string_view symbol,
                                                  UtcTime start, UtcTime end);
tv::Result<std::vector<DeltaBar>> fetch_delta(std::string_view symbol, UtcTime start, UtcTime end);

// Command bodies.
tv::Result<std::string> probe_databento();
tv::Result<std::vector<DeltaBar>> load_delta(std::string_view symbol);

// ---- live feed ----

// One live trade, the payload of "databento-trade" (`symbol` is the requested continuous symbol).
struct TradeTick {
  std::string symbol;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;
  bool operator==(const TradeTick&) const = default;
};
TV_JSON_RECORD(TradeTick, symbol, price, size, time)

// Stops the running feed, then starts one for `symbols` (an empty list only stops).
void start_live(std::vector<std::string> symbols);
// Stops the running feed, if any: closes its connection and waits for its thread.
void stop_live();
// The stream-start command: keys with ':' (stocks, forex, crypto) are dropped, the rest started in order.
void stream_start(std::vector<std::string> symbols);
bool live_running();
void recent_fold(const std::string& symbol, std::int64_t minute, double price, double size);
std::vector<Candle> databento_recent_bars(const std::string& symbol);

// Back-off after a connection that lasted `lasted_seconds`: doubled (capped at 15,000 ms) after a short one.
std::uint64_t next_backoff(std::uint64_t previous_ms, std::int64_t lasted_seconds);
// (root, requested symbol) pairs, longest root first, stable.
std::vector<std::pair<std::string, std::string>> route_table(const std::vector<std::string>& symbols);

// The record handling of one connection: symbol map, routing, cache folding, freshness and throttle.
class LiveSession {
 public:
  LiveSession(std::vector<std::string> symbols, __int128 fresh_after_ns);
  // Handles one record; the event to send, if any.
  std::optional<TradeTick> on_record(const dbn::Record& r, Steady now);
  dbn::SymbolMap& symbol_map() { return map_; }

 private:
  std::optional<TradeTick> on_trade(const dbn::TradeMsg& t, Steady now);
  std::vector<std::pair<std::string, std::string>> routes_;
  __int128 fresh_after_ns_;
  dbn::SymbolMap map_;
  std::map<std::string, Steady> last_emit_;
  // Per requested symbol, the last trade folded by earlier connections (event time, sequence): the gateway's
  // replay repeats trades those connections already counted and sent.
  std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> folded_before_;
};

// Binds this module's commands in the registry.
void register_commands();

// Test seams: the clock read by the history requests, the live feed's back-off and recent bars.
namespace testing {
void set_utc_now(std::function<UtcTime()> now);  // empty: the system clock
// Live feed: back-off sleeps divided by this (the logged values stay the real ones).
void set_backoff_divisor(int divisor);
void clear_recent();
std::size_t recent_symbol_count();
}  // namespace testing

}  // namespace databento
