#include "src/ai/agents.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "src/core/config.hpp"
#include "src/core/lib.hpp"
#include "tests/fakes/ai_log_capture.hpp"
#include "tests/fakes/chat_fake.hpp"
#include "tests/fakes/sidecar_fakes.hpp"

namespace {

using fakes::ChatFake;
using fakes::Reply;

constexpr const char* KEY = "sk-agents-test-key-42";
constexpr const char* WARN_PREFIX = "agent sidecar failed (";

class AgentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::detail::reset();
    unsetenv("TICKVANE_AGENT_URL");
    unsetenv("TICKVANE_LLM_KEY");
    static std::once_flag once;
    std::call_once(once, [] { agents::register_commands(); });
  }
  void TearDown() override {
    unsetenv("TICKVANE_AGENT_URL");
    unsetenv("TICKVANE_LLM_KEY");
    config::detail::reset();
  }
};

int dead_port() {
  int port;
  {
    fakes::ScriptedServer s;
    port = s.port();
  }
  return port;
}

// ---- texts ----

TEST_F(AgentsTest, PromptsHaveTheirExactLengths) {
  // Byte lengths of the UTF-8 texts (em dashes count three bytes each).
  const std::vector<std::pair<std::string_view, size_t>> prompts = {
      {agents::ANALYST_ROLES[0].prompt, 278},
      {agents::ANALYST_ROLES[1].prompt, 204},
      {agents::ANALYST_ROLES[2].prompt, 217},
      {agents::ANALYST_ROLES[3].prompt, 214},
      {agents::BULL_PROMPT, 182},
      {agents::BEAR_PROMPT, 198},
      {agents::TRADER_PROMPT, 275},
      {agents::RISK_PROMPT, 171},
  };
  for (const auto& [text, len] : prompts) EXPECT_EQ(text.size(), len) << text;
  EXPECT_EQ(agents::ANALYST_ROLES[0].name, "Fundamentals Analyst");
  EXPECT_EQ(agents::ANALYST_ROLES[1].name, "Sentiment Analyst");
  EXPECT_EQ(agents::ANALYST_ROLES[2].name, "News / Macro Analyst");
  EXPECT_EQ(agents::ANALYST_ROLES[3].name, "Technical Analyst");
  EXPECT_NE(agents::TRADER_PROMPT.find("Decide \xE2\x80\x94 do not"), std::string_view::npos);
}

TEST_F(AgentsTest, BriefAndTrim) {
  EXPECT_EQ(agents::brief("x"), "x\n\nKeep it to 3-4 sentences.");
  EXPECT_EQ(agents::brief(""), "\n\nKeep it to 3-4 sentences.");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b \n", "a b"},
      {"\n\n\t\r\n", ""},
      {"", ""},
      {"\u00a0\u3000text\u2003\u2029", "text"},  // no-break, ideographic, em space, paragraph separator
      {"\u200bzero-width stays\u200b", "\u200bzero-width stays\u200b"},
      {"caf\u00e9 ", "caf\u00e9"},
      {" \u2014dash\u2014 ", "\u2014dash\u2014"},
      {"inner\n\nkept", "inner\n\nkept"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agents::trim(in), out) << in;
}

// ---- run_analysis ----

struct Desk {
  ChatFake fake;
  Desk() {
    config::set_llm(fake.chat_url(), "hermes3");
    const char* answers[] = {"  fund says up \n", "\n\nsentiment mixed", "news: OPEC cut  ",
                             "\t tech: breakout"};
    for (int i = 0; i < 4; ++i)
      fake.answer(std::string(agents::ANALYST_ROLES[i].prompt), ChatFake::content(answers[i]));
    fake.answer(std::string(agents::BULL_PROMPT), ChatFake::content("\nbull case\n"));
    fake.answer(std::string(agents::BEAR_PROMPT), ChatFake::content(" bear case "));
    fake.answer(std::string(agents::TRADER_PROMPT), ChatFake::content("LONG, medium\n"));
    fake.answer(std::string(agents::RISK_PROMPT), ChatFake::content("  approved; stop 1%  "));
  }
};

TEST_F(AgentsTest, AnalysisMakesEightCallsInOrderWithExactTexts) {
  Desk desk;
  auto r = agents::run_analysis(" CL.v.0 Crude ", "WTI 78.2 +1.1%");
  ASSERT_TRUE(r) << r.error().message;

  const std::string keep = "\n\nKeep it to 3-4 sentences.";
  const std::string analyst_user =
      "Contract:  CL.v.0 Crude \n\nDesk context:\nWTI 78.2 +1.1%\n\nGive your read." + keep;
  const std::string reports =
      "[Fundamentals Analyst]\nfund says up\n\n[Sentiment Analyst]\nsentiment mixed\n\n"
      "[News / Macro Analyst]\nnews: OPEC cut\n\n[Technical Analyst]\ntech: breakout";
  const std::string base = "Contract:  CL.v.0 Crude \n\nAnalyst reports:\n" + reports;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {std::string(agents::ANALYST_ROLES[0].prompt), analyst_user},
      {std::string(agents::ANALYST_ROLES[1].prompt), analyst_user},
      {std::string(agents::ANALYST_ROLES[2].prompt), analyst_user},
      {std::string(agents::ANALYST_ROLES[3].prompt), analyst_user},
      {std::string(agents::BULL_PROMPT), base + keep},
      {std::string(agents::BEAR_PROMPT), base + keep},
      {std::string(agents::TRADER_PROMPT),
       base + "\n\nBull case:\nbull case\n\nBear case:\nbear case" + keep},
      {std::string(agents::RISK_PROMPT), "Contract:  CL.v.0 Crude \n\nProposed trade:\nLONG, medium" + keep},
  };
  auto reqs = desk.fake.chats();
  ASSERT_EQ(reqs.size(), expected.size());
  for (size_t i = 0; i < reqs.size(); ++i) {
    auto turns = fakes::turns_of(reqs[i]);
    ASSERT_EQ(turns.size(), 2u) << i;
    EXPECT_EQ(turns[0].role, "system");
    EXPECT_EQ(turns[0].content, expected[i].first) << "call " << i;
    EXPECT_EQ(turns[1].role, "user");
    EXPECT_EQ(turns[1].content, expected[i].second) << "call " << i;
    EXPECT_NE(reqs[i].body.find(R"("temperature":0.4)"), std::string::npos);
  }

  EXPECT_EQ(json::write(*r),
            R"({"contract":" CL.v.0 Crude ","analysts":[)"
            R"({"role":"Fundamentals Analyst","text":"fund says up"},)"
            R"({"role":"Sentiment Analyst","text":"sentiment mixed"},)"
            R"({"role":"News / Macro Analyst","text":"news: OPEC cut"},)"
            R"({"role":"Technical Analyst","text":"tech: breakout"}],)"
            R"("bull":"bull case","bear":"bear case","decision":"LONG, medium","risk":"approved; stop 1%"})");
}

TEST_F(AgentsTest, EmptyContextAndWhitespaceOnlyAnswer) {
  Desk desk;
  desk.fake.answer(std::string(agents::ANALYST_ROLES[1].prompt), ChatFake::content(" \n\t "));
  auto r = agents::run_analysis("ES", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->analysts[1].text, "");
  auto reqs = desk.fake.chats();
  ASSERT_EQ(reqs.size(), 8u);
  EXPECT_EQ(fakes::turns_of(reqs[0])[1].content,
            "Contract: ES\n\nDesk context:\n\n\nGive your read.\n\nKeep it to 3-4 sentences.");
  const std::string bull_user = fakes::turns_of(reqs[4])[1].content;
  EXPECT_NE(bull_user.find(
                "[Fundamentals Analyst]\nfund says up\n\n[Sentiment Analyst]\n\n\n[News / Macro Analyst]"),
            std::string::npos)
      << bull_user;
}

TEST_F(AgentsTest, FirstFailureEndsTheAnalysis) {
  Desk desk;
  desk.fake.answer(std::string(agents::ANALYST_ROLES[1].prompt), Reply{500, R"({"error":"overloaded"})"});
  auto r = agents::run_analysis("ES", "ctx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "HTTP status server error (500 Internal Server Error) for url (" + desk.fake.chat_url() + ")");
  EXPECT_EQ(desk.fake.chats().size(), 2u);

  Desk late;
  late.fake.answer(std::string(agents::RISK_PROMPT), Reply{200, R"({"choices":[]})"});
  auto r2 = lib::call("run_analysis", R"({"contract":"ES","context":"ctx"})");
  EXPECT_EQ(r2, lib::Answer(std::unexpected("empty LLM response")));
  EXPECT_EQ(late.fake.chats().size(), 8u);
}

TEST_F(AgentsTest, AiOffSendsNothing) {
  Desk desk;
  fakes::AgentSidecarFake sidecar;
  setenv("TICKVANE_AGENT_URL", sidecar.base().c_str(), 1);
  config::set_ai_enabled(false);
  EXPECT_EQ(lib::call("run_analysis", R"({"contract":"ES","context":""})"),
            lib::Answer(std::unexpected("Local AI is off")));
  EXPECT_EQ(lib::call("agent_chat", R"({"messages":[{"role":"user","content":"hi"}]})"),
            lib::Answer(std::unexpected("Local AI is off")));
  EXPECT_EQ(desk.fake.count(), 0u);
  EXPECT_EQ(sidecar.count(), 0u);
}

// ---- agent_chat ----

TEST_F(AgentsTest, SidecarOutcomes) {
  fakes::LogCapture log;
  ChatFake model;
  model.answer_default(ChatFake::content("\nfrom the model\n"));
  config::set_llm(model.chat_url(), "");
  fakes::AgentSidecarFake sidecar;
  const std::string down = "http://127.0.0.1:" + std::to_string(dead_port());

  struct Case {
    std::string name;
    std::optional<std::string> env;  // TICKVANE_AGENT_URL; nullopt = unset
    std::optional<Reply> sidecar_reply;
    std::string answer;
    std::string warning;  // "" = no warning line
    bool model_asked;
  };
  const std::string sidecar_url = sidecar.base() + "/chat";
  std::vector<Case> cases = {
      {"unset", std::nullopt, std::nullopt, "\nfrom the model\n", "", true},
      {"empty", "", std::nullopt, "\nfrom the model\n", "", true},
      {"reply", sidecar.base(), Reply{200, R"({"reply":"  desk reply \n","extra":1})"}, "  desk reply \n", "",
       false},
      {"empty reply, slashes", sidecar.base() + "///", Reply{200, R"({"reply":""})"}, "", "", false},
      {"no reply key", sidecar.base(), Reply{200, R"({"text":"hi"})"}, "\nfrom the model\n",
       "agent sidecar failed (agent sidecar returned no reply); using the model directly", true},
      {"reply not a string", sidecar.base(), Reply{200, R"({"reply":42})"}, "\nfrom the model\n",
       "agent sidecar failed (agent sidecar returned no reply); using the model directly", true},
      {"not json", sidecar.base(), Reply{200, "oops", "text/plain"}, "\nfrom the model\n",
       "agent sidecar failed (error decoding response body); using the model directly", true},
      {"status 500", sidecar.base(), Reply{500, R"({"reply":"ignored"})"}, "\nfrom the model\n",
       "agent sidecar failed (HTTP status server error (500 Internal Server Error) for url (" + sidecar_url +
           ")); using the model directly",
       true},
      {"down", down + "/", std::nullopt, "\nfrom the model\n",
       "agent sidecar failed (error sending request for url (" + down + "/chat)); using the model directly",
       true},
      {"not valid UTF-8", "http://127.0.0.1:1/\xff\xfe", std::nullopt, "\nfrom the model\n", "", true},
      {"not a web URL", "ftp://127.0.0.1:" + down.substr(down.rfind(':') + 1), std::nullopt,
       "\nfrom the model\n",
       "agent sidecar failed (agent sidecar URL is not an http or https URL); using the model directly",
       true},
      {"credentials stay out of the log", "http://desk:hunter2@127.0.0.1:" + down.substr(down.rfind(':') + 1),
       std::nullopt, "\nfrom the model\n", "", true},
  };
  for (const auto& c : cases) {
    if (c.env)
      setenv("TICKVANE_AGENT_URL", c.env->c_str(), 1);
    else
      unsetenv("TICKVANE_AGENT_URL");
    if (c.sidecar_reply) sidecar.on("POST", "/chat", *c.sidecar_reply);
    log.clear();
    const size_t model_before = model.chats().size();
    const size_t sidecar_before = sidecar.requests_to("/chat").size();

    auto r = agents::agent_chat({{"user", "hi"}});
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.answer) << c.name;
    EXPECT_EQ(model.chats().size() - model_before, c.model_asked ? 1u : 0u) << c.name;
    if (c.sidecar_reply) {
      EXPECT_EQ(sidecar.requests_to("/chat").size() - sidecar_before, 1u) << c.name;
    }

    auto lines = log.sync();
    std::vector<std::string> warnings;
    for (const auto& l : lines)
      if (l.find(WARN_PREFIX) != std::string::npos) warnings.push_back(l);
    if (c.name == "credentials stay out of the log") {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].find("hunter2"), std::string::npos) << warnings[0];
      EXPECT_NE(
          warnings[0].find(
              "][app_lib][WARN] agent sidecar failed (error sending request for url (http://127.0.0.1:"),
          std::string::npos)
          << warnings[0];
    } else if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      EXPECT_TRUE(warnings[0].ends_with("][app_lib][WARN] " + c.warning)) << warnings[0];
    }
  }
}

TEST_F(AgentsTest, SidecarRequestShapeAndNoKeyToSidecar) {
  ChatFake model;
  config::set_llm(model.chat_url(), "");
  setenv("TICKVANE_LLM_KEY", KEY, 1);
  fakes::AgentSidecarFake sidecar;
  setenv("TICKVANE_AGENT_URL", (sidecar.base() + "/").c_str(), 1);
  std::vector<llm::ChatMessage> conv = {
      {"user", "What's \"ES\" doing?"}, {"assistant", "up"}, {"analyst", "x"}};
  auto r = lib::call(
      "agent_chat", R"({"messages":[{"role":"user","content":"What's \"ES\" doing?"},)"
                    R"({"role":"assistant","content":"up","extra":true},{"role":"analyst","content":"x"}]})");
  EXPECT_EQ(r, lib::Answer(R"("sidecar says hi")"));
  auto reqs = sidecar.requests_to("/chat");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"messages":[{"content":"What's \"ES\" doing?","role":"user"},)"
                          R"({"content":"up","role":"assistant"},{"content":"x","role":"analyst"}]})");
  EXPECT_FALSE(reqs[0].has_header("authorization"));

  // The sidecar fails: the loopback model gets the same conversation, with the key.
  sidecar.on("POST", "/chat", Reply{503, ""});
  auto r2 = agents::agent_chat(conv);
  ASSERT_TRUE(r2);
  ASSERT_EQ(model.chats().size(), 1u);
  EXPECT_EQ(model.chats()[0].header("authorization"), std::string("Bearer ") + KEY);
  EXPECT_EQ(
      model.chats()[0].body,
      R"({"messages":[{"content":"What's \"ES\" doing?","role":"user"},{"content":"up","role":"assistant"},)"
      R"({"content":"x","role":"analyst"}],"model":"hermes3","stream":false,"temperature":0.5})");
}

TEST_F(AgentsTest, ModelFailureAfterSidecarFailureRejects) {
  ChatFake model;
  model.answer_default(Reply{200, R"({"choices":[]})"});
  config::set_llm(model.chat_url(), "");
  setenv("TICKVANE_AGENT_URL", ("http://127.0.0.1:" + std::to_string(dead_port())).c_str(), 1);
  auto r = agents::agent_chat({{"user", "hi"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "empty LLM response");
  EXPECT_EQ(lib::call("agent_chat", R"({"messages":[{"role":"user"}]})"),
            lib::Answer(std::unexpected(
                "invalid args `messages` for command `agent_chat`: missing field `content`")));
}

}  // namespace
