// History and latest-bar routing against the Databento and Polygon fakes and a stand-in brokerage.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/keychain/keychain.hpp"
#include "platform/log/log.hpp"
#include "src/core/config.hpp"
#include "src/market/bar_routing.hpp"
#include "src/market/databento.hpp"
#include "src/market/polygon.hpp"
#include "tests/fakes/databento_hist_fake.hpp"
#include "tests/fakes/dbn_writer.hpp"
#include "tests/fakes/polygon_fake.hpp"

namespace w = fakes::dbn_writer;
using namespace std::chrono_literals;
using databento::Candle;

namespace {

constexpr const char* DB_KEY = "db-TestKeyAbcdefghijklmnopqrstu";
constexpr const char* PG_KEY = "pk_routing";
// Wall time stays fixed for the whole test, so requested ranges do not move when advance() ages
// the caches.
const databento::UtcTime NOW{std::chrono::seconds(1'700'100'000)};
// Starting point of the steady clock that the latest-bar caches use to measure age. It is separate
// from NOW.
const databento::Steady T0{std::chrono::hours(1000)};

std::uint64_t ns(databento::UtcTime t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// One-minute candles from NOW - 40min on, with opens and closes of 100, 101 and so on. Zero bars
// still gives a well-formed stream, which is a success without data and not a failure.
std::string ohlcv_answer(int bars) {
  std::string s = w::metadata(w::meta(3, 6));
  for (int i = 0; i < bars; ++i)
    s += w::ohlcv(5, ns(NOW - 40min) + static_cast<std::uint64_t>(i) * 60'000'000'000ull,
                  (100 + i) * 1'000'000'000ll, (101 + i) * 1'000'000'000ll, (99 + i) * 1'000'000'000ll,
                  (100 + i) * 1'000'000'000ll, 7);
  return w::zstd(s);
}

// Polygon's t is in milliseconds: 1700000040000 becomes a candle time of 1'700'000'040.
const char* PG_TWO_BARS = R"({"results":[{"o":1,"h":2,"l":0.5,"c":1.5,"v":10,"t":1700000040000},
                                          {"o":1.5,"h":2,"l":1,"c":1.8,"v":5,"t":1700000100000}]})";
// There is no results member at all; this must count as zero bars and not as a failed request.
const char* PG_EMPTY = R"({"status":"OK","resultsCount":0})";

struct FakeBroker {
  std::atomic<bool> connected{false};
  std::atomic<int> bars_calls{0}, latest_calls{0};
  std::mutex mu;
  tv::Result<std::vector<Candle>> bars_answer = std::vector<Candle>{};
  // Fails unless a test sets it, so a connected broker sends latest-bar calls on to Polygon by
  // default.
  tv::Result<Candle> latest_answer = tv::fail("no recent bar");
  std::string last_ticker;
  // The three callables capture this object, so it must outlive the broker registration; TearDown
  // replaces that registration before the members go away.
  bar_routing::Broker seam() {
    return {[this] { return connected.load(); },
            [this](const std::string& t) {
              ++bars_calls;
              std::lock_guard lock(mu);
              last_ticker = t;
              return bars_answer;
            },
            [this](const std::string& t) {
              ++latest_calls;
              std::lock_guard lock(mu);
              last_ticker = t;
              return latest_answer;
            }};
  }
};

// Puts both vendor fakes, the brokerage and both clocks behind the routing code. The hooks are
// process-wide and point into this object, so SetUp and TearDown have to stay paired.
class Routing : public ::testing::Test {
 protected:
  fakes::DatabentoHistFake db{DB_KEY};
  fakes::PolygonFake pg{PG_KEY};
  FakeBroker broker;
  std::mutex log_mu;
  std::vector<std::string> log_lines;
  databento::Steady steady = T0;
  std::mutex steady_mu;

  void SetUp() override {
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    setenv("DATABENTO_API_KEY", DB_KEY, 1);
    setenv("POLYGON_API_KEY", PG_KEY, 1);
    setenv("TICKVANE_ENDPOINT_DATABENTO_HIST", db.base_url().c_str(), 1);
    setenv("TICKVANE_ENDPOINT_POLYGON", pg.base_url().c_str(), 1);
    // Requests without a queued answer get an empty success. Tests rely on this when they want "no
    // bars" without pushing anything.
    db.set_default({.body = ohlcv_answer(0)});
    pg.set_default({.body = PG_EMPTY});
    databento::testing::set_utc_now([] { return NOW; });
    // Reads the member at each call, so advance() takes effect at once for entries already cached.
    bar_routing::testing::set_steady_now([this] {
      std::lock_guard lock(steady_mu);
      return steady;
    });
    // Every test starts at T0, so an entry left by an earlier test would look fresh and hide a
    // request.
    bar_routing::testing::clear_latest_caches();
    bar_routing::set_broker(broker.seam());
    logging::stop();
    logging::Options o;
    o.to_stdout = false;
    ASSERT_TRUE(logging::start(o));
    logging::set_webview_sink([this](std::string_view line, logging::Level) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(line);
    });
  }
  void TearDown() override {
    logging::set_webview_sink(nullptr);
    logging::stop();
    // Drops the callables that point into this fixture's broker.
    bar_routing::set_broker({});
    databento::testing::set_utc_now(nullptr);
    bar_routing::testing::set_steady_now(nullptr);
    bar_routing::testing::clear_latest_caches();
    for (auto* v : {"DATABENTO_API_KEY", "POLYGON_API_KEY", "TICKVANE_ENDPOINT_DATABENTO_HIST",
                    "TICKVANE_ENDPOINT_POLYGON"})
      unsetenv(v);
    config::detail::reset();
  }
  // Moves only the cache clock.
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(steady_mu);
    steady += d;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(log_mu);
    return log_lines;
  }
  // The log lines that mention a history routing step.
  std::vector<std::string> history_lines() {
    std::vector<std::string> out;
    // Searching for the bracket from index 12 on strips the varying front of the line, so what is
    // compared begins at [app_lib].
    for (auto& l : lines())
      if (l.find("load_history") != std::string::npos) out.push_back(l.substr(l.find("]", 12) + 1));
    return out;
  }
};

}  // namespace

// A key without a colon is a futures symbol, taken whole. Otherwise the first colon ends the
// venue, so "stock:A:B" has the ticker "A:B". Forex and crypto tickers gain the prefixes C: and
// X:. Venue names are case-sensitive, an empty ticker is accepted, and "futures" is not a valid
// prefix.
TEST(SymbolKey, Grammar) {
  using bar_routing::Venue;
  struct {
    const char* key;
    std::optional<bar_routing::SymbolKey> want;
    const char* error;
  } cases[] = {
      {"ES.v.0", bar_routing::SymbolKey{Venue::futures, "ES.v.0"}, ""},
      {"stock:AAPL", bar_routing::SymbolKey{Venue::stock, "AAPL"}, ""},
      {"stock:A:B", bar_routing::SymbolKey{Venue::stock, "A:B"}, ""},
      {"stock:", bar_routing::SymbolKey{Venue::stock, ""}, ""},
      {"fx:EURUSD", bar_routing::SymbolKey{Venue::fx, "C:EURUSD"}, ""},
      {"crypto:BTCUSD", bar_routing::SymbolKey{Venue::crypto, "X:BTCUSD"}, ""},
      {"Stock:AAPL", std::nullopt, "unknown venue 'Stock'"},
      {":AAPL", std::nullopt, "unknown venue ''"},
      {"futures:ES", std::nullopt, "unknown venue 'futures'"},
  };
  for (auto& c : cases) {
    auto got = bar_routing::parse_symbol_key(c.key);
    if (c.want) {
      ASSERT_TRUE(got) << c.key;
      EXPECT_EQ(*got, *c.want) << c.key;
    } else {
      ASSERT_FALSE(got) << c.key;
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST_F(Routing, FuturesHistory) {
  db.push({.body = ohlcv_answer(2)});
  auto bars = bar_routing::load_history("ES.v.0");
  ASSERT_TRUE(bars) << bars.error().message;
  EXPECT_EQ(bars->size(), 2u);
  // 2419200 s is 28 days back.
  EXPECT_EQ(db.requests().at(0).form["start"], std::to_string(ns(NOW - 2419200s)));
  EXPECT_EQ(history_lines(),
            std::vector<std::string>{"[app_lib][INFO] load_history ES.v.0: 2 bars from databento"});

  // Empty, then failing answers: the same rejection, no log line.
  auto empty = bar_routing::load_history("ES.v.0");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "no history for ES.v.0");
  // Two failures, one for each lag the fetch tries.
  db.push({.status = 500, .body = "x", .content_type = "text/plain"});
  db.push({.status = 500, .body = "x", .content_type = "text/plain"});
  auto failed = bar_routing::load_history("ES.v.0");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no history for ES.v.0");
  // Still the one line from the successful load: for futures, neither the empty nor the failed
  // load logs anything.
  EXPECT_EQ(history_lines().size(), 1u);
  // Futures have no second source, so Polygon is not asked even after a failure.
  EXPECT_EQ(pg.request_count(), 0u);
}

TEST_F(Routing, NoDatabentoKey) {
  unsetenv("DATABENTO_API_KEY");
  auto h = bar_routing::load_history("ES.v.0");
  auto l = bar_routing::latest_bar("ES.v.0");
  ASSERT_FALSE(h);
  ASSERT_FALSE(l);
  EXPECT_EQ(h.error().message, "no history for ES.v.0");
  EXPECT_EQ(l.error().message, "no latest bar for ES.v.0");
  EXPECT_EQ(db.request_count(), 0u);
  // A missing key leaves no cache entry, so a key added later is not held back by a remembered
  // miss.
  EXPECT_EQ(bar_routing::testing::databento_cache_size(), 0u);
}

// The brokerage is asked first if connected, then Polygon if it has a key, and then the load is
// rejected. Zero bars is logged as INFO and a failure as WARN; both lines say "falling back", even
// for Polygon, which is the last source. The rejection text stays the same whatever went wrong, so
// the log is the only place that names the cause.
TEST_F(Routing, StockHistoryFallBacks) {
  const std::vector<Candle> alpaca_bars = {{60, 1, 1, 1, 1, 1}, {120, 1, 1, 1, 1, 1}, {180, 1, 1, 1, 1, 1}};
  struct Case {
    const char* name;
    bool connected;
    tv::Result<std::vector<Candle>> broker;
    bool polygon_key;
    const char* polygon_body;
    int polygon_status;
    std::optional<size_t> bars;  // none: rejected with "no history for stock:AAPL"
    std::vector<std::string> log;
    int polygon_requests;
  } cases[] = {
      {"brokerage answers",
       true,
       alpaca_bars,
       true,
       PG_TWO_BARS,
       200,
       3,
       {"[app_lib][INFO] load_history stock:AAPL: 3 bars from alpaca"},
       0},
      {"brokerage empty, polygon answers",
       true,
       std::vector<Candle>{},
       true,
       PG_TWO_BARS,
       200,
       2,
       {"[app_lib][INFO] load_history stock:AAPL: alpaca returned 0 bars, falling back",
        "[app_lib][INFO] load_history stock:AAPL: 2 bars from polygon"},
       1},
      {"brokerage fails, polygon answers",
       true,
       tv::fail("No Alpaca account connected."),
       true,
       PG_TWO_BARS,
       200,
       2,
       {"[app_lib][WARN] load_history stock:AAPL: alpaca bars failed (No Alpaca account connected.), falling "
        "back",
        "[app_lib][INFO] load_history stock:AAPL: 2 bars from polygon"},
       1},
      {"brokerage empty, no polygon key",
       true,
       std::vector<Candle>{},
       false,
       PG_TWO_BARS,
       200,
       std::nullopt,
       {"[app_lib][INFO] load_history stock:AAPL: alpaca returned 0 bars, falling back"},
       0},
      {"not connected: polygon only",
       false,
       alpaca_bars,
       true,
       PG_TWO_BARS,
       200,
       2,
       {"[app_lib][INFO] load_history stock:AAPL: 2 bars from polygon"},
       1},
      {"polygon empty",
       false,
       alpaca_bars,
       true,
       PG_EMPTY,
       200,
       std::nullopt,
       {"[app_lib][INFO] load_history stock:AAPL: polygon returned 0 bars, falling back"},
       1},
      {"polygon fails",
       false,
       alpaca_bars,
       true,
       "{}",
       401,
       std::nullopt,
       {"[app_lib][WARN] load_history stock:AAPL: polygon failed (HTTP status client error (401 "
        "Unauthorized) for url "
        "(" +
        pg.base_url() +
        "/v2/aggs/ticker/AAPL/range/1/minute/2023-11-09/2023-11-16?adjusted=true&sort=asc&"
        "limit=50000)), falling back"},
       1},
  };
  // The cases share the fixture's fakes, so each one clears the log and the broker counter and
  // measures Polygon requests as a difference.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(log_mu);
      log_lines.clear();
    }
    broker.connected = c.connected;
    broker.bars_calls = 0;
    {
      std::lock_guard lock(broker.mu);
      broker.bars_answer = c.broker;
    }
    if (c.polygon_key)
      setenv("POLYGON_API_KEY", PG_KEY, 1);
    else
      unsetenv("POLYGON_API_KEY");
    size_t before = pg.request_count();
    // Pushed only if a request is expected; an unused answer would stay queued and be served to a
    // later case.
    if (c.polygon_requests) pg.push({.status = c.polygon_status, .body = c.polygon_body});
    auto got = bar_routing::load_history("stock:AAPL");
    if (c.bars) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->size(), *c.bars);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "no history for stock:AAPL");
    }
    EXPECT_EQ(history_lines(), c.log);
    // One call whenever connected, even if its answer is then discarded.
    EXPECT_EQ(broker.bars_calls.load(), c.connected ? 1 : 0);
    EXPECT_EQ(pg.request_count() - before, static_cast<size_t>(c.polygon_requests));
  }
}

TEST_F(Routing, ForexAndCryptoGoToPolygonWithTheirPrefixes) {
  // The broker is connected on purpose, to show that only stock keys use it.
  broker.connected = true;
  pg.push({.body = PG_TWO_BARS});
  pg.push({.body = PG_TWO_BARS});
  ASSERT_TRUE(bar_routing::load_history("fx:EURUSD"));
  ASSERT_TRUE(bar_routing::load_history("crypto:BTCUSD"));
  auto reqs = pg.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(reqs[0].target.rfind("/v2/aggs/ticker/C:EURUSD/range/1/minute/", 0), 0u);
  EXPECT_EQ(reqs[1].target.rfind("/v2/aggs/ticker/X:BTCUSD/range/1/minute/", 0), 0u);
  EXPECT_EQ(broker.bars_calls.load(), 0);
  // A malformed key returns the parser's own message, not the general "no history" one, and
  // reaches no vendor.
  auto bad = bar_routing::load_history("Stock:AAPL");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown venue 'Stock'");
  auto bad2 = bar_routing::latest_bar(":AAPL");
  ASSERT_FALSE(bad2);
  EXPECT_EQ(bad2.error().message, "unknown venue ''");
  EXPECT_EQ(pg.request_count(), 2u);
}

// The futures cache stores the outcome of a fetch, whether a bar, nothing or a failure, and serves
// it until it is 55 s old.
TEST_F(Routing, FuturesLatestBarIsCachedFor55SecondsEvenWhenEmpty) {
  db.push({.body = ohlcv_answer(3)});
  auto first = bar_routing::latest_bar("ES.v.0");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->time,
            static_cast<std::int64_t>(ns(NOW - 40min) / 1'000'000'000) + 120);  // the last candle
  auto r = db.requests().at(0);
  // The window opens 30 minutes back and the lag removes the newest 15, so 15 minutes are really
  // requested. The fake does not filter by range, which is why older candles come back here.
  EXPECT_EQ(r.form["start"], std::to_string(ns(NOW - 1800s)));
  EXPECT_EQ(r.form["end"], std::to_string(ns(NOW - 15min)));

  // One millisecond short of the limit, so the entry is still used.
  advance(54'999ms);
  auto cached = bar_routing::latest_bar("ES.v.0");
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *first);
  EXPECT_EQ(db.request_count(), 1u);

  advance(1ms);  // 55 s: fetch again, this time nothing
  auto gone = bar_routing::latest_bar("ES.v.0");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no latest bar for ES.v.0");
  EXPECT_EQ(db.request_count(), 2u);

  // The empty result is cached too, and so is a failure.
  advance(30s);
  // The clock stands at 85 s, but the empty entry was stored at 55 s and is only 30 s old. Its age
  // counts from the refetch, not from the first one.
  EXPECT_FALSE(bar_routing::latest_bar("ES.v.0"));
  EXPECT_EQ(db.request_count(), 2u);
  db.push({.status = 500, .body = "x", .content_type = "text/plain"});
  db.push({.status = 500, .body = "x", .content_type = "text/plain"});
  auto failed = bar_routing::latest_bar("NQ.v.0");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no latest bar for NQ.v.0");
  // Taken after both attempts of the failed fetch, so equality below means the failure was served
  // from the cache.
  size_t after_failure = db.request_count();
  EXPECT_FALSE(bar_routing::latest_bar("NQ.v.0"));
  EXPECT_EQ(db.request_count(), after_failure);
  EXPECT_TRUE(lines().empty());  // latest_bar never logs
}

// Unlike the futures cache, this one keeps only real bars, for 13 s, and is keyed by the ticker
// sent to Polygon rather than by the symbol key.
TEST_F(Routing, PolygonLatestBarIsCachedFor13SecondsByVendorTicker) {
  pg.push({.body = PG_TWO_BARS});
  auto first = bar_routing::latest_bar("fx:EURUSD");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->time, 1'700'000'040);  // the first candle of the answer
  // The searched text is 17 characters long, so finding it at size - 17 means the query ends with
  // it. Sorting newest first with a limit of one is what makes the first candle the latest.
  EXPECT_EQ(pg.requests().at(0).target.find("sort=desc&limit=1"), pg.requests().at(0).target.size() - 17);

  advance(12'900ms);
  // Same vendor ticker through another key.
  auto cached = bar_routing::latest_bar("stock:C:EURUSD");
  // "stock:C:EURUSD" and "fx:EURUSD" both resolve to the ticker C:EURUSD, so they share an entry.
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *first);
  EXPECT_EQ(pg.request_count(), 1u);

  advance(100ms);  // 13.0 s
  // This bar has no volume member and must still be accepted.
  pg.push({.body = R"({"results":[{"o":9,"h":9,"l":9,"c":9,"t":1700000160000}]})"});
  auto fresh = bar_routing::latest_bar("fx:EURUSD");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->close, 9);
  EXPECT_EQ(pg.request_count(), 2u);

  // Failures and empty answers are not cached: every call asks again.
  pg.push({.body = PG_EMPTY});
  pg.push({.status = 500, .body = ""});
  auto e1 = bar_routing::latest_bar("stock:MSFT");
  auto e2 = bar_routing::latest_bar("stock:MSFT");
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  EXPECT_EQ(e1.error().message, "no latest bar for stock:MSFT");
  // Two requests before and one for each MSFT call: the empty answer did not spare the second call
  // a request.
  EXPECT_EQ(pg.request_count(), 4u);

  unsetenv("POLYGON_API_KEY");
  // The entry for this ticker was stored at the current clock reading and is still fresh, yet the
  // call fails. The key is therefore required even for a cached bar.
  auto nokey = bar_routing::latest_bar("fx:EURUSD");
  ASSERT_FALSE(nokey);
  EXPECT_EQ(nokey.error().message, "no latest bar for fx:EURUSD");
}

// A connected brokerage is asked on every call for a stock. If it fails, Polygon answers instead
// and nothing is logged, unlike the history path.
TEST_F(Routing, BrokerageLatestBarIsUncachedAndFallsBackSilently) {
  broker.connected = true;
  {
    std::lock_guard lock(broker.mu);
    broker.latest_answer = Candle{60, 5, 5, 5, 5, 5};
  }
  for (int i = 0; i < 2; ++i) {
    auto c = bar_routing::latest_bar("stock:AAPL");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->close, 5);
  }
  EXPECT_EQ(broker.latest_calls.load(), 2);
  EXPECT_EQ(pg.request_count(), 0u);
  // Brokerage bars must not enter the Polygon cache, or they would be served after a disconnect.
  EXPECT_EQ(bar_routing::testing::polygon_cache_size(), 0u);

  {
    std::lock_guard lock(broker.mu);
    broker.latest_answer = tv::fail("bad time text");
  }
  pg.push({.body = PG_TWO_BARS});
  auto c = bar_routing::latest_bar("stock:AAPL");
  ASSERT_TRUE(c);
  // 1.5 is the close of the first Polygon candle, which tells it apart from the broker's 5.
  EXPECT_EQ(c->close, 1.5);
  EXPECT_EQ(pg.request_count(), 1u);
  EXPECT_TRUE(lines().empty());

  broker.connected = false;
  // Past the 13 s life of the Polygon bar cached just above, so the next call needs a new answer.
  advance(20s);
  pg.push({.body = PG_TWO_BARS});
  ASSERT_TRUE(bar_routing::latest_bar("stock:AAPL"));
  // Two successes and one failure from before; the disconnected call adds none.
  EXPECT_EQ(broker.latest_calls.load(), 3);
}

TEST_F(Routing, ACacheWith101EntriesIsEmptiedBeforeTheNextInsert) {
  // The default empty answers are enough to fill this cache, because empty results are stored too.
  for (int i = 0; i < 101; ++i) (void)bar_routing::latest_bar("SYM" + std::to_string(i) + ".v.0");
  // The size is checked before an insert: the 101st entry finds 100 and goes in. The next new
  // symbol finds 101, so the whole cache is emptied and only that symbol remains.
  EXPECT_EQ(bar_routing::testing::databento_cache_size(), 101u);
  (void)bar_routing::latest_bar("SYM100.v.0");  // still cached: no insert
  EXPECT_EQ(bar_routing::testing::databento_cache_size(), 101u);
  (void)bar_routing::latest_bar("NEW.v.0");
  EXPECT_EQ(bar_routing::testing::databento_cache_size(), 1u);

  // Real bars are needed here, since the Polygon cache ignores empty answers and would stay at
  // zero.
  pg.set_default({.body = PG_TWO_BARS});
  // The first 101 tickers fill the cache, and the 102nd empties it and is then stored alone.
  for (int i = 0; i < 102; ++i) (void)bar_routing::latest_bar("stock:T" + std::to_string(i));
  EXPECT_EQ(bar_routing::testing::polygon_cache_size(), 1u);
}
