/*
 * Checks candle merging and download windows on their own, then drives whole backtest runs against
 * a scripted HTTP sidecar. The fixture fixes the clock and replaces the market data download with
 * a fake that records its calls. A run therefore goes from the window to the main download,
 * perhaps a dollar download, then one POST whose body the tests compare as text. The sidecar
 * address comes from an environment variable, so each test that needs one sets it after starting
 * its fake server and before the call.
 */
#include "src/ai/backtest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "src/core/config.hpp"
#include "src/core/lib.hpp"
#include "tests/fakes/sidecar_fakes.hpp"

namespace {

using backtest::Candle;
using fakes::Reply;

constexpr std::int64_t Y = backtest::YEAR_SECONDS;
// 2026-01-01 00:00:00 UTC
constexpr std::int64_t NOW = 1767225600;

// One recorded download, with its bounds turned into Unix seconds so that tests can compare them
// with sums of NOW and Y.
struct FetchCall {
  std::string symbol;
  std::int64_t start, end;
};

class BacktestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::detail::reset();
    // Static, so the commands are registered once per process although SetUp runs before each
    // test.
    static std::once_flag once;
    std::call_once(once, [] { backtest::register_commands(); });
    backtest::testing::set_now([] { return backtest::UtcTime(std::chrono::seconds(NOW)); });
    // The lambda captures the fixture itself, so it must not outlive the test; TearDown replaces
    // it.
    backtest::testing::set_fetch([this](std::string_view symbol, backtest::UtcTime s, backtest::UtcTime e) {
      // The lock lets the fake be called from more than one thread while it appends to the call
      // list.
      std::lock_guard lk(mu);
      auto secs = [](backtest::UtcTime t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
      };
      calls.push_back({std::string(symbol), secs(s), secs(e)});
      // The two downloads fail independently, through separate flags, because a run treats a
      // dollar failure differently from a main one.
      if (symbol == backtest::DOLLAR_SYMBOL) {
        if (dollar_fails) return tv::Result<std::vector<Candle>>(tv::fail("fetch_ohlcv: no range fetched"));
        return tv::Result<std::vector<Candle>>(std::vector<Candle>{{0, 1.1, 1.2, 1.0, 1.15, 7}});
      }
      if (main_fails) return tv::Result<std::vector<Candle>>(tv::fail("DATABENTO_API_KEY not set"));
      return tv::Result<std::vector<Candle>>(bars);
    });
  }
  void TearDown() override {
    backtest::testing::set_fetch({});
    backtest::testing::set_now({});
    unsetenv("TICKVANE_BACKTEST_URL");
    config::detail::reset();
  }
  std::mutex mu;
  std::vector<FetchCall> calls;
  // Both times lie in the 300-second bucket that starts at 600, so a five-minute run merges them
  // into one bar with open 1, high 3, low 0.5, close 2.5 and volume 30.
  std::vector<Candle> bars = {{600, 1, 2, 0.5, 1.5, 10}, {660, 1.5, 3, 1, 2.5, 20}};
  bool dollar_fails = false;
  bool main_fails = false;
};

// Gets a port for connection failures by starting a server, noting its port and letting the inner
// block destroy the server before the number is returned.
int dead_port() {
  int port;
  {
    fakes::ScriptedServer s;
    port = s.port();
  }
  return port;
}

// Minutes after 10:00 on 2024-01-02 UTC.
std::int64_t at10(int minute) {
  // The base is a whole multiple of 3600, so minute 0 starts both a five-minute and an hourly
  // bucket.
  return 1704189600 + minute * 60;
}

// ---- aggregate ----

TEST(Aggregate, PartExampleAndEdges) {
  const std::vector<Candle> in = {{at10(3), 1, 5, 1, 2, 1},
                                  {at10(4), 2, 6, 0.5, 3, 2},
                                  {at10(5), 3, 4, 2, 3.5, 4},
                                  {at10(9), 3.5, 9, 3, 8, 8}};
  // Minutes 3 and 4 share bucket 0: open 1 from the first, high 6, low 0.5, close 3 from the last,
  // volume 1 + 2. Minutes 5 and 9 share bucket 5 in the same way, with volume 4 + 8.
  const std::vector<Candle> five = {{at10(0), 1, 6, 0.5, 3, 3}, {at10(5), 3, 9, 2, 8, 12}};
  EXPECT_EQ(backtest::aggregate(in, 5), five);

  const std::vector<Candle> unsorted = {{at10(9), 3.5, 9, 3, 8, 8},
                                        {at10(3), 1, 5, 1, 2, 1},
                                        {at10(5), 3, 4, 2, 3.5, 4},
                                        {at10(4), 2, 6, 0.5, 3, 2}};
  EXPECT_EQ(backtest::aggregate(unsorted, 5), five) << "sorted by time before merging";
  // Sorting belongs to merging only, so with nothing to merge the caller gets its own order back.
  EXPECT_EQ(backtest::aggregate(unsorted, 1), unsorted) << "width 1 passes bars through, order kept";
  EXPECT_EQ(backtest::aggregate(unsorted, 0), unsorted) << "width 0 passes bars through, order kept";
  EXPECT_TRUE(backtest::aggregate({}, 5).empty());

  // Equal times keep their delivery order: the first one's open, the last one's close.
  const std::vector<Candle> ties = {
      {at10(7), 9, 9, 9, 9, 1}, {at10(2), 1, 1, 1, 1, 1}, {at10(2), 2, 2, 2, 2, 1}};
  // Minute 7 is delivered first but sorts last. The two bars at minute 2 merge to open 1, close 2
  // and volume 2.
  EXPECT_EQ(backtest::aggregate(ties, 5),
            (std::vector<Candle>{{at10(0), 1, 2, 1, 2, 2}, {at10(5), 9, 9, 9, 9, 1}}));

  // Hourly buckets, a gap produces no bar.
  const std::vector<Candle> gap = {{at10(0), 1, 1, 1, 1, 1}, {at10(150), 2, 2, 2, 2, 1}};
  // Minute 150 belongs to the hour that starts at minute 120; the empty hour at minute 60 is left
  // out rather than filled.
  EXPECT_EQ(backtest::aggregate(gap, 60),
            (std::vector<Candle>{{at10(0), 1, 1, 1, 1, 1}, {at10(120), 2, 2, 2, 2, 1}}));
}

TEST(Aggregate, NegativeTimesFloorAndNaNLoses) {
  // C++ integer division rounds toward zero, which would put -1 in bucket 0. Flooring puts -1 and
  // -300 in bucket -300, and -301 in bucket -600.
  const std::vector<Candle> pre = {{-1, 1, 1, 1, 1, 1}, {-300, 2, 2, 2, 2, 1}, {-301, 3, 3, 3, 3, 1}};
  auto out = backtest::aggregate(pre, 5);
  // Sorted: -301, -300, -1 -> buckets -600 and -300.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].time, -600);
  EXPECT_EQ(out[1].time, -300);
  // Open comes from -300 and close from -1, although the input lists them the other way round.
  EXPECT_EQ(out[1].open, 2);
  EXPECT_EQ(out[1].close, 1);

  const double nan = std::nan("");
  // NaN stands both before and after the real values, because a plain comparison could keep a NaN
  // that came first.
  auto merged =
      backtest::aggregate({{0, 1, nan, nan, 1, 1}, {60, 1, 5, 0.5, 2, 1}, {120, 1, nan, nan, 3, 1}}, 5);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].high, 5);
  EXPECT_EQ(merged[0].low, 0.5);
  EXPECT_EQ(merged[0].close, 3);
}

// ---- window ----

TEST(Window, Rule) {
  // Zero years counts as one, so this and the next line expect the same window.
  EXPECT_EQ(backtest::window(NOW, 0, 0), (std::pair{NOW - Y, NOW}));
  EXPECT_EQ(backtest::window(NOW, 1, 0), (std::pair{NOW - Y, NOW}));
  // The end moves back by one year and the start lies two more years before it, hence three in
  // all.
  EXPECT_EQ(backtest::window(NOW, 2, 1), (std::pair{NOW - 3 * Y, NOW - Y}));
  // The limit is on years plus back, with zero years taken as one: 56 in total passes, while 57 +
  // 0 and 1 + 56 below both fail.
  EXPECT_TRUE(backtest::window(NOW, 56, 0));
  // The huge values guard against wrapping: in 32 bits, 1 + 4294967295 would become 0 and look
  // like a valid window.
  for (auto [years, back] : {std::pair<std::uint32_t, std::uint32_t>{57, 0},
                             {0, 56},
                             {4294967295u, 4294967295u},
                             {1, 4294967295u}}) {
    auto w = backtest::window(NOW, years, back);
    ASSERT_FALSE(w) << years << " " << back;
    EXPECT_NE(w.error().message.find("backtest window out of range"), std::string::npos);
  }
}

// ---- run_backtest ----

TEST_F(BacktestTest, SendsMergedBarsDollarAndSortedParams) {
  fakes::BacktestFake sidecar;
  // The extra slashes must be trimmed, or the recorded path would not be exactly /backtest.
  setenv("TICKVANE_BACKTEST_URL", (sidecar.base() + "//").c_str(), 1);
  sidecar.on("POST", "/backtest", Reply{200, R"({"z":1,"a":{"y":[{"b":2,"a":1}],"x":null}})"});
  auto r = lib::call("run_backtest", R"({"symbol":"ES.v.0","years":2,"back":1,"tfMin":5,)"
                                     R"("params":{"use_mom":true,"fast":12,"b":{"z":0,"a":"\u00e9"}}})");
  // Keys are sorted at every depth, inside arrays too, while the array elements keep their places.
  EXPECT_EQ(r, lib::Answer(R"({"a":{"x":null,"y":[{"a":1,"b":2}]},"z":1})"));

  ASSERT_EQ(calls.size(), 2u);
  // Checking by index also fixes the order: the main symbol is downloaded first, then the dollar
  // symbol over the same window.
  EXPECT_EQ(calls[0].symbol, "ES.v.0");
  EXPECT_EQ(calls[0].start, NOW - 3 * Y);
  EXPECT_EQ(calls[0].end, NOW - Y);
  EXPECT_EQ(calls[1].symbol, "6E.v.0");
  EXPECT_EQ(calls[1].start, NOW - 3 * Y);
  EXPECT_EQ(calls[1].end, NOW - Y);

  auto reqs = sidecar.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/backtest");
  // The body is compared byte for byte: whole prices keep a decimal point, params keys are sorted
  // at both levels, and the escaped letter arrives as plain UTF-8. That letter sits in an ordinary
  // literal because a raw string would not interpret the escape.
  EXPECT_EQ(reqs[0].body,
            R"({"candles":[{"time":600,"open":1.0,"high":3.0,"low":0.5,"close":2.5,"volume":30.0}],)"
            R"("dollar":[{"time":0,"open":1.1,"high":1.2,"low":1.0,"close":1.15,"volume":7.0}],)"
            R"("params":{"b":{"a":")"
            "\u00e9"
            R"(","z":0},"fast":12,"use_mom":true}})");
  EXPECT_FALSE(reqs[0].has_header("authorization"));
}

TEST_F(BacktestTest, UseMomDecidesTheDollarFetch) {
  fakes::BacktestFake sidecar;
  setenv("TICKVANE_BACKTEST_URL", sidecar.base().c_str(), 1);
  struct Case {
    std::string params;
    size_t fetches;
  };
  // Only an object whose use_mom is the boolean false skips the dollar download. A string, the
  // number 0, a bare false or a missing key still leads to two fetches.
  const std::vector<Case> cases = {
      {R"({"use_mom":false})", 1},
      {R"({"use_mom":false,"x":1})", 1},
      {"null", 2},
      {R"({"use_mom":"no"})", 2},
      {R"({"use_mom":true})", 2},
      {R"({})", 2},
      {"[false]", 2},
      {"false", 2},
      {R"({"use_mom":0})", 2},
  };
  for (const auto& c : cases) {
    calls.clear();
    auto r = backtest::run_backtest("NQ.v.0", 1, 0, 1, *json::parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << r.error().message;
    EXPECT_EQ(calls.size(), c.fetches) << c.params;
    // The fake keeps requests from earlier cases, so the latest one belongs to this case.
    const std::string body = sidecar.requests().back().body;
    const std::string want = c.fetches == 1 ? R"("dollar":[])" : R"("dollar":[{"time":0,)";
    EXPECT_NE(body.find(want), std::string::npos) << body;
  }
}

TEST_F(BacktestTest, DollarFailureIsSilentMainFailureStops) {
  fakes::BacktestFake sidecar;
  setenv("TICKVANE_BACKTEST_URL", sidecar.base().c_str(), 1);
  dollar_fails = true;
  // Null params ask for dollar bars, and width 0 leaves the two main bars unmerged, which is why
  // the answer counts two bars and no dollar bars.
  auto r = backtest::run_backtest("ES.v.0", 1, 0, 0, json::Value());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(json::write(*r), R"({"bars":2,"dollar_bars":0,"equity":[],"trades":0})");
  ASSERT_EQ(sidecar.requests().size(), 1u);
  EXPECT_NE(sidecar.requests()[0].body.find(R"(,"dollar":[],"params":null})"), std::string::npos);

  main_fails = true;
  auto r2 = lib::call("run_backtest", R"({"symbol":"ES.v.0","years":1,"back":0,"tfMin":5,"params":{}})");
  EXPECT_EQ(r2, lib::Answer(std::unexpected("DATABENTO_API_KEY not set")));
  // The one request is left over from the successful run above.
  EXPECT_EQ(sidecar.requests().size(), 1u) << "no sidecar request after a failed download";
}

TEST_F(BacktestTest, AbsurdWindowFailsBeforeAnyDownload) {
  fakes::BacktestFake sidecar;
  setenv("TICKVANE_BACKTEST_URL", sidecar.base().c_str(), 1);
  auto r = lib::call("run_backtest",
                     R"({"symbol":"ES.v.0","years":4294967295,"back":4294967295,"tfMin":5,"params":{}})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("backtest window out of range"), std::string::npos) << r.error();
  // The window is checked before the download hook is reached, so neither the fetch fake nor the
  // sidecar sees anything.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(sidecar.count(), 0u);
}

TEST_F(BacktestTest, AnswersPassBackUnchangedAndErrorsCarryClientText) {
  fakes::BacktestFake sidecar;
  setenv("TICKVANE_BACKTEST_URL", sidecar.base().c_str(), 1);
  const std::string url = sidecar.base() + "/backtest";
  // A successful answer may be any JSON value, not just an object; for a repeated key the last
  // value wins. A failing status is reported by its code and full address, without the reply body.
  const std::vector<std::pair<Reply, lib::Answer>> cases = {
      {Reply{200, "[3,{\"b\":1,\"a\":[]}]"}, lib::Answer(R"([3,{"a":[],"b":1}])")},
      {Reply{200, "42.5"}, lib::Answer("42.5")},
      {Reply{200, "\"done\""}, lib::Answer(R"("done")")},
      {Reply{200, "{\"a\":1,\"a\":2}"}, lib::Answer(R"({"a":2})")},
      {Reply{200, "<html>", "text/html"}, lib::Answer(std::unexpected("error decoding response body"))},
      {Reply{500, "{}"}, lib::Answer(std::unexpected(
                             "HTTP status server error (500 Internal Server Error) for url (" + url + ")"))},
      {Reply{400, "{}"},
       lib::Answer(std::unexpected("HTTP status client error (400 Bad Request) for url (" + url + ")"))},
  };
  for (const auto& [reply, answer] : cases) {
    // Scripting the same route again replaces the previous reply, so one server serves the whole
    // table.
    sidecar.on("POST", "/backtest", reply);
    EXPECT_EQ(lib::call("run_backtest", R"({"symbol":"ES.v.0","years":0,"back":0,"tfMin":1,"params":null})"),
              answer)
        << reply.body;
  }
  // The address changes between calls in one process, so it has to be read again for each run.
  setenv("TICKVANE_BACKTEST_URL", ("http://127.0.0.1:" + std::to_string(dead_port())).c_str(), 1);
  auto r = backtest::run_backtest("ES.v.0", 0, 0, 1, json::Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "error sending request for url (" +
                                   std::string(std::getenv("TICKVANE_BACKTEST_URL")) + "/backtest)");
}

TEST_F(BacktestTest, ProbeSentences) {
  fakes::BacktestFake sidecar;
  setenv("TICKVANE_BACKTEST_URL", (sidecar.base() + "/").c_str(), 1);
  // Only the status matters here: an empty 204 and a plain text 200 both count as ready.
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply{200, R"({"status":"ok"})"}, "Connected \u2014 backtest engine ready"},
      {Reply{204, ""}, "Connected \u2014 backtest engine ready"},
      {Reply{200, "not json", "text/plain"}, "Connected \u2014 backtest engine ready"},
      {Reply{500, ""}, "Sidecar returned HTTP 500"},
      {Reply{404, ""}, "Sidecar returned HTTP 404"},
  };
  for (const auto& [reply, sentence] : cases) {
    sidecar.on("GET", "/health", reply);
    EXPECT_EQ(backtest::probe(), sentence);
  }
  EXPECT_EQ(sidecar.requests().back().path, "/health");
  // The last scripted reply, the 404, is still in place. The command returns the sentence as JSON,
  // hence the inner quotes.
  EXPECT_EQ(lib::call("probe_backtest"), lib::Answer(R"("Sidecar returned HTTP 404")"));
  setenv("TICKVANE_BACKTEST_URL", ("http://127.0.0.1:" + std::to_string(dead_port())).c_str(), 1);
  EXPECT_EQ(backtest::probe(), "No backtest sidecar (start agent/backtest_server.py)");
}

TEST_F(BacktestTest, ProbeStallTimesOut) {
  fakes::BacktestFake sidecar;
  Reply stall{200, "{}"};
  // A stalled server accepts the connection but gives no answer in time, which must read
  // differently from a refused connection. No limit is set here, so the test lasts as long as the
  // probe's own.
  stall.stall = true;
  sidecar.on("GET", "/health", stall);
  setenv("TICKVANE_BACKTEST_URL", sidecar.base().c_str(), 1);
  EXPECT_EQ(backtest::probe(), "Timed out reaching the backtest sidecar");
}

}  // namespace
