/*
 * Checks the symbol search from the rules for a single quote up to a full request against a
 * loopback fake. The rule tests call the pure functions directly: one accepts or drops a quote,
 * one trims the query, one turns a response body into hits. The fixture tests point the client at
 * the fake through an environment variable and check the query it sends, the hits it returns and
 * the wording of its failures.
 */
#include "src/market/symsearch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/json/writer.hpp"
#include "tests/fakes/symsearch_fake.hpp"

using symsearch::SymHit;

namespace {

class Symsearch : public ::testing::Test {
 protected:
  fakes::SymsearchFake fake;
  void SetUp() override { setenv("TICKVANE_ENDPOINT_SYMSEARCH", fake.base_url().c_str(), 1); }
  void TearDown() override { unsetenv("TICKVANE_ENDPOINT_SYMSEARCH"); }
};

// Lets the table write nullptr for an absent field, which stays distinct from a field that is
// present but empty.
std::optional<std::string> s(const char* v) {
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

TEST(SymsearchRules, AcceptQuote) {
  struct {
    const char* symbol;
    const char* type;
    const char* name;
    std::optional<SymHit> want;
  } cases[] = {
      {"aapl", "EQUITY", "Apple Inc.", SymHit{"AAPL", "Apple Inc.", "Stock"}},
      {"spy", "ETF", "SPDR S&P 500", SymHit{"SPY", "SPDR S&P 500", "ETF"}},
      {"MSFT", "EQUITY", nullptr, SymHit{"MSFT", "MSFT", "Stock"}},
      {"MSFT", "EQUITY", "", SymHit{"MSFT", "MSFT", "Stock"}},
      {"A", "EQUITY", "Agilent", SymHit{"A", "Agilent", "Stock"}},
      {"\xC4\xB1"
       "bm",
       "EQUITY", "dotless i", SymHit{"IBM", "dotless i", "Stock"}},
      {"\xEF\xAC\x81"
       "x",
       "EQUITY", "ligature", SymHit{"FIX", "ligature", "Stock"}},
      {"AAPL", "equity", "lower-case type", std::nullopt},
      {"AAPL", nullptr, "no type", std::nullopt},
      {"VFIAX", "MUTUALFUND", "fund", std::nullopt},
      {"GOOGLE", "EQUITY", "six letters", std::nullopt},
      {"BRK.B", "EQUITY", "dot", std::nullopt},
      {"BF-B", "EQUITY", "hyphen", std::nullopt},
      {"^GSPC", "INDEX", "caret", std::nullopt},
      {"^GSPC", "EQUITY", "caret", std::nullopt},
      {"7203.T", "EQUITY", "digits", std::nullopt},
      {"VOD.L", "EQUITY", "suffix", std::nullopt},
      {"", "EQUITY", "empty", std::nullopt},
      {"\xC3\xA9", "EQUITY", "accented", std::nullopt},
      {"\xC3\x9F\xC3\x9F\xC3\x9F", "EQUITY", "sharp s makes six", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(symsearch::accept_quote(c.symbol, s(c.type), s(c.name)), c.want) << c.name;
}

TEST(SymsearchRules, TrimsUnicodeWhiteSpace) {
  // No-break, ideographic and em spaces are trimmed at both ends along with ASCII ones, but the
  // space inside "aapl inc" stays.
  EXPECT_EQ(symsearch::trim_unicode(" \t\u00A0\u3000aapl inc\u2003\n"), "aapl inc");
  EXPECT_EQ(symsearch::trim_unicode("\u2028\u205F"), "");
  // Trimming must work on whole characters: the two bytes of an accented letter are left
  // untouched.
  EXPECT_EQ(symsearch::trim_unicode("\xC3\xA9"), "\xC3\xA9");
}

TEST(SymsearchRules, AnswerShapes) {
  // No value in want means the body must be refused. A quote that breaks the symbol or type rules
  // is merely dropped, but one without a symbol, or with a field of the wrong JSON type, fails the
  // whole answer. A missing quotes key gives no hits, while a null one is an error. Repeated hits
  // are kept, repeated keys are refused.
  struct {
    const char* body;
    std::optional<std::vector<SymHit>> want;
  } cases[] = {
      {R"({"count":0})", std::vector<SymHit>{}},
      {R"({"quotes":[{"symbol":"aapl","quoteType":"EQUITY","longname":"Apple Inc.","shortname":"Apple","x":[1]}]})",
       std::vector<SymHit>{{"AAPL", "Apple Inc.", "Stock"}}},
      // An empty long name still hides the short name.
      {R"({"quotes":[{"symbol":"T","quoteType":"EQUITY","longname":"","shortname":"AT&T"}]})",
       std::vector<SymHit>{{"T", "T", "Stock"}}},
      {R"({"quotes":[{"symbol":"T","quoteType":"EQUITY","longname":null,"shortname":"AT&T"}]})",
       std::vector<SymHit>{{"T", "AT&T", "Stock"}}},
      {R"({"quotes":[{"symbol":"QQQ","quoteType":"ETF"},{"symbol":"BRK.B","quoteType":"EQUITY"},
                     {"symbol":"ES=F","quoteType":"FUTURE"},{"symbol":"spy","quoteType":"ETF","shortname":"SPDR"}]})",
       std::vector<SymHit>{{"QQQ", "QQQ", "ETF"}, {"SPY", "SPDR", "ETF"}}},
      {R"({"quotes":[{"symbol":"A","quoteType":"EQUITY"},{"symbol":"A","quoteType":"EQUITY"}]})",
       std::vector<SymHit>{{"A", "A", "Stock"}, {"A", "A", "Stock"}}},
      {R"({"quotes":null})", std::nullopt},
      {R"({"quotes":{"symbol":"A"}})", std::nullopt},
      {R"({"quotes":[],"quotes":[]})", std::nullopt},
      {R"({"quotes":[{"quoteType":"EQUITY"},{"symbol":"A","quoteType":"EQUITY"}]})", std::nullopt},
      {R"({"quotes":[{"symbol":"A","symbol":"B","quoteType":"EQUITY"}]})", std::nullopt},
      {R"({"quotes":[{"symbol":5,"quoteType":"EQUITY"}]})", std::nullopt},
      {R"({"quotes":[{"symbol":"A","quoteType":7}]})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (auto& c : cases) {
    auto got = symsearch::hits_from_body(c.body);
    if (c.want) {
      ASSERT_TRUE(got) << c.body << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.body;
    } else {
      EXPECT_FALSE(got) << c.body;
    }
  }
}

TEST_F(Symsearch, SendsTheQueryAndAnswersHits) {
  fake.push({.body = R"({"quotes":[{"symbol":"aapl","quoteType":"EQUITY","longname":"Apple Inc."},
                                   {"symbol":"AAPL.MX","quoteType":"EQUITY"}]})"});
  // The outer blanks go and the inner ones stay. The & and # must be encoded in the URL: a raw &
  // would end the parameter and leave the server with just "apple ".
  auto hits = symsearch::search_symbols("  apple & co#1 ");
  ASSERT_TRUE(hits) << hits.error().message;
  // AAPL.MX is dropped for its dot, leaving one hit.
  EXPECT_EQ(*hits, (std::vector<SymHit>{{"AAPL", "Apple Inc.", "Stock"}}));
  auto r = fake.requests().at(0);
  EXPECT_EQ(r.q, "apple & co#1");
  // The fixed parameters are checked from the first one after the query, so the exact encoding of
  // the search text is not pinned here; r.q above covers its meaning.
  EXPECT_EQ(r.target.substr(r.target.find("&quotesCount")),
            "&quotesCount=12&newsCount=0&listsCount=0&enableFuzzyQuery=false");
  EXPECT_EQ(r.target.rfind("/v1/finance/search?q=", 0), 0u);
  EXPECT_EQ(r.user_agent, "Mozilla/5.0 (tickvane)");
  // Pins the key names and their order in the JSON form of a hit.
  EXPECT_EQ(json::write(*hits), R"([{"symbol":"AAPL","name":"Apple Inc.","kind":"Stock"}])");
}

TEST_F(Symsearch, BlankQueryMakesNoRequest) {
  // The ideographic space counts as blank too, so nothing is left after trimming. The result is a
  // successful empty list, not an error.
  auto hits = symsearch::search_symbols(" \t\u3000 ");
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Symsearch, Failures) {
  fake.push({.status = 429, .body = "Too Many Requests"});
  auto limited = symsearch::search_symbols("a");
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().message.find("HTTP status client error (429 Too Many Requests)"),
            std::string::npos);
  fake.push({.body = R"({"quotes":[{"quoteType":"EQUITY"}]})"});
  auto missing = symsearch::search_symbols("a");
  ASSERT_FALSE(missing);
  // The decoding error names the missing field, so the prefix alone is not enough.
  EXPECT_EQ(missing.error().message, "error decoding response body: missing field `symbol`");
  // Port 1 on loopback is expected to have no listener, so the connection itself fails and there
  // is no HTTP status to report.
  setenv("TICKVANE_ENDPOINT_SYMSEARCH", "http://127.0.0.1:1", 1);
  auto down = symsearch::search_symbols("a");
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().message.find("error sending request for url"), std::string::npos);
}
