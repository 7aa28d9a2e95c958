/*
 * Runs the Databento market-data calls against a local fake history server, with the wall clock
 * pinned to a fixed instant. A typical test queues encoded answers on the fake, makes one call,
 * then checks the result together with the requests the fake recorded. The fixture points
 * process-wide state (environment variables, key store, clock, log sink) at itself before each
 * test, so these tests can't share a process in parallel. Later tests leave the fixture out and
 * exercise the lower-level client and the candle JSON readers directly.
 */
#include "src/market/databento.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/dbn/historical.hpp"
#include "platform/json/writer.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/log/log.hpp"
#include "src/core/config.hpp"
#include "tests/fakes/databento_hist_fake.hpp"
#include "tests/fakes/dbn_writer.hpp"

namespace w = fakes::dbn_writer;
using namespace std::chrono_literals;
using databento::Candle;
using databento::DeltaBar;

namespace {

// The fake and the environment variable both get this key, so requests authenticate unless a test
// changes the variable.
constexpr const char* KEY = "db-TestKeyAbcdefghijklmnopqrstu";
// Falls exactly on a minute (1'700'100'000 = 28'335'000 × 60), so whole-minute offsets from it are
// minute starts too.
const databento::UtcTime NOW{std::chrono::seconds(1'700'100'000)};

// Nanoseconds since the epoch, the unit of the request's start and end fields and of record
// timestamps. The unsigned cast needs a time at or after the epoch.
std::uint64_t ns(databento::UtcTime t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Gathers what the log sink receives. The sink appends under the same mutex that readers take, so
// a line can arrive while a test is looking.
struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  // Returns a copy and leaves the lines in place, so they pile up over a whole test.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return lines;
  }
  // Searches the copy from take(), so the lock is not held during the search.
  bool has(const std::string& part) {
    for (auto& l : take())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Metadata first, then the records back to back, all compressed as one piece. The version goes
// into the metadata only; the records arrive here already encoded.
std::string ohlcv_answer(std::vector<std::string> records, uint8_t version = 3) {
  std::string s = w::metadata(w::meta(version, 6));
  for (auto& r : records) s += r;
  return w::zstd(s);
}

// Same layout as ohlcv_answer with trades metadata. Record types are not checked here, which lets
// a test slip an OHLCV record into a trades answer.
std::string trades_answer(std::vector<std::string> records) {
  std::string s = w::metadata(w::meta(3, 4));
  for (auto& r : records) s += r;
  return w::zstd(s);
}

// The message is spliced in without escaping, so it must not contain a double quote or a
// backslash.
std::string json_error(int status, const std::string& message) {
  return R"({"detail":{"case":"x","message":")" + message + R"(","status_code":)" + std::to_string(status) +
         R"(,"docs":"https://example.invalid","payload":{}}})";
}

// The fake is a member, so its address is known by the time SetUp publishes it.
class Databento : public ::testing::Test {
 protected:
  fakes::DatabentoHistFake fake{KEY};
  LogLines logs;

  void SetUp() override {
    // With an in-memory store the environment variable is the only source of a key, so a test
    // removes the key just by unsetting it.
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    setenv("DATABENTO_API_KEY", KEY, 1);
    setenv("TICKVANE_ENDPOINT_DATABENTO_HIST", fake.base_url().c_str(), 1);
    databento::testing::set_utc_now([] { return NOW; });
    logging::stop();
    logging::Options o;
    o.to_stdout = false;
    ASSERT_TRUE(logging::start(o));
    // The lambda captures the fixture, so it has to be removed before the fixture is destroyed.
    logging::set_webview_sink([this](std::string_view line, logging::Level) {
      std::lock_guard lock(logs.mu);
      logs.lines.emplace_back(line);
    });
  }
  void TearDown() override {
    // Goes first: until the sink is cleared, a log line could still be written into this fixture's
    // members.
    logging::set_webview_sink(nullptr);
    logging::stop();
    databento::testing::set_utc_now(nullptr);
    unsetenv("DATABENTO_API_KEY");
    unsetenv("TICKVANE_ENDPOINT_DATABENTO_HIST");
    config::detail::reset();
  }
};

}  // namespace

// The fake answers 401 to a wrong key, so a successful fetch also shows that the key arrived as
// the credential.
TEST_F(Databento, RangeRequestCarriesTheParametersAndTheKeyAsBasicUser) {
  fake.push({.body = ohlcv_answer({w::ohlcv(5, ns(NOW - 30min), 1, 2, 3, 4, 5)})});
  auto bars = databento::fetch_ohlcv("ES.v.0", NOW - 30min, NOW);
  ASSERT_TRUE(bars) << bars.error().message;
  ASSERT_EQ(fake.request_count(), 1u);
  auto r = fake.requests()[0];
  EXPECT_EQ(r.path, "/v0/timeseries.get_range");
  EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.form["dataset"], "GLBX.MDP3");
  EXPECT_EQ(r.form["schema"], "ohlcv-1m");
  EXPECT_EQ(r.form["symbols"], "ES.v.0");
  EXPECT_EQ(r.form["stype_in"], "continuous");
  EXPECT_EQ(r.form["stype_out"], "instrument_id");
  EXPECT_EQ(r.form["encoding"], "dbn");
  EXPECT_EQ(r.form["compression"], "zstd");
  EXPECT_EQ(r.form["start"], std::to_string(ns(NOW - 30min)));
  // The caller asked for data up to NOW, but the first attempt stops 15 minutes earlier.
  EXPECT_EQ(r.form["end"], std::to_string(ns(NOW - 15min)));
  EXPECT_EQ(r.form.count("limit"), 0u);
}

// The end of the range is the earlier of the caller's end and NOW minus a lag. The lag is 15
// minutes at first and 20 after a failure. A range whose end is not after its start counts as an
// empty success and sends nothing.
TEST_F(Databento, LagRules) {
  struct Case {
    const char* name;
    databento::UtcTime start, end;
    std::vector<fakes::DatabentoHistFake::Answer> answers;
    std::vector<databento::UtcTime> expected_ends;  // one per request made
    std::optional<std::string> error;               // else success
    // Compared only when the call succeeds.
    size_t bars;
  };
  const std::string one_bar = ohlcv_answer({w::ohlcv(5, ns(NOW - 40min), 1, 2, 3, 4, 5)});
  // Two bars instead of one, so the count shows that the second attempt's answer was the one
  // returned.
  const std::string two_bars = ohlcv_answer(
      {w::ohlcv(5, ns(NOW - 40min), 1, 2, 3, 4, 5), w::ohlcv(5, ns(NOW - 39min), 1, 2, 3, 4, 5)});
  const std::string empty = ohlcv_answer({});
  // In the last case the start is NOW - 17min. The first attempt ends at NOW - 15min and fails;
  // the second would end at NOW - 20min, before the start, so it is never sent. The result is an
  // empty success and the 500 is dropped.
  Case cases[] = {
      {"start inside the first lag: no request", NOW - 10min, NOW, {}, {}, std::nullopt, 0},
      {"caller end not after start: no request", NOW - 30min, NOW - 40min, {}, {}, std::nullopt, 0},
      {"first attempt answers", NOW - 60min, NOW, {{.body = one_bar}}, {NOW - 15min}, std::nullopt, 1},
      {"empty answer is final", NOW - 60min, NOW, {{.body = empty}}, {NOW - 15min}, std::nullopt, 0},
      {"caller end before the lag wins",
       NOW - 60min,
       NOW - 50min,
       {{.body = one_bar}},
       {NOW - 50min},
       std::nullopt,
       1},
      {"second lag after a failure",
       NOW - 60min,
       NOW,
       {{.status = 422,
         .body = json_error(422, "end is after the available range"),
         .content_type = "application/json"},
        {.body = two_bars}},
       {NOW - 15min, NOW - 20min},
       std::nullopt,
       2},
      {"both fail: the second message",
       NOW - 60min,
       NOW,
       {{.status = 422, .body = json_error(422, "first"), .content_type = "application/json"},
        {.status = 422, .body = json_error(422, "second"), .content_type = "application/json"}},
       {NOW - 15min, NOW - 20min},
       "second",
       0},
      {"second range empty discards the first failure",
       NOW - 17min,
       NOW,
       {{.status = 500, .body = json_error(500, "boom"), .content_type = "application/json"}},
       {NOW - 15min},
       std::nullopt,
       0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case starts the request count at zero and keeps unused answers away from
    // the next case.
    fakes::DatabentoHistFake local{KEY};
    // Works because the endpoint is looked up again for each fetch.
    setenv("TICKVANE_ENDPOINT_DATABENTO_HIST", local.base_url().c_str(), 1);
    for (auto& a : c.answers) local.push(a);
    auto got = databento::fetch_ohlcv("ES.v.0", c.start, c.end);
    auto reqs = local.requests();
    // Must stop the test on a mismatch, since the loop below indexes expected_ends by request.
    ASSERT_EQ(reqs.size(), c.expected_ends.size());
    for (size_t i = 0; i < reqs.size(); ++i)
      EXPECT_EQ(reqs[i].form["end"], std::to_string(ns(c.expected_ends[i])));
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, *c.error);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->size(), c.bars);
    }
  }
}

TEST_F(Databento, OhlcvRecordsBecomeCandlesInArrivalOrder) {
  // The same two records under metadata versions 1 to 3 must give the same candles.
  for (uint8_t v = 1; v <= 3; ++v) {
    // Prices are integers in units of 1e-9, so 4'500'250'000'000 becomes 4500.25. The timestamp is
    // cut to whole seconds, not rounded: 1'700'000'040'999'999'999 gives 1'700'000'040. The second
    // record is older than the first and has an undefined close.
    fake.push({.body = ohlcv_answer({w::ohlcv(5, 1'700'000'040'999'999'999ull, 4'500'250'000'000,
                                              4'501'000'000'000, 4'499'750'000'000, 4'500'500'000'000, 1234),
                                     w::ohlcv(5, 1'699'999'980'000'000'000ull, 1'000'000'000, 1'000'000'000,
                                              1'000'000'000, dbn::UNDEF_PRICE, 0)},
                                    v)});
    auto bars = databento::fetch_ohlcv("ES.v.0", NOW - 60min, NOW);
    ASSERT_TRUE(bars) << bars.error().message;
    ASSERT_EQ(bars->size(), 2u);
    EXPECT_EQ((*bars)[0], (Candle{1'700'000'040, 4500.25, 4501.0, 4499.75, 4500.5, 1234.0}));
    EXPECT_EQ((*bars)[1].time, 1'699'999'980);  // no sorting
    // An undefined price turns into NaN, which JSON can't express, so the writer below emits null.
    EXPECT_TRUE(std::isnan((*bars)[1].close));
    EXPECT_EQ(json::write((*bars)[1]),
              R"({"time":1699999980,"open":1.0,"high":1.0,"low":1.0,"close":null,"volume":0.0})");
  }
}

// Covers three layers of failure: the HTTP status, the transfer, and the decoding of the stream.
// Each must surface as an error with a usable message.
TEST_F(Databento, ErrorAnswersAndBrokenStreamsFailWithAMessage) {
  // The first byte of a DBN record is its length in 4-byte words. Setting it to 12 matches the 48
  // bytes kept, so the record is consistent in itself and fails only for being shorter than 56.
  std::string short_ohlcv = w::ohlcv(5, 1, 1, 1, 1, 1, 1).substr(0, 48);
  short_ohlcv[0] = 12;
  std::string full = ohlcv_answer({w::ohlcv(5, 1, 1, 1, 1, 1, 1), w::ohlcv(5, 2, 1, 1, 1, 1, 1)});
  // Left uncompressed so the case below can trim 8 bytes before compressing. The zstd data is then
  // complete and only the record inside it is cut.
  std::string plain = w::metadata(w::meta(3, 6)) + w::ohlcv(5, 1, 1, 1, 1, 1, 1);
  struct Case {
    const char* name;
    fakes::DatabentoHistFake::Answer answer;
    // An empty string is found in every message, so the mid-stream case checks only that the call
    // fails.
    std::string message;  // substring
  } cases[] = {
      {"vendor detail object",
       {.status = 422,
        .body =
            json_error(422, "The dataset GLBX.MDP3 has data available up to '2023-11-15 20:00:00+00:00'."),
        .content_type = "application/json"},
       "The dataset GLBX.MDP3 has data available up to"},
      {"vendor detail text",
       {.status = 403, .body = R"({"detail":"License not found."})", .content_type = "application/json"},
       "License not found."},
      {"status without a body",
       {.status = 500, .body = "oops", .content_type = "text/plain"},
       "HTTP status server error (500 Internal Server Error)"},
      {"a trade in an OHLCV answer",
       {.body = ohlcv_answer({w::trade(5, 1, 1, 1, 'B')})},
       "expected a DBN OHLCV record"},
      {"a record shorter than OHLCV",
       {.body = w::zstd(w::metadata(w::meta(3, 6)) + short_ohlcv)},
       "shorter than 56"},
      {"not DBN", {.body = "<html>hello</html>", .content_type = "text/html"}, "not a DBN stream"},
      {"version 4",
       {.body =
            [] {
              auto s = w::metadata(w::meta(3, 6));
              // The version byte follows the three letters DBN at the start of the metadata.
              s[3] = 4;
              return w::zstd(s);
            }()},
       "unsupported DBN version 4"},
      {"cut mid-stream", {.body = full, .cut_after = full.size() / 2, .drop = true}, ""},
      {"record past the end", {.body = w::zstd(plain.substr(0, plain.size() - 8))}, "ends inside a record"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued twice because a failed first attempt is repeated with the 20-minute lag. With one
    // copy, the second attempt would not see the failure under test.
    fake.push(c.answer);
    fake.push(c.answer);
    auto got = databento::fetch_ohlcv("ES.v.0", NOW - 60min, NOW);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find(c.message), std::string::npos) << got.error().message;
    // No error text may contain the key, whichever layer produced it.
    EXPECT_EQ(got.error().message.find(KEY), std::string::npos);
  }
  // A wrong key: the fake answers the vendor's 401.
  setenv("DATABENTO_API_KEY", "db-WrongKeyAbcdefghijklmnopqrst", 1);
  auto got = databento::fetch_ohlcv("ES.v.0", NOW - 60min, NOW);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Authentication failed.");
}

// The missing key is reported before any network traffic. These calls return an error here, while
// load_delta turns the same situation into an empty list.
TEST_F(Databento, NoKeyFailsWithoutARequest) {
  unsetenv("DATABENTO_API_KEY");
  auto a = databento::fetch_ohlcv("ES.v.0", NOW - 60min, NOW);
  auto b = databento::fetch_delta("ES.v.0", NOW - 60min, NOW);
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error().message, "DATABENTO_API_KEY not set");
  EXPECT_EQ(b.error().message, "DATABENTO_API_KEY not set");
  EXPECT_EQ(fake.request_count(), 0u);
}

// A 'B' trade adds its size, an 'A' trade subtracts it, and other sides add nothing. Bars come out
// in time order whatever the arrival order.
TEST_F(Databento, DeltaSumsSignedSizesPerMinute) {
  const std::uint64_t m0 = 1'700'000'040'000'000'000ull;  // a minute start
  const std::uint64_t m1 = m0 + 60'000'000'000ull;
  const std::uint64_t m2 = m1 + 60'000'000'000ull;
  // The first minute gets 3 - 5 + 0 = -2; its second trade falls on the last nanosecond of that
  // minute and still belongs to it. The middle minute has only 'N' and 'X' trades, so its bar
  // exists with delta 0. The last minute gets 2, although its trade arrives before the middle
  // one's.
  fake.push({.body = trades_answer({
                 w::trade(5, m0 + 1, 1, 3, 'B'),
                 w::trade(5, m0 + 59'999'999'999ull, 1, 5, 'A'),
                 w::trade(5, m0 + 30'000'000'000ull, 1, 7, 'N'),
                 w::trade(5, m2 + 5, 1, 2, 'B'),  // later minute before an earlier one
                 w::trade(5, m1, 1, 4, 'N'),
                 w::trade(5, m1 + 1, 1, 9, 'X'),
             })});
  auto bars = databento::fetch_delta("ES.v.0", NOW - 48h, NOW);
  ASSERT_TRUE(bars) << bars.error().message;
  std::vector<DeltaBar> want = {{1'700'000'040, -2}, {1'700'000'100, 0}, {1'700'000'160, 2}};
  EXPECT_EQ(*bars, want);
  auto r = fake.requests().at(0);
  EXPECT_EQ(r.form["schema"], "trades");
  // Trades use a lag of 1200 s, or 20 minutes, from the first request, where bars start with 15.
  EXPECT_EQ(r.form["end"], std::to_string(ns(NOW - 1200s)));
  EXPECT_EQ(
      json::write(*bars),
      R"([{"time":1700000040,"delta":-2.0},{"time":1700000100,"delta":0.0},{"time":1700000160,"delta":2.0}])");

  // An OHLCV record in a trades answer fails the whole call.
  fake.push({.body = trades_answer({w::trade(5, m0, 1, 3, 'B'), w::ohlcv(5, m0, 1, 1, 1, 1, 1)})});
  // The valid trade ahead of the bad record is not returned as a partial result.
  EXPECT_FALSE(databento::fetch_delta("ES.v.0", NOW - 48h, NOW));
  // A range that ends inside the delta lag makes no request.
  size_t before = fake.request_count();
  auto empty = databento::fetch_delta("ES.v.0", NOW - 10min, NOW);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(fake.request_count(), before);
}

// A stock key or a missing Databento key gives an empty list without a request, so neither counts
// as an error. A failed request is still passed on as one.
TEST_F(Databento, LoadDelta) {
  auto stock = databento::load_delta("stock:AAPL");
  ASSERT_TRUE(stock);
  EXPECT_TRUE(stock->empty());
  EXPECT_EQ(fake.request_count(), 0u);

  fake.push({.body = trades_answer({w::trade(5, 1'700'000'040'000'000'000ull, 1, 3, 'B'),
                                    w::trade(5, 1'700'000'100'000'000'000ull, 1, 3, 'A')})});
  auto bars = databento::load_delta("ES.v.0");
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->size(), 2u);
  // 172800 s is 48 hours back.
  EXPECT_EQ(fake.requests().at(0).form["start"], std::to_string(ns(NOW - 172800s)));
  EXPECT_TRUE(logs.has("[app_lib][INFO] load_delta ES.v.0: 2 delta bars from databento"));

  fake.push(
      {.status = 401, .body = R"({"detail":"Authentication failed."})", .content_type = "application/json"});
  auto failed = databento::load_delta("ES.v.0");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Authentication failed.");

  unsetenv("DATABENTO_API_KEY");
  size_t before = fake.request_count();
  auto nokey = databento::load_delta("ES.v.0");
  ASSERT_TRUE(nokey);
  EXPECT_TRUE(nokey->empty());
  EXPECT_EQ(fake.request_count(), before);
}

// These sentences are compared whole, so changing the wording of the probe means changing them
// here.
TEST_F(Databento, ProbeSentences) {
  fake.push({.body = ohlcv_answer({w::ohlcv(5, 1, 1, 1, 1, 1, 1), w::ohlcv(5, 2, 1, 1, 1, 1, 1),
                                   w::ohlcv(5, 3, 1, 1, 1, 1, 1)})});
  auto ok = databento::probe_databento();
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "Connected. 3 ES 1-min bars in the last 5 days.");
  auto r = fake.requests().at(0);
  EXPECT_EQ(r.form["symbols"], "ES.c.0");
  // 432000 s is the five days named in the success sentence.
  EXPECT_EQ(r.form["start"], std::to_string(ns(NOW - 432000s)));

  // An answer without bars proves the key works, yet the probe still reports it as an error with
  // its own sentence.
  fake.push({.body = ohlcv_answer({})});
  auto none = databento::probe_databento();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Key accepted, but no bars came back. Try again on a trading day.");

  // Two copies, since the probe's fetch also makes the second attempt after a failure.
  fake.push(
      {.status = 401, .body = R"({"detail":"Authentication failed."})", .content_type = "application/json"});
  fake.push(
      {.status = 401, .body = R"({"detail":"Authentication failed."})", .content_type = "application/json"});
  auto bad = databento::probe_databento();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Authentication failed.");

  unsetenv("DATABENTO_API_KEY");
  auto nokey = databento::probe_databento();
  ASSERT_FALSE(nokey);
  EXPECT_EQ(nokey.error().message, "No key set. Paste your db-... key, then click out of the field.");
  EXPECT_EQ(nokey.error().message.size(), 63u);
}

// Talks to the client directly. The server sends half the body and then pauses for 20 s, far
// beyond the 1 s stall limit, so the client has to give up by itself.
TEST(DatabentoClient, AStalledDownloadIsAbandoned) {
  fakes::DatabentoHistFake fake{KEY};
  std::string body = ohlcv_answer({w::ohlcv(5, 1, 1, 1, 1, 1, 1), w::ohlcv(5, 2, 1, 1, 1, 1, 1)});
  fake.push({.body = body, .cut_after = body.size() / 2, .stall = 20s});
  dbn::HistoricalOptions o;
  o.base_url = fake.base_url();
  o.stall_timeout = 1s;
  auto hist = dbn::Historical::create(KEY, o);
  ASSERT_TRUE(hist);
  dbn::RangeRequest req;
  req.dataset = "GLBX.MDP3", req.schema = "ohlcv-1m", req.symbols = "ES.v.0", req.stype_in = "continuous";
  req.start_ns = 1, req.end_ns = 2;
  // The callback accepts every record, so the failure can only come from the transfer.
  auto r = hist->get_range(req, [](const dbn::Record&) { return dbn::Result<void>{}; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("error sending request for url"), std::string::npos) << r.error().message;
}

// Such keys are refused at creation, before any request exists. In Basic authentication a colon
// ends the user name, so a key containing one would be split.
TEST(DatabentoClient, RefusesKeysThatCannotTravelInAHeader) {
  EXPECT_FALSE(dbn::Historical::create(""));
  EXPECT_FALSE(dbn::Historical::create("db-abc\r\nX-Evil: 1"));
  EXPECT_FALSE(dbn::Historical::create("db-a:b"));
  EXPECT_TRUE(dbn::Historical::create(KEY));
}

// The text comes from detail itself or from its message member. Otherwise the result is empty
// rather than an error.
TEST(DatabentoClient, ErrorBodyMessages) {
  EXPECT_EQ(dbn::error_message_from_body(R"({"detail":{"message":"m","case":"c"}})"), "m");
  EXPECT_EQ(dbn::error_message_from_body(R"({"detail":"plain"})"), "plain");
  EXPECT_EQ(dbn::error_message_from_body(R"({"other":1})"), "");
  EXPECT_EQ(dbn::error_message_from_body("not json"), "");
}

TEST(CandleJson, WriterAndReaders) {
  // Whole prices and volumes keep a ".0" while time is written as an integer.
  EXPECT_EQ(json::write(Candle{60, 4500.25, 4501, 4499.5, 4500, 12}),
            R"({"time":60,"open":4500.25,"high":4501.0,"low":4499.5,"close":4500.0,"volume":12.0})");
  // NaN and infinity are written as null, but the readers below refuse null for a price, so such a
  // candle does not survive a round trip.
  EXPECT_EQ(json::write(Candle{0, NAN, INFINITY, 1, 1, 1}),
            R"({"time":0,"open":null,"high":null,"low":1.0,"close":1.0,"volume":1.0})");
  struct Case {
    const char* text;
    std::optional<Candle> want;
    std::string error;
  } cases[] = {
      {R"({"time":60,"open":1,"high":2,"low":0.5,"close":1.5,"volume":3,"extra":[1,{"a":2}]})",
       Candle{60, 1, 2, 0.5, 1.5, 3}, ""},
      {R"({"volume":3,"close":1.5,"low":0.5,"high":2,"open":1,"time":-60})", Candle{-60, 1, 2, 0.5, 1.5, 3},
       ""},
      {R"([60,1,2,0.5,1.5,3])", Candle{60, 1, 2, 0.5, 1.5, 3}, ""},
      {R"({"time":60,"open":1,"high":2,"close":1.5,"volume":3})", std::nullopt, "missing field `low`"},
      {R"({"open":1})", std::nullopt, "missing field `time`"},
      {R"({"time":60,"time":61,"open":1,"high":2,"low":0.5,"close":1.5,"volume":3})", std::nullopt,
       "duplicate field `time`"},
      {R"({"time":60.5,"open":1,"high":2,"low":0.5,"close":1.5,"volume":3})", std::nullopt, "expected i64"},
      {R"({"time":6e1,"open":1,"high":2,"low":0.5,"close":1.5,"volume":3})", std::nullopt, "expected i64"},
      {R"({"time":9223372036854775808,"open":1,"high":2,"low":0.5,"close":1.5,"volume":3})", std::nullopt,
       "expected i64"},
      {R"({"time":60,"open":null,"high":2,"low":0.5,"close":1.5,"volume":3})", std::nullopt, "expected f64"},
      {R"([60,1,2,0.5,1.5])", std::nullopt, "invalid length 5, expected struct Candle with 6 elements"},
      {R"([60,1,2,0.5,1.5,null])", std::nullopt, "expected f64"},
      {R"("candle")", std::nullopt, "struct Candle"},
      {R"(42)", std::nullopt, "struct Candle"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text reader and the decoder for a parsed value must agree on each case. For the
    // duplicate-field case this means parsing has to keep both time members.
    auto from_text = databento::read_candle(c.text);
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed);
    auto from_value = databento::decode_candle(*parsed);
    for (auto* got : {&from_text, &from_value}) {
      if (c.want) {
        ASSERT_TRUE(*got) << got->error().message;
        // The first star follows the loop's pointer, the second opens the result.
        EXPECT_EQ(**got, *c.want);
      } else {
        ASSERT_FALSE(*got);
        EXPECT_NE(got->error().message.find(c.error), std::string::npos) << got->error().message;
      }
    }
  }
  // A list argument of candles reads each element the same way.
  auto list = json::read<std::vector<Candle>>(
      R"([[1,1,1,1,1,1],{"time":2,"open":1,"high":1,"low":1,"close":1,"volume":1}])");
  ASSERT_TRUE(list);
  // The two elements use different forms, an array and an object, within one list.
  EXPECT_EQ(list->size(), 2u);
}
