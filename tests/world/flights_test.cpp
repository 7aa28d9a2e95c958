#include "src/world/flights.hpp"

#include <gtest/gtest.h>

#include <set>

#include "src/core/lib.hpp"
#include "tests/fakes/world_fakes.hpp"

namespace {

using flights::Flight;

std::optional<Flight> ac(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return flights::parse_ac(*v);
}

TEST(FlightsParse, Aircraft) {
  auto g = ac(R"({"hex":"a1B2c3","lat":40.5,"lon":-73,"alt_baro":"ground","gs":10,"flight":"  DAL123 "})");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->on_ground);
  EXPECT_EQ(g->altitude, 0);
  EXPECT_DOUBLE_EQ(g->velocity, 5.14444);
  EXPECT_EQ(g->callsign, "DAL123");
  EXPECT_EQ(g->category, "airline");
  EXPECT_EQ(g->icao24, "a1B2c3");
  EXPECT_EQ(g->heading, 0);

  auto a = ac(R"({"lat":1,"lon":2,"alt_baro":35000,"gs":450,"track":271.5,"flight":"\u2003N123AB\u00a0"})");
  ASSERT_TRUE(a);
  EXPECT_DOUBLE_EQ(a->altitude, 10668);
  EXPECT_DOUBLE_EQ(a->velocity, 231.4998);
  EXPECT_EQ(a->heading, 271.5);
  EXPECT_EQ(a->callsign, "N123AB");  // Unicode blanks trimmed
  EXPECT_EQ(a->category, "other");
  EXPECT_EQ(a->icao24, "");
  EXPECT_FALSE(a->on_ground);

  struct Cat {
    const char* extra;
    const char* want;
  };
  const Cat cats[] = {
      {R"("flight":"AB12")", "other"},
      {R"("flight":"ABC1")", "airline"},
      {R"("category":"A5")", "airline"},
      {R"("category":"A4","flight":"N1")", "airline"},
      {R"("category":"A3")", "airline"},
      {R"("category":"A2","flight":"N1")", "other"},
      {R"("category":5,"flight":"UAL9")", "airline"},
      {R"("flight":"abc1")", "other"},
  };
  for (const auto& c : cats) {
    auto f = ac(std::string(R"({"lat":1,"lon":2,)") + c.extra + "}");
    ASSERT_TRUE(f) << c.extra;
    EXPECT_EQ(f->category, c.want) << c.extra;
  }
  auto odd = ac(R"({"lat":1,"lon":2,"alt_baro":"high","gs":"fast","track":null,"flight":7,"hex":9})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->altitude, 0);
  EXPECT_FALSE(odd->on_ground);
  EXPECT_EQ(odd->velocity, 0);
  EXPECT_EQ(odd->callsign, "");

  EXPECT_FALSE(ac(R"({"lat":"40.5","lon":2})"));
  EXPECT_FALSE(ac(R"({"lon":2})"));
  EXPECT_FALSE(ac(R"([1,2])"));
}

TEST(FlightsParse, Replies) {
  EXPECT_TRUE(flights::parse_reply(R"({"msg":"No error"})"));
  EXPECT_EQ(flights::parse_reply(R"({"msg":"No error"})")->size(), 0u);
  EXPECT_FALSE(flights::parse_reply(R"({"ac":null})"));
  EXPECT_FALSE(flights::parse_reply("<html>"));
  auto r = flights::parse_reply(R"({"ac":[{"lat":1,"lon":2},{"lat":"x","lon":1},7]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);
}

TEST(FlightsParse, PointUrls) {
  std::vector<std::string> urls;
  for (const auto& p : flights::ADSB_POINTS) urls.push_back(flights::point_url("B", p));
  ASSERT_EQ(urls.size(), 24u);
  EXPECT_EQ(urls[0], "B/point/39/-95/250");
  EXPECT_EQ(urls[7], "B/point/51.5/0/250");
  EXPECT_EQ(urls[19], "B/point/1.35/103.8/250");
  EXPECT_EQ(urls[21], "B/point/-33.9/151.2/250");
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    flights::detail::reset();
    flights::detail::set_clock([this] { return now; });
    a.start();
    b.start();
    env_a.emplace("TICKVANE_ENDPOINT_ADSB_PRIMARY", a.v2());
    env_b.emplace("TICKVANE_ENDPOINT_ADSB_SECONDARY", b.v2());
  }
  void TearDown() override { flights::detail::reset(); }
  static fakes::Reply aircraft(const std::string& list) {
    return {200, R"({"ac":[)" + list + "]}", "application/json"};
  }

  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  fakes::AdsbServer a, b;
  std::optional<fakes::ScopedEnv> env_a, env_b;
};

TEST_F(Fetch, MergesPointsAndPrefersTheFirstProvider) {
  a.set("39/-95",
        aircraft(R"({"hex":"x1","lat":1,"lon":1,"flight":"OLD1"},{"lat":5,"lon":5,"flight":"N1"})"));
  a.set("41/-75",
        aircraft(R"({"hex":"x1","lat":2,"lon":2,"flight":"NEW1"},{"lat":6,"lon":6,"flight":"N2"})"));
  a.set("41.9/-87.6", {500, "oops"});
  a.set("33.6/-84.4", {200, R"({"ac":null})"});
  b.set_default(aircraft(R"({"hex":"b","lat":1,"lon":1})"));
  auto r = flights::fetch_flights();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].icao24, "x1");
  EXPECT_EQ((*r)[0].callsign, "NEW1");  // later point wins
  EXPECT_EQ((*r)[1].callsign, "N1");    // id-less ones after, in order
  EXPECT_EQ((*r)[2].callsign, "N2");
  EXPECT_EQ(a.hits(), 24);
  EXPECT_EQ(b.hits(), 0);
  const auto points = a.points();
  std::set<std::string> asked(points.begin(), points.end());
  EXPECT_TRUE(asked.contains("1.35/103.8"));
  EXPECT_TRUE(asked.contains("-23.5/-46.6"));
}

TEST_F(Fetch, SecondProviderWhenTheFirstIsEmpty) {
  b.set("19.4/-99.1", aircraft(R"({"hex":"m","lat":19,"lon":-99})"));
  auto r = flights::fetch_flights();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].icao24, "m");
  EXPECT_EQ(a.hits(), 24);
  EXPECT_EQ(b.hits(), 24);
}

TEST_F(Fetch, ReuseWindowAndFallback) {
  a.set_default(aircraft(R"({"hex":"k","lat":1,"lon":1})"));
  ASSERT_TRUE(flights::fetch_flights());
  EXPECT_EQ(a.hits(), 24);
  now += std::chrono::milliseconds(19'999);
  ASSERT_TRUE(flights::fetch_flights());
  EXPECT_EQ(a.hits(), 24);  // reused, no request
  now += std::chrono::milliseconds(1);
  ASSERT_TRUE(flights::fetch_flights());
  EXPECT_EQ(a.hits(), 48);  // 20 s old: asked again

  // An hour later every provider fails: the old list answers.
  now += std::chrono::hours(1);
  a.set_default({503, ""});
  b.set_default({503, ""});
  auto r = flights::fetch_flights();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].icao24, "k");
}

TEST_F(Fetch, NothingAnywhere) {
  a.set_default({503, ""});
  auto r = flights::fetch_flights();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no aircraft from community ADS-B feeds");
}

TEST_F(Fetch, CapAtFiveThousand) {
  // 24 points × 260 distinct ids per point = 6,240 aircraft.
  for (const auto& p : flights::ADSB_POINTS) {
    std::string key = flights::point_url("", p).substr(7);
    key = key.substr(0, key.size() - 4);
    std::string per;
    for (int i = 0; i < 260; ++i)
      per +=
          std::string(i ? "," : "") + R"({"hex":")" + key + "-" + std::to_string(i) + R"(","lat":1,"lon":1})";
    a.set(key, aircraft(per));
  }
  auto r = flights::fetch_flights();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 5000u);
  now += std::chrono::seconds(1);
  EXPECT_EQ(flights::fetch_flights()->size(), 5000u);  // the cached list is the cut one
}

// The page's command answers what the fetch found, written as the page reads it.
TEST_F(Fetch, CommandAnswersTheFetchedList) {
  flights::register_commands();
  b.set("19.4/-99.1", aircraft(R"({"hex":"m","lat":19,"lon":-99})"));
  auto answer = lib::call("load_flights");
  ASSERT_TRUE(answer) << answer.error();
  auto direct = flights::fetch_flights();  // the same list, from the reuse window
  ASSERT_TRUE(direct);
  EXPECT_EQ(*answer, json::write(*direct));
  EXPECT_NE(answer->find(R"("icao24":"m")"), std::string::npos) << *answer;
}

}  // namespace
