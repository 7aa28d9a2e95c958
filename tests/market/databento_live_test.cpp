// The live futures feed: the gateway login and stream against a loopback gateway, and the record handling,
// cache and throttle rules on hand-made records.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/dbn/live.hpp"
#include "platform/json/writer.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/host.hpp"
#include "src/core/config.hpp"
#include "src/market/databento.hpp"
#include "tests/fakes/databento_live_fake.hpp"
#include "tests/fakes/dbn_writer.hpp"

namespace w = fakes::dbn_writer;
using namespace std::chrono_literals;
using databento::Candle;
using databento::TradeTick;

namespace {

constexpr const char* KEY = "db-LiveKeyAbcdefghijklmnopqrstu";
// 1,700,100,000 is a multiple of 60, so this fixed time is the first instant of a minute. Tests
// that count bars depend on it: a trade one nanosecond earlier belongs to the previous bar.
const databento::UtcTime NOW{std::chrono::seconds(1'700'100'000)};
const std::uint64_t NOW_NS = 1'700'100'000'000'000'000ull;
const databento::Steady T0{std::chrono::hours(5)};

dbn::Record view(const std::string& raw) {
  return dbn::Record(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), 3);
}

// Collects what the feed emits while the test thread waits. mu guards both lists; count and logged
// take no lock themselves, so call them either from a predicate given to wait or while holding mu.
struct Capture {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> logs;
  // Evaluates the predicate with mu held, so a predicate that locks mu would deadlock. When the
  // limit passes it returns the predicate's last result instead of failing, which is why callers
  // assert on it.
  template <class Pred>
  bool wait(Pred p, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return p(); });
  }
  // An empty payload matches every one. Payloads are JSON text, so a stream state must be given
  // with its quotes.
  size_t count(const std::string& event, const std::string& payload = "") {
    size_t n = 0;
    for (auto& [e, p] : events)
      if (e == event && (payload.empty() || p == payload)) ++n;
    return n;
  }
  bool logged(const std::string& part) {
    for (auto& l : logs)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// The recent-bar cache is shared by all sessions in the process, so it is cleared both before and
// after each test; otherwise bars folded by one test would show in the next.
class Recent : public ::testing::Test {
 protected:
  void SetUp() override {
    databento::testing::clear_recent();
    logging::stop();
    logging::Options o;
    o.to_stdout = false;
    ASSERT_TRUE(logging::start(o));
  }
  void TearDown() override { databento::testing::clear_recent(); }
};

// Maps instrument ids to raw symbols through real symbol-mapping records.
void map(databento::LiveSession& s, uint32_t iid, const std::string& raw) {
  std::string r = w::symbol_mapping(3, iid, "x", raw);
  (void)s.on_record(view(r), T0);
}

}  // namespace

TEST(LiveProtocol, ChallengeResponseMatchesTheVendorsExample) {
  // The answer is a hex digest followed by a dash and the last five characters of the key, here
  // mNUM6.
  EXPECT_EQ(dbn::challenge_response("j5pwMHz6vwXruJM4cOwQrQeQE0bImIzT", "db-48x5tHapEOZEvEE5Jh48Pri6oCQQ5"),
            "6d3c875bb9f8cf503c3ed83ee5f476a3ad53f0c67706c51cf42d2db5ad8ff5a9-mNUM6");
  EXPECT_EQ(dbn::gateway_host("GLBX.MDP3"), "glbx-mdp3.lsg.databento.com");
}

TEST(LiveProtocol, SubscriptionsComeInChunksOf500) {
  dbn::Subscription sub;
  sub.schema = "trades", sub.stype_in = "continuous", sub.start_ns = 42;
  // 1001 symbols split into 500, 500 and 1. The last line therefore holds S1000 alone with id=2,
  // and it is the only one that sets is_last.
  for (int i = 0; i < 1001; ++i) sub.symbols.push_back("S" + std::to_string(i) + ".v.0");
  auto lines = dbn::subscription_lines(sub);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("schema=trades|stype_in=continuous|symbols=S0.v.0,S1.v.0,", 0), 0u);
  EXPECT_NE(lines[0].find("S499.v.0|start=42|snapshot=0|id=0|is_last=0\n"), std::string::npos);
  EXPECT_NE(lines[1].find("|is_last=0\n"), std::string::npos);
  EXPECT_EQ(lines[2],
            "schema=trades|stype_in=continuous|symbols=S1000.v.0|start=42|snapshot=0|id=2|is_last=1\n");
}

TEST(LiveRules, BackOffDoublesToTheCapAndResetsAfterALongConnection) {
  std::vector<std::uint64_t> waits;
  std::uint64_t b = 1000;
  // The first argument is the previous wait, so starting from 1000 the first result is already
  // 2000. 8000 doubles to 16000, which the cap cuts to 15000.
  for (int i = 0; i < 6; ++i) waits.push_back(b = databento::next_backoff(b, 0));
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{2000, 4000, 8000, 15000, 15000, 15000}));
  // The second argument is how long the connection lasted, in seconds: at 29 the wait still grows
  // or stays at the cap, at 30 it returns to 1000.
  EXPECT_EQ(databento::next_backoff(15000, 29), 15000u);
  EXPECT_EQ(databento::next_backoff(8000, 29), 15000u);
  EXPECT_EQ(databento::next_backoff(15000, 30), 1000u);
}

TEST(LiveRules, RouteTableLongestRootFirstAndStable) {
  // The root is the text before the first dot, or the whole text without one. Roots are ordered by
  // length, and equal lengths keep the order given, so both ES routes, NQ and 6E stay in sequence
  // while the empty root goes last.
  auto r = databento::route_table({"ES.v.0", "MES.v.0", "ES.c.0", "NQ", ".odd", "6E.v.0"});
  std::vector<std::pair<std::string, std::string>> want = {
      {"MES", "MES.v.0"}, {"ES", "ES.v.0"}, {"ES", "ES.c.0"}, {"NQ", "NQ"}, {"6E", "6E.v.0"}, {"", ".odd"}};
  EXPECT_EQ(r, want);
}

TEST_F(Recent, RoutingPicksTheLongestRootAndSkipsSpreads) {
  databento::LiveSession s({"ES.v.0", "MES.v.0", "ES.c.0"}, 0);
  map(s, 1, "ESZ5");
  map(s, 2, "MESZ5");
  map(s, 3, "ESZ5-ESH6");
  map(s, 4, "NQZ5");
  auto t1 = s.on_record(view(w::trade(2, NOW_NS, 5'000'250'000'000, 1, 'B')), T0);
  auto t2 = s.on_record(view(w::trade(1, NOW_NS, 4'500'250'000'000, 3, 'A')), T0);
  // The step of one second keeps the throttle from being the reason for an empty result:
  // instrument 3 is a spread, 4 has no route and 9 was never mapped.
  auto t3 = s.on_record(view(w::trade(3, NOW_NS, 1'000'000'000, 1, 'A')), T0 + 1s);
  auto t4 = s.on_record(view(w::trade(4, NOW_NS, 1'000'000'000, 1, 'A')), T0 + 1s);
  auto t5 = s.on_record(view(w::trade(9, NOW_NS, 1'000'000'000, 1, 'A')), T0 + 1s);  // unknown instrument
  ASSERT_TRUE(t1 && t2);
  EXPECT_EQ(*t1, (TradeTick{"MES.v.0", 5000.25, 1, 1'700'100'000}));
  EXPECT_EQ(*t2, (TradeTick{"ES.v.0", 4500.25, 3, 1'700'100'000}));
  EXPECT_EQ(json::write(*t2), R"({"symbol":"ES.v.0","price":4500.25,"size":3.0,"time":1700100000})");
  EXPECT_FALSE(t3 || t4 || t5);
  // ES.v.0 and ES.c.0 share a root; the one listed first takes the trade and the other gets no
  // bar.
  EXPECT_EQ(databento::databento_recent_bars("ES.c.0").size(), 0u);
  EXPECT_EQ(databento::databento_recent_bars("ES.v.0").size(), 1u);

  // A root without a dot is the whole text; an empty root takes whatever no other route matched.
  databento::LiveSession odd({"NQ", ".any"}, 0);
  map(odd, 4, "NQZ5");
  map(odd, 5, "CLF6");
  EXPECT_EQ(odd.on_record(view(w::trade(4, NOW_NS, 1'000'000'000, 1, 'A')), T0)->symbol, "NQ");
  EXPECT_EQ(odd.on_record(view(w::trade(5, NOW_NS, 1'000'000'000, 1, 'A')), T0)->symbol, ".any");
}

TEST_F(Recent, ThrottleSendsOneEventPer40msButFoldsEveryTrade) {
  databento::LiveSession s({"ES.v.0", "NQ.v.0"}, 0);
  map(s, 1, "ESZ5");
  map(s, 2, "NQZ5");
  auto trade = [&](uint32_t iid, std::chrono::milliseconds at) {
    return s.on_record(view(w::trade(iid, NOW_NS, 1'000'000'000, 1, 'B')), T0 + at);
  };
  EXPECT_TRUE(trade(1, 0ms));
  EXPECT_FALSE(trade(1, 10ms));
  EXPECT_TRUE(trade(2, 10ms));  // per symbol
  EXPECT_FALSE(trade(1, 39ms));
  // The last event sent was at 0, so 45 ms have passed and this one goes out and starts a new
  // interval; the trades held back between did not extend it.
  EXPECT_TRUE(trade(1, 45ms));
  EXPECT_FALSE(trade(1, 44ms));  // the clock went back: no time passed
  EXPECT_FALSE(trade(1, 84ms));
  // The 40 ms count from the event at 45, not from the step back to 44, which would have let the
  // trade at 84 through.
  EXPECT_TRUE(trade(1, 85ms));
  EXPECT_EQ(databento::databento_recent_bars("ES.v.0").at(0).volume, 7);
}

TEST_F(Recent, StaleReplayedTradesAreFoldedButNotSent) {
  const __int128 threshold = static_cast<__int128>(NOW_NS) - 90'000'000'000;
  databento::LiveSession s({"ES.v.0"}, threshold);
  map(s, 1, "ESZ5");
  EXPECT_FALSE(s.on_record(view(w::trade(1, NOW_NS - 1'200'000'000'000ull, 1'000'000'000, 1, 'B')), T0));
  // One nanosecond past the limit of 90 seconds is stale; the next trade, 89 seconds old, is sent.
  // The steady times lie a second apart so that the throttle plays no part.
  EXPECT_FALSE(s.on_record(view(w::trade(1, NOW_NS - 90'000'000'001ull, 1'000'000'000, 1, 'B')), T0 + 1s));
  EXPECT_TRUE(s.on_record(view(w::trade(1, NOW_NS - 89'000'000'000ull, 1'000'000'000, 1, 'B')), T0 + 2s));
  auto bars = databento::databento_recent_bars("ES.v.0");
  // NOW starts a minute, so the trades about 90 and 89 seconds old both fall in the minute from
  // 120 to 60 seconds before it, while the first, 1200 seconds old, has a bar to itself.
  ASSERT_EQ(bars.size(), 2u);  // the last two share a minute
  EXPECT_EQ(bars[0].volume + bars[1].volume, 3);
}

TEST_F(Recent, InvalidTradesAreSkippedWithoutFolding) {
  databento::LiveSession s({"ES.v.0"}, 0);
  map(s, 1, "ESZ5");
  EXPECT_FALSE(s.on_record(view(w::trade(1, dbn::UNDEF_TIMESTAMP, 1'000'000'000, 1, 'B')), T0));
  EXPECT_FALSE(s.on_record(view(w::trade(1, NOW_NS, 0, 1, 'B')), T0));
  EXPECT_FALSE(s.on_record(view(w::trade(1, NOW_NS, -5, 1, 'B')), T0));
  EXPECT_FALSE(s.on_record(view(w::trade(1, NOW_NS, dbn::UNDEF_PRICE, 1, 'B')), T0));
  EXPECT_TRUE(databento::databento_recent_bars("ES.v.0").empty());
  // Non-trade records only reach the symbol map; a broken mapping record is logged and skipped.
  std::string broken = w::symbol_mapping(3, 7, "a", "b").substr(0, 64);
  // In DBN the first byte gives the record length in units of 4 bytes, and 16 times 4 is the 64
  // bytes kept. The header therefore agrees with the cut data, and what fails is reading a mapping
  // out of too short a body.
  broken[0] = 16;
  EXPECT_FALSE(s.on_record(view(broken), T0));
  EXPECT_FALSE(s.on_record(view(w::system_msg(3, "Heartbeat", 0)), T0));
  EXPECT_EQ(s.symbol_map().find(7), nullptr);
}

TEST_F(Recent, FoldBuildsBarsAndKeepsTheWindow) {
  databento::recent_fold("ES.v.0", 36000, 100, 2);
  databento::recent_fold("ES.v.0", 36000, 101, 1);
  databento::recent_fold("ES.v.0", 36000, 99, 3);
  // The first trade sets the open and the last the close: open 100, high 101, low 99, close 99,
  // volume 2 + 1 + 3 = 6.
  EXPECT_EQ(databento::databento_recent_bars("ES.v.0"), (std::vector<Candle>{{36000, 100, 101, 99, 99, 6}}));

  databento::testing::clear_recent();
  // This makes 31 bars, from 34140 to 35940. The fold at 36000 keeps bars up to 1800 seconds back,
  // so 34140 goes and 34200 to 36000 remain, again 31.
  for (std::int64_t m = 34140; m < 36000; m += 60) databento::recent_fold("ES.v.0", m, 1, 1);
  databento::recent_fold("ES.v.0", 36000, 1, 1);
  auto bars = databento::databento_recent_bars("ES.v.0");
  EXPECT_EQ(bars.front().time, 34200);
  EXPECT_EQ(bars.size(), 31u);
  EXPECT_TRUE(databento::databento_recent_bars("never.traded").empty());
}

TEST_F(Recent, The65thSymbolEvictsTheOneWithTheOldestNewestBar) {
  // Each symbol's bar is a minute later than the previous symbol's, so once S0 has moved to 90000
  // the oldest newest bar is S1's at 60060.
  for (int i = 0; i < 64; ++i) databento::recent_fold("S" + std::to_string(i), 60'000 + i * 60, 1, 1);
  databento::recent_fold("S0", 90'000, 1, 1);  // S0 is now the newest; S1 the oldest
  EXPECT_EQ(databento::testing::recent_symbol_count(), 64u);
  databento::recent_fold("NEW", 1'000, 1, 1);  // older than everyone, but never evicts itself
  EXPECT_EQ(databento::testing::recent_symbol_count(), 64u);
  EXPECT_TRUE(databento::databento_recent_bars("S1").empty());
  EXPECT_FALSE(databento::databento_recent_bars("NEW").empty());
  EXPECT_FALSE(databento::databento_recent_bars("S0").empty());
}

// ---- against the loopback gateway ----

class LiveFeed : public ::testing::Test {
 protected:
  fakes::DatabentoLiveFake gateway{KEY};
  Capture cap;

  void SetUp() override {
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    setenv("DATABENTO_API_KEY", KEY, 1);
    setenv("TICKVANE_ENDPOINT_DATABENTO_LIVE", gateway.url().c_str(), 1);
    databento::testing::set_utc_now([] { return NOW; });
    databento::testing::set_backoff_divisor(100);
    databento::testing::clear_recent();
    // Events and log lines can arrive while the test thread reads the lists, so both sinks append
    // under mu and wake the waiting test.
    shell::set_host({[this](std::string_view e, std::string p) {
                       std::lock_guard lock(cap.mu);
                       cap.events.emplace_back(std::string(e), std::move(p));
                       cap.cv.notify_all();
                     },
                     nullptr});
    logging::stop();
    logging::Options o;
    o.to_stdout = false;
    ASSERT_TRUE(logging::start(o));
    logging::set_webview_sink([this](std::string_view line, logging::Level) {
      std::lock_guard lock(cap.mu);
      cap.logs.emplace_back(line);
      cap.cv.notify_all();
    });
  }
  void TearDown() override {
    // Stopping the feed comes first: the host callback and the log sink hold a pointer to this
    // fixture, so the feed must not be emitting when they are removed and the fixture is
    // destroyed. Tests that already stopped the feed stop it a second time here.
    databento::stop_live();
    logging::set_webview_sink(nullptr);
    logging::stop();
    shell::set_host({});
    databento::testing::set_utc_now(nullptr);
    databento::testing::set_backoff_divisor(1);
    unsetenv("DATABENTO_API_KEY");
    unsetenv("TICKVANE_ENDPOINT_DATABENTO_LIVE");
    config::detail::reset();
  }
  // What the fake sends first on a connection: the metadata, which must come before any record,
  // then the mappings that let instruments 1 and 2 be routed to ES.v.0 and MES.v.0.
  static std::string stream_head() {
    std::string s = w::metadata(w::meta(3, 0xFFFF));
    s += w::symbol_mapping(3, 1, "ES.v.0", "ESZ5");
    s += w::symbol_mapping(3, 2, "MES.v.0", "MESZ5");
    s += w::system_msg(3, "Subscription request 0 for trades data succeeded", 1);
    return s;
  }
};

TEST_F(LiveFeed, LogsInSubscribesAndStreams) {
  gateway.set_script([](fakes::DatabentoLiveFake::Session& s) {
    std::string body = stream_head();
    body += w::trade(1, NOW_NS - 1'100'000'000'000ull, 4'500'000'000'000, 2, 'B');  // replayed: cache only
    body += w::trade(2, NOW_NS, 5'000'000'000'000, 1, 'A');
    body += w::trade(1, NOW_NS + 1, 4'501'000'000'000, 3, 'B');
    body += w::error_msg(3, "Failed to resolve symbol: XX.v.0", 4);
    s.send(body);
    // stall keeps the connection open; returning from the script would drop it and make the feed
    // reconnect.
    s.stall();
  });
  databento::stream_start({"ES.v.0", "stock:AAPL", "MES.v.0", "fx:EURUSD"});
  ASSERT_TRUE(cap.wait([&] { return cap.count("databento-trade") >= 2; }));
  EXPECT_EQ(gateway.logins(), 1);
  auto lines = gateway.last_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "schema=trades|stype_in=continuous|symbols=ES.v.0,MES.v.0|start=" +
                          std::to_string(NOW_NS - 1'200'000'000'000ull) + "|snapshot=0|id=0|is_last=1");
  EXPECT_EQ(lines[1].rfind("start_session", 0), 0u);
  EXPECT_EQ(gateway.auth_lines().at(0).find(KEY), std::string::npos);  // the key itself never travels
  {
    std::lock_guard lock(cap.mu);
    ASSERT_GE(cap.events.size(), 3u);
    EXPECT_EQ(cap.events[0], (std::pair<std::string, std::string>{"databento-stream", "\"up\""}));
    EXPECT_EQ(cap.events[1].second, R"({"symbol":"MES.v.0","price":5000.0,"size":1.0,"time":1700100000})");
    EXPECT_EQ(cap.events[2].second, R"({"symbol":"ES.v.0","price":4501.0,"size":3.0,"time":1700100000})");
    EXPECT_TRUE(cap.logged("[databento][INFO] live stream open (2 symbols)"));
  }
  // The error record follows both trades in the stream, so its log line may come later than their
  // events. wait is called outside the locked block because it takes mu itself.
  ASSERT_TRUE(cap.wait([&] { return cap.logged("Failed to resolve symbol: XX.v.0"); }));
  EXPECT_EQ(databento::databento_recent_bars("ES.v.0").size(), 2u);  // the replayed minute and the live one

  // Stop during the stall: prompt, and no "down" for a stopped feed.
  databento::stop_live();
  EXPECT_FALSE(databento::live_running());
  std::lock_guard lock(cap.mu);
  EXPECT_EQ(cap.count("databento-stream", "\"down\""), 0u);
}

// The gateway replays the last 20 minutes on every connection; what earlier connections already counted and
// sent must be neither folded again nor sent again, and what is new after the drop is taken as usual.
TEST_F(LiveFeed, AReconnectCountsAndSendsEachTradeOnce) {
  std::atomic<int> conn{0};
  auto trades = [](int upto) {
    std::string body;
    // Replayed (cache only), then fresh; sequences rise, prices tell the trades apart.
    const std::uint64_t at[] = {NOW_NS - 1'100'000'000'000ull, NOW_NS - 60'000'000'000ull,
                                NOW_NS - 30'000'000'000ull, NOW_NS, NOW_NS + 20'000'000'000ull};
    // Trade i has price 4500 + i, size i + 1 and sequence 100 + i; even ones go to instrument 1,
    // odd ones to instrument 2. Trade 0 is too old to be sent, so at most four events are due, for
    // trades 1 to 4.
    for (int i = 0; i < upto; ++i)
      body += w::trade(i % 2 ? 2 : 1, at[i], (4'500 + i) * 1'000'000'000ll, static_cast<std::uint32_t>(i + 1),
                       'B', static_cast<std::uint32_t>(100 + i));
    return body;
  };
  gateway.set_script([&](fakes::DatabentoLiveFake::Session& s) {
    if (conn++ == 0) {
      s.send(stream_head() + trades(4));  // then drops
      return;
    }
    s.send(stream_head() + trades(5));  // the same four again, then one new
    s.stall();
  });
  databento::start_live({"ES.v.0", "MES.v.0"});
  // The new trade of the second connection arrives last; nothing after it is expected.
  auto new_one_sent = [&] {
    for (auto& [e, p] : cap.events)
      if (e == "databento-trade" && p.find("4504.0") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(cap.wait(new_one_sent, 10s));
  std::this_thread::sleep_for(200ms);
  databento::stop_live();
  double volume = 0;
  for (const char* sym : {"ES.v.0", "MES.v.0"})
    for (const Candle& c : databento::databento_recent_bars(sym)) volume += c.volume;
  EXPECT_EQ(volume, 1 + 2 + 3 + 4 + 5);  // each trade's size once
  std::lock_guard lock(cap.mu);
  std::vector<std::string> sent;
  for (auto& [e, p] : cap.events)
    if (e == "databento-trade") sent.push_back(p);
  std::vector<std::string> unique(sent);
  // Prices differ between trades, so two equal payloads can only be the same trade sent twice.
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(sent.size(), unique.size()) << "a trade was sent twice";
  EXPECT_GE(sent.size(),
            3u);  // fresh trades of the first connection (one may fall to the 40 ms throttle), the new one
  EXPECT_GE(conn.load(), 2);
}

TEST_F(LiveFeed, AWrongKeyIsRefusedAndLogged) {
  setenv("DATABENTO_API_KEY", "db-WrongKeyAbcdefghijklmnopqrs", 1);
  databento::start_live({"ES.v.0"});
  ASSERT_TRUE(cap.wait([&] { return cap.count("databento-stream", "\"down\"") >= 1; }));
  databento::stop_live();
  EXPECT_GE(gateway.refused(), 1);
  EXPECT_EQ(gateway.logins(), 0);
  std::lock_guard lock(cap.mu);
  EXPECT_TRUE(cap.logged(
      "[databento][WARN] live stream down: live gateway refused the login: Authentication failed."));
  EXPECT_TRUE(cap.logged("[databento][WARN] reconnecting in 2000ms"));
  EXPECT_EQ(cap.count("databento-stream", "\"up\""), 0u);
}

TEST_F(LiveFeed, ReconnectsWithADoublingBackOffAfterDrops) {
  gateway.set_script([](fakes::DatabentoLiveFake::Session& s) { s.send(stream_head()); });  // then drops
  databento::start_live({"ES.v.0"});
  // Each connection ends well before 30 seconds, so the back-off does not reset and the fourth
  // wait is the cap.
  ASSERT_TRUE(cap.wait([&] { return cap.logged("reconnecting in 15000ms"); }, 20s));
  databento::stop_live();
  std::lock_guard lock(cap.mu);
  std::vector<std::string> waits, states;
  for (auto& l : cap.logs)
    if (auto p = l.find("reconnecting in "); p != std::string::npos) waits.push_back(l.substr(p + 16));
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 4),
            (std::vector<std::string>{"2000ms", "4000ms", "8000ms", "15000ms"}));
  for (auto& [e, p] : cap.events)
    if (e == "databento-stream") states.push_back(p);
  ASSERT_GE(states.size(), 4u);
  // States must alternate, up first. Stepping in pairs leaves out a last up without its down,
  // which a stop can produce.
  for (size_t i = 0; i + 1 < states.size(); i += 2) {
    EXPECT_EQ(states[i], "\"up\"");
    EXPECT_EQ(states[i + 1], "\"down\"");
  }
  EXPECT_GE(gateway.connections(), 4);
}

TEST_F(LiveFeed, ASecondStartReplacesTheFirst) {
  gateway.set_script([](fakes::DatabentoLiveFake::Session& s) {
    s.send(stream_head());
    s.stall();
  });
  databento::start_live({"ES.v.0"});
  ASSERT_TRUE(cap.wait([&] { return cap.count("databento-stream", "\"up\"") == 1; }));
  databento::start_live({"MES.v.0", "NQ.v.0"});
  ASSERT_TRUE(cap.wait([&] { return cap.count("databento-stream", "\"up\"") == 2; }));
  EXPECT_EQ(gateway.connections(), 2);  // the fake serves one at a time: the first was closed
  EXPECT_NE(gateway.last_lines().at(0).find("symbols=MES.v.0,NQ.v.0|"), std::string::npos);
  // Only futures symbols, or none: the feed stops and nothing starts; no "down" is sent.
  databento::stream_start({"stock:AAPL"});
  EXPECT_FALSE(databento::live_running());
  std::lock_guard lock(cap.mu);
  EXPECT_EQ(cap.count("databento-stream", "\"down\""), 0u);
}

TEST_F(LiveFeed, NoKeyKeepsRetrying) {
  unsetenv("DATABENTO_API_KEY");
  databento::start_live({"ES.v.0"});
  // A second down proves that a missing key does not end the feed; the connection count of 0 below
  // shows that the gateway is not contacted without one.
  ASSERT_TRUE(cap.wait([&] { return cap.count("databento-stream", "\"down\"") >= 2; }));
  databento::stop_live();
  EXPECT_EQ(gateway.connections(), 0);
  std::lock_guard lock(cap.mu);
  EXPECT_TRUE(cap.logged("[databento][WARN] live stream down: DATABENTO_API_KEY not set"));
}

TEST(LiveClient, StopEndsAWaitInAnotherThread) {
  fakes::DatabentoLiveFake gateway{KEY};
  gateway.set_script([](fakes::DatabentoLiveFake::Session& s) {
    s.send(w::metadata(w::meta(3, 0xFFFF)));
    s.stall();
  });
  auto live = std::make_shared<dbn::Live>();
  dbn::LiveOptions o;
  o.host = "127.0.0.1";
  o.port = static_cast<std::uint16_t>(gateway.port());
  ASSERT_TRUE(live->connect(KEY, "GLBX.MDP3", o));
  ASSERT_TRUE(live->subscribe({{"ES.v.0"}, "trades", "continuous", std::nullopt}));
  auto meta = live->start();
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->schema, 0xFFFF);
  std::thread stopper([&] {
    // Gives next_record time to block, so that stop has to end a wait in progress.
    std::this_thread::sleep_for(100ms);
    live->stop();
  });
  auto r = live->next_record();
  // Joined before the assertions, since a failed ASSERT returns at once and destroying a joinable
  // std::thread terminates the process.
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "live connection stopped");
}
