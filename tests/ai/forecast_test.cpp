/*
 * Runs the forecast client and its two commands against a fake Kronos server and compares the
 * request sent and the result or error text returned. Each test starts the fake, stores its
 * address in the configuration and only then calls the client, which reads the address from there.
 * Replies are scripted per route, so a table of cases can reuse one server. The configuration is
 * shared by the process, which is why the fixture resets it on both sides of a test.
 */
#include "src/ai/forecast.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "src/core/config.hpp"
#include "src/core/lib.hpp"
#include "tests/fakes/sidecar_fakes.hpp"

namespace {

using fakes::Reply;
using forecast::Candle;

class ForecastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::detail::reset();
    // Registration has to happen once for the process, while SetUp runs for each test.
    static std::once_flag once;
    std::call_once(once, [] { forecast::register_commands(); });
  }
  void TearDown() override { config::detail::reset(); }
};

// The inner block ends the server's life before the port is returned, so a later connection to
// that port is expected to be refused.
int dead_port() {
  int port;
  {
    fakes::ScriptedServer s;
    port = s.port();
  }
  return port;
}

TEST_F(ForecastTest, SendsBarsAndHorizonToTrimmedBase) {
  fakes::KronosFake kronos;
  // All the trailing slashes must go before the route is added; the path check below would catch a
  // leftover one.
  config::set_kronos_url(kronos.base() + "///");
  std::vector<Candle> bars = {{120, 10.5, 11, 10, 10.75, 3},
                              {60, 1, 2, 0.5, 1.5, 0}};  // unsorted: sent as is
  auto r = forecast::forecast(bars, 2);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 2u);
  // The fake continues from the last bar in the list, time 60 with close 1.5, and not from the
  // latest time. Horizon 2 therefore gives flat bars at 120 and 180.
  EXPECT_EQ((*r)[0], (Candle{120, 1.5, 1.5, 1.5, 1.5, 0}));
  EXPECT_EQ((*r)[1].time, 180);
  auto reqs = kronos.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/forecast");
  // Prices and volumes are written as floating point, so 11 becomes 11.0, while time and horizon
  // stay whole numbers.
  EXPECT_EQ(reqs[0].body,
            R"({"candles":[{"time":120,"open":10.5,"high":11.0,"low":10.0,"close":10.75,"volume":3.0},)"
            R"({"time":60,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":0.0}],"horizon":2})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_FALSE(reqs[0].has_header("authorization"));
}

TEST_F(ForecastTest, AnswerCases) {
  fakes::KronosFake kronos;
  config::set_kronos_url(kronos.base());
  const std::string url = kronos.base() + "/forecast";
  // Exactly one outcome applies to a case: when the answer is empty, the error text is what the
  // command must reject with.
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::string> answer;  // the command's JSON answer, or
    std::string error;                  // its rejection
  };
  // Unknown keys are dropped and the server's order is kept, even when times run backwards. One
  // bar without a volume rejects the whole reply, and a failing status is reported without the
  // detail from its body.
  const std::vector<Case> cases = {
      {"empty forecast", Reply{200, R"({"forecast":[]})"}, "[]", ""},
      {"out of order, extra keys",
       Reply{200,
             R"({"model":"k","forecast":[{"time":300,"open":1,"high":2,"low":0,"close":1,"volume":5,"x":1},)"
             R"({"time":240,"open":1,"high":1,"low":1,"close":1,"volume":0}]})"},
       R"([{"time":300,"open":1.0,"high":2.0,"low":0.0,"close":1.0,"volume":5.0},)"
       R"({"time":240,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":0.0}])",
       ""},
      {"volume missing", Reply{200, R"({"forecast":[{"time":1,"open":1,"high":1,"low":1,"close":1}]})"},
       std::nullopt, "error decoding response body"},
      {"no forecast", Reply{200, R"({"bars":[]})"}, std::nullopt, "error decoding response body"},
      {"not json", Reply{200, "Internal", "text/plain"}, std::nullopt, "error decoding response body"},
      {"status 500", Reply{500, R"({"detail":"cuda"})"}, std::nullopt,
       "HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
      {"status 422", Reply{422, R"({"detail":"x"})"}, std::nullopt,
       "HTTP status client error (422 Unprocessable Entity) for url (" + url + ")"},
  };
  for (const auto& c : cases) {
    // Replaces the reply of the previous case on the same route.
    kronos.on("POST", "/forecast", c.reply);
    auto r =
        lib::call("load_forecast",
                  R"({"candles":[{"time":60,"open":1,"high":1,"low":1,"close":1,"volume":1}],"horizon":2})");
    const lib::Answer want = c.answer ? lib::Answer(*c.answer) : lib::Answer(std::unexpected(c.error));
    EXPECT_EQ(r, want) << c.name;
  }
}

TEST_F(ForecastTest, EmptyBarsAreSentUnchanged) {
  fakes::KronosFake kronos;
  kronos.on("POST", "/forecast", Reply{200, R"({"forecast":[]})"});
  config::set_kronos_url(kronos.base() + "/");
  // Neither an empty list nor a zero horizon is answered locally; the request still goes out and
  // the server decides.
  EXPECT_EQ(lib::call("load_forecast", R"({"candles":[],"horizon":0})"), lib::Answer("[]"));
  ASSERT_EQ(kronos.requests().size(), 1u);
  EXPECT_EQ(kronos.requests()[0].body, R"({"candles":[],"horizon":0})");
}

TEST_F(ForecastTest, RefusedConnection) {
  const std::string base = "http://127.0.0.1:" + std::to_string(dead_port());
  config::set_kronos_url(base);
  auto r = forecast::forecast({}, 1);
  ASSERT_FALSE(r);
  // The message names the full address including the route, so it also shows which base was used.
  EXPECT_EQ(r.error().message, "error sending request for url (" + base + "/forecast)");
}

TEST_F(ForecastTest, ProbeSentences) {
  fakes::KronosFake kronos;
  config::set_kronos_url(kronos.base() + "//");
  // Ready needs a 200 with an object whose installed is the boolean true; the string "yes", a
  // missing key or an array means not installed. Text that is not JSON gets its own sentence. The
  // status is checked before the body, so a 500 that claims to be installed is still an error.
  const std::vector<std::pair<Reply, std::string>> cases = {
      {Reply{200, R"({"installed":true})"}, "Connected \u2014 Kronos ready"},
      {Reply{200, R"({"status":"ok","installed":false})"},
       "Sidecar up, but Kronos not installed (pip install)"},
      {Reply{200, R"({"installed":"yes"})"}, "Sidecar up, but Kronos not installed (pip install)"},
      {Reply{200, R"({"status":"ok"})"}, "Sidecar up, but Kronos not installed (pip install)"},
      {Reply{200, "[true]"}, "Sidecar up, but Kronos not installed (pip install)"},
      {Reply{200, "ok", "text/plain"}, "Sidecar responded oddly"},
      {Reply{500, R"({"installed":true})"}, "Sidecar returned HTTP 500"},
      {Reply{503, ""}, "Sidecar returned HTTP 503"},
      {Reply{404, ""}, "Sidecar returned HTTP 404"},
  };
  for (const auto& [reply, sentence] : cases) {
    kronos.on("GET", "/health", reply);
    EXPECT_EQ(forecast::probe(), sentence) << reply.body;
  }
  EXPECT_EQ(kronos.requests().back().path, "/health");
  // The 404 from the last case is still scripted, and the command wraps the sentence as a JSON
  // string.
  EXPECT_EQ(lib::call("probe_kronos"), lib::Answer(R"("Sidecar returned HTTP 404")"));

  config::set_kronos_url("http://127.0.0.1:" + std::to_string(dead_port()));
  EXPECT_EQ(forecast::probe(), "No Kronos sidecar (start agent/kronos_server.py)");
}

TEST_F(ForecastTest, ProbeStallTimesOut) {
  fakes::KronosFake kronos;
  // The body would count as ready if it arrived, so the timeout sentence can only come from the
  // missing answer.
  Reply stall{200, R"({"installed":true})"};
  stall.stall = true;
  kronos.on("GET", "/health", stall);
  config::set_kronos_url(kronos.base());
  EXPECT_EQ(forecast::probe(), "Timed out reaching the Kronos sidecar");
}

}  // namespace
