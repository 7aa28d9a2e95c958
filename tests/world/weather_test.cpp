#include "src/world/weather.hpp"

#include <gtest/gtest.h>

#include "platform/json/reader.hpp"
#include "tests/fakes/world_fakes.hpp"

namespace {

std::string feature(const std::string& id, const std::string& event, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","type":"Feature","properties":{"event":")" + event + "\"" + extra + "}}";
}
std::string collection(const std::vector<std::string>& features) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (std::size_t i = 0; i < features.size(); ++i) out += (i ? "," : "") + features[i];
  return out + "]}";
}

TEST(WeatherRules, Matching) {
  struct Case {
    const char* type;
    const char* instrument;  // nullptr: no rule
    const char* reason;
  };
  const Case cases[] = {
      {"Hard Freeze Warning", "NG", "wellhead freeze-offs cut gas supply"},
      {"Freeze Warning", "NG", "heating demand + freeze-offs"},
      {"Tropical Storm Warning", "CL", "Gulf energy disruption risk"},
      {"HURRICANE WARNING", "CL", "Gulf crude & refining at risk"},
      {"Storm Surge Watch", "CL", "Gulf energy disruption risk"},
      {"Extreme Cold Warning", "NG", "heating-demand spike"},
      {"Excessive Heat Warning", "NG", "power & cooling demand spike"},
      {"Blizzard Warning", "NG", "demand spike + logistics hit"},
      {"Red Flag Warning", "CL", "wildfire risk near refining"},
      {"Flood Warning", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const weather::Rule* r = weather::match(c.type);
    if (!c.instrument) {
      EXPECT_EQ(r, nullptr) << c.type;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.type;
    EXPECT_EQ(r->instrument, c.instrument) << c.type;
    EXPECT_EQ(r->reason, c.reason) << c.type;
  }
  EXPECT_EQ(weather::WEATHER_RULES.size(), 11u);
}

TEST(WeatherEvents, OnePerTypeAtMostEight) {
  std::vector<std::string> fs;
  fs.push_back(feature("f", "Flood Warning"));  // no rule, never counted as seen
  fs.push_back(feature("w1", "Winter Storm Warning"));
  fs.push_back(feature("w2", "Winter Storm Warning"));
  fs.push_back(feature("w3", "Winter Storm Watch"));
  fs.push_back(feature("w4", "Winter Storm Warning"));
  fs.push_back(feature("w5", "winter storm warning"));  // types compare as received
  fs.push_back(R"({"id":"n","properties":{}})");        // no event type
  auto resp = json::read<weather::AlertResp>(collection(fs));
  ASSERT_TRUE(resp) << resp.error().message;
  auto evs = weather::events_of(*resp);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].id, "wx-w1");
  EXPECT_EQ(evs[1].id, "wx-w3");
  EXPECT_EQ(evs[2].id, "wx-w5");

  fs.clear();
  for (int i = 0; i < 20; ++i)
    fs.push_back(feature("h" + std::to_string(i), "Hurricane Type " + std::to_string(i)));
  resp = json::read<weather::AlertResp>(collection(fs));
  evs = weather::events_of(*resp);
  ASSERT_EQ(evs.size(), 8u);
  EXPECT_EQ(evs[7].id, "wx-h7");
}

TEST(WeatherEvents, Fields) {
  auto r = json::read<weather::AlertResp>(
      R"({"features":[
        {"id":"https://alerts/1","properties":{"event":"Hurricane Warning","sent":"2024-09-01T08:30:00.75-05:00",
         "areaDesc":"  Cameron, LA ; Calcasieu, LA"}},
        {"id":"2","properties":{"event":"Tropical Storm Warning","areaDesc":";"}},
        {"id":"3","properties":{"event":"Freeze Warning","sent":"yesterday"}}]})");
  ASSERT_TRUE(r) << r.error().message;
  auto evs = weather::events_of(*r);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].id, "wx-https://alerts/1");
  EXPECT_EQ(evs[0].time, 1725197400);
  EXPECT_EQ(evs[0].quality, "hour");
  EXPECT_EQ(evs[0].title, "Hurricane Warning \xE2\x80\x94 Cameron, LA");
  EXPECT_EQ(evs[0].category, "weather");
  EXPECT_EQ(evs[0].source, "NWS");
  EXPECT_EQ(evs[0].instrument, "CL");
  EXPECT_EQ(evs[0].reason, "Gulf crude & refining at risk");
  EXPECT_FALSE(evs[0].url);
  EXPECT_FALSE(evs[0].summary);
  EXPECT_EQ(evs[1].title, "Tropical Storm Warning");
  EXPECT_EQ(evs[1].time, 0);
  EXPECT_EQ(evs[2].title, "Freeze Warning");
  EXPECT_EQ(evs[2].time, 0);
}

class WeatherFetch : public ::testing::Test {
 protected:
  void SetUp() override { srv.start(); }
  fakes::AlertsServer srv;
};

TEST_F(WeatherFetch, RequestAndFailures) {
  fakes::ScopedEnv e("TICKVANE_ENDPOINT_NWS_ALERTS", srv.base());
  srv.set({200, collection({feature("a", "Blizzard Warning")}), "application/geo+json"});
  auto ok = weather::fetch_weather_events();
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ(srv.accept(), "application/geo+json");
  EXPECT_EQ(srv.target(), "/alerts/active?status=actual&severity=Severe,Extreme");

  struct Case {
    fakes::Reply reply;
    const char* part;
  };
  const Case cases[] = {
      {{503, "busy", "text/plain"},
       "HTTP status server error (503 Service Unavailable) for url (http://127.0.0.1:"},
      {{200, R"({"type":"FeatureCollection"})"}, "missing field `features`"},
      {{200, R"({"features":[{"properties":{"event":"Blizzard"}}]})"}, "missing field `id`"},
      {{200, R"({"features":[{"id":"x"}]})"}, "missing field `properties`"},
      {{200, R"({"features":[{"id":"x","properties":{"event":5}}]})"}, "invalid type"},
      {{200, "<html>"}, "invalid JSON"},
  };
  for (const auto& c : cases) {
    srv.set(c.reply);
    auto r = weather::fetch_weather_events();
    ASSERT_FALSE(r) << c.part;
    EXPECT_NE(r.error().message.find(c.part), std::string::npos) << r.error().message;
  }
}

}  // namespace
