#include "src/world/relevance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/json/writer.hpp"
#include "platform/keychain/keychain.hpp"
#include "src/core/config.hpp"
#include "src/world/events.hpp"
#include "tests/fakes/key_catcher.hpp"
#include "tests/fakes/world_fakes.hpp"

namespace {

TEST(RelevancePrompt, ExactText) {
  EXPECT_EQ(relevance::RELEVANCE_PROMPT.size(), 499u);
  EXPECT_TRUE(relevance::RELEVANCE_PROMPT.starts_with("You are a futures-market analyst. For each numbered"));
  EXPECT_TRUE(relevance::RELEVANCE_PROMPT.ends_with(
      R"(no prose: [{"i": <int>, "relevant": <bool>, "instrument": "CL|GC|ES|ZN|macro|none", "reason": "<max 8 words>"}].)"));
  EXPECT_NE(relevance::RELEVANCE_PROMPT.find(
                "(the Fed, rates, risk-on/off, the US dollar). Be strict: local utility "
                "notices, opinion pieces, sports, and trivial stories are NOT relevant; "
                "only genuinely price-moving events count. Respond with ONLY"),
            std::string_view::npos);
}

TEST(RelevanceTerms, Tables) {
  EXPECT_EQ(events::STRONG_TERMS.size(), 34u);
  EXPECT_EQ(events::BROAD_TERMS.size(), 72u);
  EXPECT_EQ(events::BROAD_TERMS[30], "powell");
  int both = 0;
  for (auto s : events::STRONG_TERMS)
    for (auto b : events::BROAD_TERMS) both += s == b;
  EXPECT_EQ(both, 28);
  for (const auto* list : {&events::STRONG_TERMS, &events::BROAD_TERMS})
    for (std::size_t i = 0; i < list->size(); ++i)
      for (std::size_t j = i + 1; j < list->size(); ++j) EXPECT_NE((*list)[i], (*list)[j]);
}

TEST(RelevanceExtract, Cuts) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Sure! [{\"i\":0}] Hope it helps.", "[{\"i\":0}]"},
      {"[[1],[2]] and [3]", "[[1],[2]] and [3]"},
      {"no array", "no array"},
      {"[ open only", "[ open only"},
      {"] before [", "] before ["},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(relevance::extract_array(c.in), c.out) << c.in;
}

TEST(RelevanceVerdicts, Reading) {
  auto ok =
      relevance::read_verdicts(R"(Here: [{"i":0,"relevant":true,"instrument":"CL","reason":"OPEC cut","x":1},
    {"i":1,"relevant":false,"instrument":null}] done)");
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].instrument, "CL");
  EXPECT_EQ((*ok)[0].reason, "OPEC cut");
  EXPECT_FALSE((*ok)[1].instrument);
  EXPECT_TRUE(relevance::read_verdicts("[]"));

  const char* bad[] = {R"([{"relevant":true}])",
                       R"([{"i":0}])",
                       R"([{"i":-1,"relevant":true}])",
                       R"([{"i":1.5,"relevant":true}])",
                       R"([{"i":0,"relevant":"true"}])",
                       "",
                       "[ no close",
                       R"({"i":0,"relevant":true})"};
  for (const char* b : bad) EXPECT_FALSE(relevance::read_verdicts(b)) << b;
  auto missing = relevance::read_verdicts(R"([{"relevant":true}])");
  EXPECT_NE(missing.error().message.find("missing field `i`"), std::string::npos);
}

class Judge : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    chat.start();
    config::set_llm(chat.url(), "test-model");
  }
  void TearDown() override {
    ::unsetenv("TICKVANE_LLM_KEY");
    config::detail::reset();
  }
  fakes::ChatServer chat;
};

TEST_F(Judge, ExactRequest) {
  chat.script({fakes::ChatServer::content(R"([{"i":1,"relevant":true}])")});
  auto v = relevance::judge({"Oil up", "Fed \"holds\""});
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_EQ(chat.bodies().size(), 1u);
  EXPECT_EQ(chat.bodies()[0],
            R"({"messages":[{"content":)" + json::quote(relevance::RELEVANCE_PROMPT) +
                R"(,"role":"system"},{"content":"0. Oil up\n1. Fed \"holds\"","role":"user"}],)"
                R"("model":"test-model","stream":false,"temperature":0.1})");
  // The prompt goes out byte for byte.
  EXPECT_NE(chat.bodies()[0].find(R"(no prose: [{\"i\": <int>, \"relevant\": <bool>)"), std::string::npos);
}

TEST_F(Judge, Failures) {
  struct Case {
    std::vector<fakes::Reply> script;
    const char* message_part;
  };
  const Case cases[] = {
      {{{500, "{}", "application/json"}}, "HTTP status server error (500 Internal Server Error)"},
      {{{200, "not json", "text/plain"}}, "invalid JSON"},
      {{fakes::ChatServer::content("I cannot help with that.")}, "invalid JSON"},
      {{fakes::ChatServer::content(R"([{"relevant":true}])")}, "missing field `i`"},
      {{{200, R"({"choices":[]})", "application/json"}}, "invalid JSON"},
  };
  for (const auto& c : cases) {
    chat.script(c.script);
    auto v = relevance::judge({"x"});
    ASSERT_FALSE(v) << c.message_part;
    EXPECT_NE(v.error().message.find(c.message_part), std::string::npos) << v.error().message;
  }
  config::set_ai_enabled(false);
  const auto before = chat.bodies().size();
  auto off = relevance::judge({"x"});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message, "local AI is off");
  EXPECT_EQ(chat.bodies().size(), before);  // nothing sent
}

TEST_F(Judge, KeyOnlyToAllowedHosts) {
  ::setenv("TICKVANE_LLM_KEY", "sk-test", 1);
  chat.script({fakes::ChatServer::content("[]")});
  ASSERT_TRUE(relevance::judge({"x"}));
  EXPECT_EQ(chat.auth().back(), "Bearer sk-test");  // loopback server

  // A host the key rule does not trust (127.0.0.2 is loopback to the system, not to the rule) gets no key.
  fakes::ChatServer other("127.0.0.2");
  other.script({fakes::ChatServer::content("[]")});
  other.start();
  config::set_llm(other.url(), "");
  ASSERT_TRUE(relevance::judge({"x"}));
  ASSERT_EQ(other.auth().size(), 1u);
  EXPECT_EQ(other.auth()[0], "");
}

TEST_F(Judge, KeyNeverGoesToAHostTheClientReadsDifferently) {
  ::setenv("TICKVANE_LLM_KEY", "sk-test", 1);
  fakes::KeyCatcher elsewhere;
  for (const std::string& url : fakes::misleading_urls(elsewhere.port(), "/v1/chat/completions")) {
    config::set_llm(url, "m");
    (void)relevance::judge({"x"});
  }
  EXPECT_FALSE(elsewhere.saw("sk-test"));
}

TEST_F(Judge, ErrorTextsNameTheUrlWithoutItsPassword) {
  chat.script({{500, "{}", "application/json"}});
  std::string creds = chat.url();
  creds.insert(creds.find("//") + 2, "judge:hunter2@");
  config::set_llm(creds, "m");
  auto v = relevance::judge({"x"});
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message.find("HTTP status server error (500 Internal Server Error)"),
            std::string::npos);
  EXPECT_EQ(v.error().message.find("hunter2"), std::string::npos) << v.error().message;
  EXPECT_EQ(v.error().message.find("judge:"), std::string::npos) << v.error().message;

  config::set_llm("http://judge:hunter2@127.0.0.1:9/v1/chat/completions", "m");  // nothing listens
  auto down = relevance::judge({"x"});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "error sending request for url (http://127.0.0.1:9/v1/chat/completions)");
}

}  // namespace
