#pragma once
// Where each symbol key's history and latest bar come from: the brokerage and Polygon for stocks, Polygon for
// forex and crypto, Databento for futures, with their fall-backs and two short latest-bar caches.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "src/market/databento.hpp"

namespace bar_routing {

using databento::Candle;
using databento::Steady;

enum class Venue { futures, stock, fx, crypto };
struct SymbolKey {
  Venue venue = Venue::futures;
  std::string ticker;  // the vendor's ticker: AAPL, C:EURUSD, X:BTCUSD, ES.v.0
  bool operator==(const SymbolKey&) const = default;
};
tv::Result<SymbolKey> parse_symbol_key(std::string_view key);

tv::Result<std::vector<Candle>> load_history(std::string_view symbol);
tv::Result<Candle> latest_bar(std::string_view symbol);

// The brokerage's market data as the routing sees it. Until the brokerage module provides these, the broker
// counts as not connected.
struct Broker {
  std::function<bool()> is_connected;
  std::function<tv::Result<std::vector<Candle>>(const std::string& ticker)> bars;
  std::function<tv::Result<Candle>(const std::string& ticker)> latest_bar;
};
void set_broker(Broker broker);

// Test seams: the clock read by the latest-bar caches, and the caches themselves.
namespace testing {
void set_steady_now(std::function<Steady()> now);  // empty: the steady clock
void clear_latest_caches();
std::size_t databento_cache_size();
std::size_t polygon_cache_size();
}  // namespace testing

}  // namespace bar_routing
