// Where each symbol key's history and latest bar come from, with the fall-backs and the latest-bar caches.
#include "src/market/bar_routing.hpp"

#include <mutex>
#include <unordered_map>

#include "platform/log/log.hpp"
#include "src/core/config.hpp"
#include "src/market/polygon.hpp"

namespace bar_routing {

using databento::UtcTime;

namespace {

using namespace std::chrono_literals;

// Chooses the data source for a symbol key and returns its history or newest bar. parse_symbol_key
// yields the venue and the vendor's ticker; futures go to Databento alone, stocks to a connected
// broker and then Polygon, forex and crypto straight to Polygon. latest_bar keeps Databento and
// Polygon results briefly in two caches, while broker bars are not cached. The broker, the clock
// override and each cache have their own mutex, held just to copy or change the state and not
// during a vendor request.
constexpr std::size_t CACHE_LIMIT = 101;
// A futures chart opens on four weeks of one-minute bars; its latest bar is looked for in the last half hour.
constexpr std::chrono::seconds FUTURES_HISTORY_SPAN = std::chrono::days(28);
constexpr std::chrono::seconds FUTURES_LATEST_LOOKBACK = 30min;
// How long a latest bar is served from its cache before the vendor is asked again.
constexpr std::chrono::seconds DATABENTO_LATEST_FRESH_FOR = 55s;
constexpr std::chrono::seconds POLYGON_LATEST_FRESH_FOR = 13s;

// Never destroyed: pool tasks (a latest_bar in flight) may still use these while the process exits.
std::mutex& STEADY_MU = *new std::mutex;
std::function<Steady()>& STEADY_NOW = *new std::function<Steady()>;

// The function is copied out and called after the lock is released, so a replacement clock may
// take its time or even call set_steady_now.
Steady steady_now() {
  std::function<Steady()> f;
  {
    std::lock_guard lock(STEADY_MU);
    f = STEADY_NOW;
  }
  return f ? f() : std::chrono::steady_clock::now();
}

std::mutex& BROKER_MU = *new std::mutex;
Broker& BROKER = *new Broker;  // not connected until the command binding installs the brokerage

// Returns a copy, so brokerage calls run without the lock and a set_broker in the meantime does
// not disturb them.
Broker broker() {
  std::lock_guard lock(BROKER_MU);
  return BROKER;
}

struct DatabentoEntry {
  Steady at;
  std::optional<Candle> candle;  // none: no bar was found
};
// Has no empty state, unlike DatabentoEntry: a Polygon miss is not cached.
struct PolygonEntry {
  Steady at;
  Candle candle;
};

std::mutex& DATABENTO_CACHE_MU = *new std::mutex;
std::unordered_map<std::string, DatabentoEntry>& databento_latest_cache =
    *new std::unordered_map<std::string, DatabentoEntry>;
std::mutex& POLYGON_CACHE_MU = *new std::mutex;
std::unordered_map<std::string, PolygonEntry>& polygon_latest_cache =
    *new std::unordered_map<std::string, PolygonEntry>;

template <class Map, class V>
void cache_insert(Map& map, const std::string& key, V value) {
  // A full map is emptied rather than trimmed, even when the key is already in it: with 101
  // entries the next insert leaves one. Entries live for seconds, so little is lost.
  if (map.size() >= CACHE_LIMIT) map.clear();
  map.insert_or_assign(key, std::move(value));
}

// The age is cut to whole seconds, so with a limit of 55 s an entry aged 54.9 s is still served
// and one aged 55 s is not.
bool younger_than(Steady at, Steady now, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - at) < limit;
}

}  // namespace

void set_broker(Broker b) {
  std::lock_guard lock(BROKER_MU);
  BROKER = std::move(b);
}

namespace testing {
void set_steady_now(std::function<Steady()> now) {
  std::lock_guard lock(STEADY_MU);
  STEADY_NOW = std::move(now);
}
void clear_latest_caches() {
  {
    std::lock_guard lock(DATABENTO_CACHE_MU);
    databento_latest_cache.clear();
  }
  std::lock_guard lock(POLYGON_CACHE_MU);
  polygon_latest_cache.clear();
}
std::size_t databento_cache_size() {
  std::lock_guard lock(DATABENTO_CACHE_MU);
  return databento_latest_cache.size();
}
std::size_t polygon_cache_size() {
  std::lock_guard lock(POLYGON_CACHE_MU);
  return polygon_latest_cache.size();
}
}  // namespace testing

// Splits at the first colon: "ES.v.0" has none and is futures, "fx:EURUSD" becomes C:EURUSD,
// "crypto:BTCUSD" becomes X:BTCUSD. Venue names are case-sensitive, and an unknown one is an
// error.
tv::Result<SymbolKey> parse_symbol_key(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return SymbolKey{Venue::futures, std::string(key)};
  std::string_view venue = key.substr(0, colon), rest = key.substr(colon + 1);
  if (venue == "stock") return SymbolKey{Venue::stock, std::string(rest)};
  if (venue == "fx") return SymbolKey{Venue::fx, "C:" + std::string(rest)};
  if (venue == "crypto") return SymbolKey{Venue::crypto, "X:" + std::string(rest)};
  return tv::fail("unknown venue '{}'", venue);
}

tv::Result<std::vector<Candle>> load_history(std::string_view symbol) {
  auto key = parse_symbol_key(symbol);
  if (!key) return std::unexpected(key.error());

  if (key->venue == Venue::futures) {
    if (!config::databento_key()) return tv::fail("no history for {}", symbol);
    UtcTime now = databento::utc_now();
    auto bars = databento::fetch_ohlcv(symbol, now - FUTURES_HISTORY_SPAN, now);
    if (bars && !bars->empty()) {
      logging::info("app_lib", "load_history {}: {} bars from databento", symbol, bars->size());
      return bars;
    }
    // A failed fetch and an empty one end alike; the vendor's own error is not passed on.
    return tv::fail("no history for {}", symbol);
  }

  if (key->venue == Venue::stock) {
    Broker b = broker();
    // The functions are tested before is_connected is called, because calling an empty
    // std::function throws. A default Broker therefore counts as not connected.
    if (b.is_connected && b.bars && b.is_connected()) {
      auto bars = b.bars(key->ticker);
      // An empty list counts as a miss, so Polygon still gets its turn.
      if (bars && !bars->empty()) {
        logging::info("app_lib", "load_history {}: {} bars from alpaca", symbol, bars->size());
        return bars;
      }
      if (bars)
        logging::info("app_lib", "load_history {}: alpaca returned 0 bars, falling back", symbol);
      else
        logging::warn("app_lib", "load_history {}: alpaca bars failed ({}), falling back", symbol,
                      bars.error().message);
    }
  }

  // Forex and crypto arrive here directly, stocks only after the broker gave nothing. Without a
  // key the request is skipped.
  if (config::polygon_key()) {
    auto bars = polygon::fetch_aggs(key->ticker, polygon::Shape::history);
    if (bars && !bars->empty()) {
      logging::info("app_lib", "load_history {}: {} bars from polygon", symbol, bars->size());
      return bars;
    }
    if (bars)
      logging::info("app_lib", "load_history {}: polygon returned 0 bars, falling back", symbol);
    else
      logging::warn("app_lib", "load_history {}: polygon failed ({}), falling back", symbol,
                    bars.error().message);
  }
  return tv::fail("no history for {}", symbol);
}

tv::Result<Candle> latest_bar(std::string_view symbol) {
  auto key = parse_symbol_key(symbol);
  if (!key) return std::unexpected(key.error());
  const std::string skey(symbol);

  if (key->venue == Venue::futures) {
    if (!config::databento_key()) return tv::fail("no latest bar for {}", symbol);
    // The entry is copied so that the lock is gone before the clock is read and any request is
    // made. Two callers may thus fetch the same symbol at once; the later store wins.
    std::optional<DatabentoEntry> hit;
    {
      std::lock_guard lock(DATABENTO_CACHE_MU);
      if (auto it = databento_latest_cache.find(skey); it != databento_latest_cache.end()) hit = it->second;
    }
    if (hit && younger_than(hit->at, steady_now(), DATABENTO_LATEST_FRESH_FOR)) {
      // A fresh entry without a candle repeats the earlier miss without asking the vendor again.
      if (hit->candle) return *hit->candle;
      return tv::fail("no latest bar for {}", symbol);
    }
    UtcTime now = databento::utc_now();
    std::optional<Candle> result;
    if (auto bars = databento::fetch_ohlcv(symbol, now - FUTURES_LATEST_LOOKBACK, now);
        bars && !bars->empty())
      result = bars->back();
    // Read after the request returns, so a slow fetch does not use up the entry's time.
    const Steady fetched = steady_now();
    {
      std::lock_guard lock(DATABENTO_CACHE_MU);
      // Stored even when the fetch failed or was empty, which limits a symbol without bars to
      // about one request per 55 seconds.
      cache_insert(databento_latest_cache, skey, DatabentoEntry{fetched, result});
    }
    if (result) return *result;
    return tv::fail("no latest bar for {}", symbol);
  }

  if (key->venue == Venue::stock) {
    Broker b = broker();
    if (b.is_connected && b.latest_bar && b.is_connected()) {
      // A broker error is dropped here, and the stock goes on to Polygon's cache and service.
      if (auto c = b.latest_bar(key->ticker)) return *c;
    }
  }

  if (!config::polygon_key()) return tv::fail("no latest bar for {}", symbol);
  std::optional<PolygonEntry> hit;
  {
    std::lock_guard lock(POLYGON_CACHE_MU);
    // Keyed by the vendor's ticker, prefix included, so C: and X: tickers stay apart from stocks.
    if (auto it = polygon_latest_cache.find(key->ticker); it != polygon_latest_cache.end()) hit = it->second;
  }
  if (hit && younger_than(hit->at, steady_now(), POLYGON_LATEST_FRESH_FOR)) return hit->candle;
  auto bars = polygon::fetch_aggs(key->ticker, polygon::Shape::latest);
  // Returns before the cache is touched, so after a miss the next call asks Polygon again.
  if (!bars || bars->empty()) return tv::fail("no latest bar for {}", symbol);
  // The bar is taken from the front here, whereas the futures path takes the last one.
  Candle c = bars->front();
  const Steady fetched = steady_now();
  {
    std::lock_guard lock(POLYGON_CACHE_MU);
    cache_insert(polygon_latest_cache, key->ticker, PolygonEntry{fetched, c});
  }
  return c;
}

}  // namespace bar_routing
