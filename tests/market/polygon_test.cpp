/*
 * Checks how the Polygon client builds its URLs, decodes bars and words the outcome of its key
 * probe. The fixture sends the client to a loopback fake through environment variables, puts an
 * in-memory keychain store in place and freezes the clock, so date windows in the request URLs are
 * predictable. A fixture test queues canned answers, calls the client, then inspects the result
 * and the requests the fake recorded. The two URL tests use neither the fixture nor the network.
 */
#include "src/market/polygon.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/keychain/keychain.hpp"
#include "src/core/config.hpp"
#include "tests/fakes/polygon_fake.hpp"

using namespace std::chrono_literals;
using databento::Candle;

namespace {

constexpr const char* KEY = "pk_test_0123456789";
const databento::UtcTime NOW{std::chrono::seconds(1'700'100'000)};  // 2023-11-16 02:00 UTC

// A loopback port with nothing listening.
int closed_port() {
  // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads back
  // which one. The socket never listens and is closed before returning, so a later connect is
  // refused at once instead of hanging.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

class Polygon : public ::testing::Test {
 protected:
  fakes::PolygonFake fake{KEY};
  void SetUp() override {
    // An empty in-memory store keeps a key saved on the developer's machine out of the tests;
    // NoKey depends on this once it unsets the variable.
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    setenv("POLYGON_API_KEY", KEY, 1);
    setenv("TICKVANE_ENDPOINT_POLYGON", fake.base_url().c_str(), 1);
    databento::testing::set_utc_now([] { return NOW; });
  }
  void TearDown() override {
    databento::testing::set_utc_now(nullptr);
    // Runs after each fixture test, so the 1000 ms set by the time-out test does not carry over to
    // the next one.
    polygon::testing::set_probe_timeout(0ms);
    unsetenv("POLYGON_API_KEY");
    unsetenv("TICKVANE_ENDPOINT_POLYGON");
    config::detail::reset();
  }
};

}  // namespace

TEST(PolygonUrls, WindowsUseUtcDates) {
  // Without the override the URLs must start with the real API host; the fixture tests cover the
  // overridden one.
  unsetenv("TICKVANE_ENDPOINT_POLYGON");
  const std::int64_t t = 1'709'253'000;  // 2024-03-01 00:30 UTC
  // The history window starts seven days before the UTC date of t: 1 March 2024 minus 7 is 23
  // February, because 2024 has a 29 February. At half past midnight UTC, a local date west of
  // Greenwich would still be 29 February.
  EXPECT_EQ(polygon::aggs_url("AAPL", polygon::Shape::history, t),
            "https://api.polygon.io/v2/aggs/ticker/AAPL/range/1/minute/2024-02-23/2024-03-01"
            "?adjusted=true&sort=asc&limit=50000");
  // The latest shape goes back four days, to 26 February, and sorts newest first, so that limit=1
  // yields the newest bar in the window.
  EXPECT_EQ(polygon::aggs_url("AAPL", polygon::Shape::latest, t),
            "https://api.polygon.io/v2/aggs/ticker/AAPL/range/1/minute/2024-02-26/2024-03-01"
            "?adjusted=true&sort=desc&limit=1");
  EXPECT_EQ(polygon::utc_date(0), "1970-01-01");
  EXPECT_EQ(polygon::utc_date(951782400), "2000-02-29");
  // One second before the epoch belongs to the previous day. Division that truncates toward zero
  // would give day 0 and so 1970-01-01; the day number has to be rounded down.
  EXPECT_EQ(polygon::utc_date(-1), "1969-12-31");
}

// Characters that would end the segment or the request line are percent-encoded, while a colon
// stays plain for pairs such as C:EURUSD. Dots stay plain too, except when the whole ticker is "."
// or "..", which a URL parser would resolve as a step in the path.
TEST(PolygonUrls, TickerIsOnePathSegment) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"AAPL", "AAPL"},
      {"C:EURUSD", "C:EURUSD"},
      {"X:BTCUSD", "X:BTCUSD"},
      {"BRK.B", "BRK.B"},
      {"../../v1/keys?x=1#f", "..%2F..%2Fv1%2Fkeys%3Fx%3D1%23f"},
      {"50%", "50%25"},
      {"A B\r\nHost: evil", "A%20B%0D%0AHost:%20evil"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(polygon::path_segment(c.in), c.out) << c.in;
}

TEST_F(Polygon, FetchAggsReadsBarsInOrder) {
  fake.push({.body = R"({"ticker":"C:EURUSD","status":"OK","results":[
      {"v":10.5,"vw":1.1,"o":1.1,"c":1.2,"h":1.3,"l":1.0,"t":1700000040000,"n":3},
      {"o":2,"c":2,"h":2,"l":2,"t":999},
      {"o":3,"c":3,"h":3,"l":3,"t":1699999980123,"otc":true}]})"});
  auto bars = polygon::fetch_aggs("C:EURUSD", polygon::Shape::history);
  ASSERT_TRUE(bars) << bars.error().message;
  // Candle fields run time, open, high, low, close, volume, unlike the key order in the JSON.
  // Milliseconds are cut down to whole seconds: 1699999980123 becomes 1699999980 and 999 becomes
  // 0. A missing v gives volume 0, and bars keep the order of the answer even when their times go
  // backwards.
  std::vector<Candle> want = {
      {1'700'000'040, 1.1, 1.3, 1.0, 1.2, 10.5}, {0, 2, 2, 2, 2, 0}, {1'699'999'980, 3, 3, 3, 3, 0}};
  EXPECT_EQ(*bars, want);
  auto r = fake.requests().at(0);
  EXPECT_EQ(
      r.target,
      "/v2/aggs/ticker/C:EURUSD/range/1/minute/2023-11-09/2023-11-16?adjusted=true&sort=asc&limit=50000");
  EXPECT_EQ(r.authorization, std::string("Bearer ") + KEY);
  EXPECT_EQ(r.user_agent, "");

  fake.push({.body = R"({"results":[{"o":1,"c":1,"h":1,"l":1,"t":1}]})"});
  ASSERT_TRUE(polygon::fetch_aggs("AAPL", polygon::Shape::latest));
  EXPECT_EQ(fake.requests().at(1).target,
            "/v2/aggs/ticker/AAPL/range/1/minute/2023-11-12/2023-11-16?adjusted=true&sort=desc&limit=1");
}

TEST_F(Polygon, AnswerShapes) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::optional<size_t> bars;  // none: an error
    std::string error;
  } cases[] = {
      {"no results key", 200, R"({"status":"OK","resultsCount":0})", 0, ""},
      {"results null", 200, R"({"results":null})", 0, ""},
      {"results empty", 200, R"({"results":[]})", 0, ""},
      {"bar without v", 200, R"({"results":[{"o":1,"h":1,"l":1,"c":1,"t":60000}]})", 1, ""},
      {"bar without t", 200,
       R"({"results":[{"o":1,"h":1,"l":1,"c":1,"v":1},{"o":1,"h":1,"l":1,"c":1,"t":1}]})", std::nullopt,
       "error decoding response body"},
      {"fractional t", 200, R"({"results":[{"o":1,"h":1,"l":1,"c":1,"t":1.5}]})", std::nullopt,
       "error decoding response body"},
      {"quoted t", 200, R"({"results":[{"o":1,"h":1,"l":1,"c":1,"t":"1"}]})", std::nullopt,
       "error decoding response body"},
      {"t out of range", 200, R"({"results":[{"o":1,"h":1,"l":1,"c":1,"t":18446744073709551615}]})",
       std::nullopt, "error decoding response body"},
      {"duplicate key in a bar", 200, R"({"results":[{"o":1,"o":2,"h":1,"l":1,"c":1,"t":1}]})", std::nullopt,
       "error decoding response body"},
      {"duplicate results", 200, R"({"results":[],"results":[]})", std::nullopt,
       "error decoding response body"},
      {"one-letter keys only", 200, R"({"results":[{"open":5,"o":1,"h":1,"l":1,"c":1,"t":1,"vw":3}]})", 1,
       ""},
      {"not json", 200, "<html>", std::nullopt, "error decoding response body"},
      {"forbidden", 403,
       R"({"status":"NOT_AUTHORIZED","message":"Your plan doesn't include this data timeframe."})",
       std::nullopt, "HTTP status client error (403 Forbidden) for url (http://127.0.0.1:"},
      {"server error", 502, "", std::nullopt, "HTTP status server error (502 Bad Gateway)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.push({.status = c.status, .body = c.body});
    auto got = polygon::fetch_aggs("AAPL", polygon::Shape::history);
    if (c.bars) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->size(), *c.bars);
    } else {
      ASSERT_FALSE(got);
      // A substring match, because the full message contains the fake's port, which the table
      // cannot know.
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
      // Error text may reach the user or a log, so the API key must not appear in it.
      EXPECT_EQ(got.error().message.find(KEY), std::string::npos);
    }
  }
}

TEST_F(Polygon, TickerTextCannotLeaveTheAggregatesPath) {
  fake.push({.body = R"({"results":[]})"});
  ASSERT_TRUE(polygon::fetch_aggs("../../v1/reference?apiKey=x#", polygon::Shape::history));
  ASSERT_EQ(fake.request_count(), 1u);
  // The leading dots may stay plain because the slashes around them are encoded: "..%2F..%2Fv1" is
  // one segment, not three. The ? and # are encoded as well, so the ticker cannot start a query or
  // fragment.
  EXPECT_EQ(fake.requests()[0].target.rfind(
                "/v2/aggs/ticker/..%2F..%2Fv1%2Freference%3FapiKey%3Dx%23/range/1/minute/", 0),
            0u)
      << fake.requests()[0].target;
}

TEST_F(Polygon, NoKey) {
  unsetenv("POLYGON_API_KEY");
  auto got = polygon::fetch_aggs("AAPL", polygon::Shape::history);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "POLYGON_API_KEY not set");
  EXPECT_EQ(polygon::probe(), "No key set");
  // The missing key is noticed before anything is sent, by both the fetch and the probe.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(Polygon, ProbeSentences) {
  struct {
    int status;
    const char* sentence;
  } cases[] = {
      {200, "Connected \u2014 real stocks & FX"},
      {204, "Connected \u2014 real stocks & FX"},
      {401, "Rejected \u2014 check the Polygon key"},
      {403, "Rejected \u2014 check the Polygon key"},
      {429, "Rate-limited \u2014 free tier is 5/min, try again shortly"},
      {404, "Polygon returned HTTP 404"},
      {500, "Polygon returned HTTP 500"},
  };
  for (auto& c : cases) {
    fake.push({.status = c.status, .body = "{}"});
    EXPECT_EQ(polygon::probe(), c.sentence) << c.status;
  }
  EXPECT_EQ(fake.requests().at(0).target,
            "/v2/aggs/ticker/AAPL/range/1/day/2023-11-09/2023-11-16?adjusted=true&limit=1");
  EXPECT_EQ(fake.requests().at(0).authorization, std::string("Bearer ") + KEY);

  // A wrong key gets the vendor's 401.
  setenv("POLYGON_API_KEY", "wrong", 1);
  EXPECT_EQ(polygon::probe(), "Rejected \u2014 check the Polygon key");
}

TEST_F(Polygon, ProbeTellsATimeOutFromAnUnreachableHost) {
  polygon::testing::set_probe_timeout(1000ms);
  // The answer comes after 5 s but the probe gives up after 1 s, so the time-out is certain to
  // come first.
  fake.push({.status = 200, .body = "{}", .delay = 5s});
  EXPECT_EQ(polygon::probe(), "Timed out reaching Polygon");
  std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  // The endpoint is looked up again for each call, so the change takes effect on the very next
  // probe. A refused connection must be worded differently from a slow one.
  setenv("TICKVANE_ENDPOINT_POLYGON", dead.c_str(), 1);
  EXPECT_EQ(polygon::probe(), "Could not reach Polygon (network/offline)");
}
