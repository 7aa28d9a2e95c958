/*
 * Drives the URL helpers with sample inputs and expected results. Two parsing styles are covered:
 * url::parse tidies its input, stripping outer blanks and dropping inner tabs and newlines, while
 * url::parse_for_transfer refuses text that would need such tidying. The remaining tests cover
 * percent and form encoding, removal of userinfo from free text, and encoding under a single-byte
 * locale.
 */
#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/fakes/temp_dir.hpp"

namespace {

TEST(Url, WebUrlCheck) {
  struct Case {
    const char* text;
    bool web;
  };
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
  // The leading blank and trailing newline go, scheme and host are lowered, and the query comes
  // back without its question mark.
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
  // An https URL without a port yields an empty port, not a filled-in 443.
  EXPECT_FALSE(v6->port);
  auto tabbed = url::parse("ht\ttp://ex\nample.com");
  ASSERT_TRUE(tabbed);
  EXPECT_EQ(tabbed->host, "example.com");
}

TEST(Url, Encoding) {
  // A space is %20 here but a plus in form encoding, so a literal plus must become %2B in the form
  // output to stay distinct.
  EXPECT_EQ(url::encode_component("BRK.B a/b?&#+~"), "BRK.B%20a%2Fb%3F%26%23%2B~");
  EXPECT_EQ(url::form_encode({{"q", "a b&c"}, {"k", "x+y*"}}), "q=a+b%26c&k=x%2By*");
}

// What a host check sees must be what the transfer will reach, or nothing at all.
TEST(Url, TransferReading) {
  struct Case {
    std::string text;
    const char* host;  // nullptr: refused
    // -1 means the parsed port is empty; the comparison below maps the optional to the same value.
    int port = -1;
    bool userinfo = false;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8767/v1/chat/completions", "127.0.0.1", 8767},
      {"HTTPS://LocalHost/x", "localhost"},
      {"http://[::1]:9/", "::1", 9},
      {"http://[0:0:0:0:0:0:0:1]:9/", "::1", 9},
      {"http://%31%32%37.0.0.1:9/", "127.0.0.1", 9},  // both decode the host alike
      {"http://u:p@api.example.com/", "api.example.com", -1, true},
      {"http://localhost@evil.example/", "evil.example", -1, true},
      {"http://localhost.:9/", "localhost.", 9},
      {"http://127.0.0.1\\@evil.example/", nullptr},  // one parser ends the host at the backslash
      {"http://127.0.0.1\\x", nullptr},
      {"http://[::1%25lo]:9/", nullptr},  // a zone id
      {"http://127.1/", nullptr},         // expanded to 127.0.0.1 by one parser only
      {"http://2130706433/", nullptr},
      {"http://127.0.0.1 @evil.example/", nullptr},
      {"http://127.0.0.1\t.evil/", nullptr},
      {" http://127.0.0.1/", nullptr},
      {"http:127.0.0.1/", nullptr},
      {"http://", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto u = url::parse_for_transfer(c.text);
    if (!c.host) {
      EXPECT_FALSE(u) << c.text << " read as " << (u ? u->host : "");
      continue;
    }
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port ? int{*u->port} : -1, c.port) << c.text;
    EXPECT_EQ(u->userinfo, c.userinfo) << c.text;
  }
}

TEST(Url, RedactUserinfo) {
  // In the third case userinfo runs to the last @ before the path, so a:b@c is dropped and h.io
  // stays; the URL nested in the query is cleaned too. The @ in /p@th lies past the host and is
  // kept.
  const std::pair<std::string, std::string> cases[] = {
      {"error sending request for url (http://u:p@127.0.0.1:9/chat)",
       "error sending request for url (http://127.0.0.1:9/chat)"},
      {"http://user@host", "http://host"},
      {"https://a:b@c@h.io/x?y=http://q:r@z", "https://h.io/x?y=http://z"},
      {"http://u:p\\@h/", "http://h/"},
      {"no url here", "no url here"},
      {"http://host/p@th", "http://host/p@th"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url::redact_userinfo(in), out) << in;
}

// A single-byte locale calls 0xE9 a letter; the encoders must not.
TEST(Url, EncodingIgnoresTheLocale) {
  fakes::TempDir dir;
  const std::string name = "en_US.ISO-8859-1";
  const std::string cmd =
      "localedef -i en_US -f ISO-8859-1 '" + (dir.path() / name).string() + "' >/dev/null 2>&1";
  // The locale is built on the spot, so the test does not depend on which ones are installed;
  // where localedef fails, it is skipped.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef could not build a Latin-1 locale here";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // glibc looks in LOCPATH while loading a locale, so the variable is needed only around this
  // call.
  const char* set = std::setlocale(LC_ALL, name.c_str());
  ::unsetenv("LOCPATH");
  if (!set) GTEST_SKIP() << "the Latin-1 locale did not load";
  // Results are gathered first and checked only after the C locale is back, since a failing ASSERT
  // returns at once and would leave Latin-1 active for later tests in the process.
  const bool letter = std::isalnum(0xE9);
  const std::string form = url::form_encode({{"q", "caf\xE9"}});
  const std::string component = url::encode_component("caf\xE9");
  const bool scheme = url::parse("h\xE9ttp://x/").has_value();
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(letter) << "the locale under test calls 0xE9 a letter";
  EXPECT_EQ(form, "q=caf%E9");
  EXPECT_EQ(component, "caf%E9");
  EXPECT_FALSE(scheme);
}

}  // namespace
