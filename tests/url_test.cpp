/*
 * Checks that the URL code tells web addresses from other text, splits an address into normalised
 * parts and percent-encodes text in two styles.
 */
#include "platform/url/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Url, WebUrlCheck) {
  struct Case {
    const char* text;
    bool web;
  };
  // Port 65536 is refused because it is one above the largest 16-bit port, 65535.
  const Case cases[] = {
      {"http://localhost:8766", true},
      {"https://api.example.com/v1?x=1#f", true},
      {"HTTPS://Example.COM", true},
      {"http:example.com", true},  // special scheme without slashes still has a host
      {"  http://x  ", true},      // outer blanks are stripped
      {"http://[::1]:8080/", true},
      {"http://user:pw@host/", true},
      {"localhost:8766", false},  // scheme "localhost"
      {"127.0.0.1:8766", false},  // no scheme
      {"ftp://x", false},
      {"ws://x", false},
      {"mailto:a@b", false},
      {"http://", false},
      {"http:///", false},
      {"http://:80", false},
      {"http://a b/", false},
      {"http://x:65536", false},
      {"http://x:8a", false},
      {"http://[::1", false},
      {"", false},
      {"://x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url::is_web_url(c.text), c.web) << c.text;
}

TEST(Url, ParsedParts) {
  auto u = url::parse(" HTTP://Host.Example:8080/a/b?q=1#frag\n");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "host.example");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "q=1");
  auto v6 = url::parse("https://[::1]/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  // A port that is not written stays empty; the https default of 443 is not filled in.
  EXPECT_FALSE(v6->port);
  // Tabs and newlines are dropped even inside the scheme and host, not just at the ends.
  auto tabbed = url::parse("ht\ttp://ex\nample.com");
  ASSERT_TRUE(tabbed);
  EXPECT_EQ(tabbed->host, "example.com");
}

TEST(Url, Encoding) {
  EXPECT_EQ(url::encode_component("BRK.B a/b?&#+~"), "BRK.B%20a%2Fb%3F%26%23%2B~");
  // Form encoding differs from component encoding in writing a space as + instead of %20; a
  // literal + becomes %2B in both.
  EXPECT_EQ(url::form_encode({{"q", "a b&c"}, {"k", "x+y*"}}), "q=a+b%26c&k=x%2By*");
}

}  // namespace
