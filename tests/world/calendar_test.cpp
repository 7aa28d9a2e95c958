/*
 * Runs the calendar loader against a local HTTP server and checks the rows, the request's agent
 * header and the error texts. Each test sets the server's reply and then loads, so a reply stays
 * in force until the next set. The last test goes through the registered command instead and
 * compares its answers with the loader's results.
 */
#include "src/world/calendar.hpp"

#include <gtest/gtest.h>

#include "src/core/lib.hpp"
#include "tests/fakes/world_fakes.hpp"

namespace {

using calendar::CalendarEvent;

// The environment entry is built in SetUp because it needs the address of a server that has
// already started. Members are destroyed in reverse order, so the entry goes before the server
// does.
class Calendar : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.start();
    env.emplace("TICKVANE_ENDPOINT_CALENDAR", srv.base());
  }
  fakes::CalendarServer srv;
  std::optional<fakes::ScopedEnv> env;
};

TEST_F(Calendar, RowsInFileOrder) {
  // The first three dates are one instant: 08:30 at -05:00 is 13:30 UTC, or 1709299800, and the
  // .900 fraction is cut off, not rounded up. A date that is empty, has no time of day or has no
  // zone gives time 0, and its row is kept.
  srv.set({200, R"([
    {"title":"CPI m/m","country":"USD","date":"2024-03-01T08:30:00-05:00","impact":"High","forecast":"0.3%",
     "previous":"0.2%","url":"https://x"},
    {"title":"Rate","country":"EUR","date":"2024-03-01T13:30:00Z","impact":"Medium","forecast":null},
    {"title":"Frac","country":"JPY","date":"2024-03-01T13:30:00.900+00:00","impact":"Low"},
    {"title":"Bank Holiday","country":"GBP","date":"","impact":"Holiday","forecast":"","previous":""},
    {"title":"Day only","country":"CAD","date":"2024-02-28","impact":"Low"},
    {"title":"No zone","country":"AUD","date":"2024-02-28T10:00:00","impact":"Low"}
  ])",
           "application/json"});
  auto r = calendar::load_calendar();
  ASSERT_TRUE(r) << r.error().message;
  // A null forecast and an absent one both become an empty string, and the input's url key is
  // ignored.
  const std::vector<CalendarEvent> want = {
      {1709299800, "USD", "CPI m/m", "High", "0.3%", "0.2%"},
      {1709299800, "EUR", "Rate", "Medium", "", ""},
      {1709299800, "JPY", "Frac", "Low", "", ""},
      {0, "GBP", "Bank Holiday", "Holiday", "", ""},
      {0, "CAD", "Day only", "Low", "", ""},
      {0, "AUD", "No zone", "Low", "", ""},
  };
  EXPECT_EQ(*r, want);
  EXPECT_EQ(srv.agent(), "tickvane/0.1 (desktop)");
  EXPECT_EQ(
      json::write(want[1]),
      R"({"time":1709299800,"currency":"EUR","title":"Rate","impact":"Medium","forecast":"","previous":""})");

  // An empty array is a success with no rows, not a failure.
  srv.set({200, "[]", "application/json"});
  auto empty = calendar::load_calendar();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(Calendar, Failures) {
  struct Case {
    fakes::Reply reply;
    const char* message;
  };
  const std::string url = srv.base() + "/ff_calendar_thisweek.json";
  // All of these arrive with status 200, so only the body is at fault: a number for a string, a
  // missing impact, a repeated key, an object in place of the array, and HTML. One bad row fails
  // the whole load.
  const Case cases[] = {
      {{200, R"([{"title":"a","country":"USD","date":"","impact":"High","forecast":0.3}])"},
       "error decoding response body"},
      {{200, R"([{"title":"a","country":"USD","date":""}])"}, "error decoding response body"},
      {{200, R"([{"title":"a","title":"b","country":"USD","date":"","impact":"x"}])"},
       "error decoding response body"},
      {{200, R"({"rows":[]})"}, "error decoding response body"},
      {{200, "<html>rate limited</html>"}, "error decoding response body"},
  };
  for (const auto& c : cases) {
    srv.set(c.reply);
    auto r = calendar::load_calendar();
    ASSERT_FALSE(r) << c.reply.body;
    EXPECT_EQ(r.error().message, c.message) << c.reply.body;
  }
  // An error status is reported with its code and URL; the reply's body does not appear in the
  // message.
  srv.set({429, "slow down", "text/plain"});
  auto limited = calendar::load_calendar();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message,
            "HTTP status client error (429 Too Many Requests) for url (" + url + ")");

  srv.stop();
  auto down = calendar::load_calendar();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "error sending request for url (" + url + ")");
}

// The page's command answers the rows as the page reads them, and a failure as its text.
TEST_F(Calendar, CommandAnswersTheRowsAndTheFailure) {
  // The command has to be registered before lib::call can find it by name.
  calendar::register_commands();
  srv.set({200, R"([{"title":"Rate","country":"EUR","date":"2024-03-01T13:30:00Z","impact":"Medium"}])",
           "application/json"});
  EXPECT_EQ(
      lib::call("load_calendar"),
      lib::Answer(R"([{"time":1709299800,"currency":"EUR","title":"Rate","impact":"Medium","forecast":"",)"
                  R"("previous":""}])"));
  srv.set({200, "{nope", "application/json"});
  auto bad = lib::call("load_calendar");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), calendar::load_calendar().error().message);
}

}  // namespace
