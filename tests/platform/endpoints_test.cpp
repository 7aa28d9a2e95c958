#include "platform/endpoints/endpoints.hpp"

#include <gtest/gtest.h>

#include "platform/http/http.hpp"
#include "platform/log/log.hpp"
#include "tests/fakes/key_catcher.hpp"

namespace {

TEST(Endpoints, LoopbackOverridesOnlyWithOneWarning) {
  std::vector<std::string> lines;
  ASSERT_TRUE(logging::start({.dir = {}, .to_stdout = false}));
  logging::set_webview_sink([&](std::string_view l, logging::Level) { lines.emplace_back(l); });
  struct Case {
    const char* value;
    std::string expect;
  };
  const Case cases[] = {
      {"http://127.0.0.1:40123", "http://127.0.0.1:40123"},
      {"http://127.0.0.1:40123/", "http://127.0.0.1:40123"},
      {"http://localhost:9/base/", "http://localhost:9/base"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"https://LOCALHOST:9", "https://LOCALHOST:9"},
      {"http://evil.example", "https://api.real.example"},
      {"http://127.0.0.1.evil.example", "https://api.real.example"},
      {"http://localhost@evil.example", "https://api.real.example"},
      {"http://127.0.0.2:1", "https://api.real.example"},
      {"file:///tmp/x", "https://api.real.example"},
      {"", "https://api.real.example"},
  };
  for (const Case& c : cases) {
    ::setenv("TICKVANE_ENDPOINT_TEST_VENDOR", c.value, 1);
    EXPECT_EQ(endpoints::base("TEST_VENDOR", "https://api.real.example"), c.expect) << c.value;
  }
  ::unsetenv("TICKVANE_ENDPOINT_TEST_VENDOR");
  EXPECT_EQ(endpoints::base("TEST_VENDOR", "https://api.real.example"), "https://api.real.example");
  ASSERT_EQ(lines.size(), 1u);  // one warning per name
  EXPECT_NE(lines[0].find("[WARN] ignoring TICKVANE_ENDPOINT_TEST_VENDOR"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("evil"), std::string::npos);
  logging::stop();
}

// Every vendor key goes to the base this returns; an override that reads as loopback to one parser and as
// another host to the client must fall back to the default, so the key reaches nobody else.
TEST(Endpoints, MisleadingOverridesNeverReachAnotherHost) {
  fakes::KeyCatcher elsewhere;
  fakes::KeyCatcher control;  // proves the catcher sees keys when a request does reach it
  const std::string fallback = "http://127.0.0.1:9";  // nothing listens there
  for (const std::string& value : fakes::misleading_urls(elsewhere.port())) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(endpoints::is_loopback_url(value));
    ::setenv("TICKVANE_ENDPOINT_MISLEAD", value.c_str(), 1);
    const std::string base = endpoints::base("MISLEAD", fallback);
    EXPECT_EQ(base, fallback);
    http::Request req;
    req.url = base + "/v2/aggs";
    req.headers.push_back({"Authorization", "Bearer vendor-key", true});
    req.timeout = std::chrono::seconds(5);
    (void)http::send(req);
  }
  ::unsetenv("TICKVANE_ENDPOINT_MISLEAD");
  EXPECT_EQ(elsewhere.requests(), 0);
  EXPECT_FALSE(elsewhere.saw("vendor-key"));

  http::Request req;
  req.url = "http://127.0.0.2:" + std::to_string(control.port()) + "/v2/aggs";
  req.headers.push_back({"Authorization", "Bearer vendor-key", true});
  ASSERT_TRUE(http::send(req));
  EXPECT_EQ(control.keys(), std::vector<std::string>{"Bearer vendor-key"});
}

}  // namespace
