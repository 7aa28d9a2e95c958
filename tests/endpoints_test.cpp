/*
 * Checks that endpoints::base lets an environment variable replace a vendor's address only when it
 * points at the local machine, and otherwise returns the given default.
 */
#include "platform/endpoints/endpoints.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"

namespace {

TEST(Endpoints, LoopbackOverridesOnlyWithOneWarning) {
  std::vector<std::string> lines;
  ASSERT_TRUE(logging::start({.dir = {}, .to_stdout = false}));
  logging::set_webview_sink([&](std::string_view l, logging::Level) { lines.emplace_back(l); });
  struct Case {
    const char* value;
    std::string expect;
  };
  // The host is compared as a whole and without regard to case, so a loopback name used as a
  // prefix or as user info does not count, nor does 127.0.0.2. One trailing slash is dropped from
  // accepted values.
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
  // The warning names the variable but must not repeat its rejected value.
  EXPECT_EQ(lines[0].find("evil"), std::string::npos);
  logging::stop();
}

}  // namespace
