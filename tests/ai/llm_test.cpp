/*
 * Exercises the chat client against loopback servers and checks what goes over the wire, what
 * comes back as an answer or an error text, and above all which requests carry the API key. A
 * typical test points the configuration at a fake's URL, calls the client, then reads the requests
 * the fake recorded. The key and the configuration are shared by the whole process, so the fixture
 * resets them around each test and a test must set the URL before it calls the client. The rules
 * that depend on a URL alone are checked directly, without a server.
 */
#include "src/ai/llm.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/keychain/keychain.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"
#include "tests/fakes/ai_log_capture.hpp"
#include "tests/fakes/chat_fake.hpp"
#include "tests/fakes/key_catcher.hpp"

namespace {

using fakes::ChatFake;
using fakes::Reply;

// Searched for as a substring in captured traffic and log lines, so it must be text that would not
// turn up there by itself.
constexpr const char* KEY = "sk-test-0123456789abcdef";

class LlmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::detail::reset();
    // A value inherited from the shell that runs the tests would change results: with a key set,
    // the test that expects no Authorization header fails.
    unsetenv("TICKVANE_LLM_KEY");
    unsetenv("TICKVANE_LLM_MODEL");
    // SetUp runs before each test, but the flag limits registration to once per process; later
    // tests use the commands the first one registered.
    static std::once_flag once;
    std::call_once(once, [] { llm::register_commands(); });
  }
  void TearDown() override {
    unsetenv("TICKVANE_LLM_KEY");
    config::detail::reset();
  }
  // The default model matters little: the tests that compare whole request bodies pass their own.
  void point_at(const std::string& url, const std::string& model = "hermes3") { config::set_llm(url, model); }
  // The final 1 makes setenv overwrite, which the test that first sets a blank key relies on.
  static void with_key_set() { setenv("TICKVANE_LLM_KEY", KEY, 1); }
};

// A port on loopback where nothing listens.
int dead_port() {
  int port;
  {
    // The inner scope matters: the server must be destroyed before the return, so the caller gets
    // a port that was bound a moment ago and now refuses connections.
    fakes::ScriptedServer s;
    port = s.port();
  }
  return port;
}

// ---- key rule ----

TEST_F(LlmTest, KeyRuleTable) {
  struct Case {
    std::string url;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:8767/v1/chat/completions", true},
      {"http://127.0.0.1/anything?x=1", true},
      {"http://localhost:11434/v1/chat/completions", true},
      {"https://localhost:1/x", true},
      {"http://LOCALHOST:8080/v1", true},
      {"http://[::1]:1234/v1/chat/completions", true},
      {"http://[0:0:0:0:0:0:0:1]:8080/v1/chat/completions", true},
      {"http://127.0.0.2:8767/v1/chat/completions", false},
      {"http://localhost.evil.com/v1", false},
      {"https://eu.api.openai.com/v1/chat/completions", true},
      {"https://a.b.openrouter.ai/api/v1/chat/completions", true},
      {"https://API.OPENAI.COM/v1/chat/completions", true},
      {"https://evilapi.openai.com/v1/chat/completions", false},
      {"https://api.openai.com.evil.com/v1/chat/completions", false},
      {"https://xopenrouter.ai/v1", false},
      {"https://api.openai.com@evil.com/v1/chat/completions", false},
      {"https://user:pw@api.openai.com/v1/chat/completions", true},
      {"http://api.openai.com/v1/chat/completions", false},  // never over plain http to a provider
      {"https://example.com/v1/chat/completions", false},
      {"not a url", false},
      {"", false},
      {"http://", false},
      {"localhost:8080/v1", false},
  };
  // Runs over the client's own table, so a host added there gets the same six checks: itself, with
  // port 443 and as a subdomain it is allowed; with a glued prefix, with a foreign suffix or over
  // plain http it is not.
  for (std::string_view row : llm::KEY_HOSTS) {
    cases.push_back({"https://" + std::string(row) + "/v1/chat/completions", true});
    cases.push_back({"https://" + std::string(row) + ":443/v1/chat/completions", true});
    cases.push_back({"https://sub." + std::string(row) + "/v1", true});
    cases.push_back({"https://x" + std::string(row) + "/v1", false});
    cases.push_back({"https://" + std::string(row) + ".example.net/v1", false});
    cases.push_back({"http://" + std::string(row) + "/v1", false});
  }
  for (const auto& c : cases) EXPECT_EQ(llm::key_allowed(c.url), c.allowed) << c.url;
}

// The key rule reads the host the way the transfer does: a URL that a naive parser sees as loopback but the
// client sends elsewhere gets no key, and the request, when made, carries none.
TEST_F(LlmTest, KeyNeverGoesToAHostTheClientReadsDifferently) {
  // Its port goes into each misleading URL, so what the client sends to the other address lands
  // here and can be searched for the key.
  fakes::KeyCatcher elsewhere;
  with_key_set();
  for (const std::string& url : fakes::misleading_urls(elsewhere.port(), "/v1/chat/completions")) {
    EXPECT_FALSE(llm::key_allowed(url)) << url;
    // Both calls are made because chat and the model probe build their requests separately. Their
    // results are dropped: success and failure are equally fine, and what reaches the catcher
    // decides.
    point_at(url);
    (void)llm::chat("s", "u");
    (void)llm::probe_llm();
  }
  EXPECT_FALSE(elsewhere.saw(KEY));
  // Without this the check above could pass simply because no request arrived.
  EXPECT_GT(elsewhere.requests(), 0) << "the misleading URLs do reach the other address";

  ChatFake home;  // the same key still goes to a loopback server named in upper case
  std::string upper = home.chat_url();
  upper.replace(0, std::string("http://127.0.0.1").size(), "HTTP://LOCALHOST");
  point_at(upper);
  ASSERT_TRUE(llm::chat("s", "u"));
  EXPECT_EQ(home.chats().at(0).header("authorization"), std::string("Bearer ") + KEY);
}

TEST_F(LlmTest, WithKeyAttachesSensitiveBearerOnlyWhenAllowedAndConfigured) {
  // The same req goes into each call. If with_key added the header to its argument instead of to
  // the request it returns, the empty checks at the end would fail.
  http::Request req;
  req.url = "https://api.groq.com/openai/v1/chat/completions";
  EXPECT_TRUE(llm::with_key(req).headers.empty()) << "no key configured";

  setenv("TICKVANE_LLM_KEY", "   ", 1);
  EXPECT_TRUE(llm::with_key(req).headers.empty()) << "blank key counts as none";

  with_key_set();
  auto out = llm::with_key(req);
  ASSERT_EQ(out.headers.size(), 1u);
  EXPECT_EQ(out.headers[0].name, "Authorization");
  EXPECT_EQ(out.headers[0].value, std::string("Bearer ") + KEY);
  EXPECT_TRUE(out.headers[0].sensitive);

  req.url = "https://api.groq.com.attacker.io/v1/chat/completions";
  EXPECT_TRUE(llm::with_key(req).headers.empty());
  // A URL that cannot be parsed gives back the request without a key; it is not an error at this
  // point.
  req.url = "::not a url::";
  EXPECT_TRUE(llm::with_key(req).headers.empty());
}

TEST_F(LlmTest, AnOversizedReplyFailsClearly) {
  ChatFake fake;
  point_at(fake.chat_url());
  // 9 << 20 is 9437184 bytes, so the content alone passes the limit of 8388608 (8 << 20) before
  // the JSON around it is counted.
  fake.answer_default(ChatFake::content(std::string(9u << 20, 'a')));
  auto r = llm::chat("s", "u");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "answer larger than 8388608 bytes for url (" + fake.chat_url() + ")");
}

TEST_F(LlmTest, ModelsUrlRule) {
  EXPECT_EQ(llm::models_url("http://localhost:8767/v1/chat/completions"), "http://localhost:8767/v1/models");
  EXPECT_EQ(llm::models_url("https://api.x.ai/v1/chat/completions?x=1"), "https://api.x.ai/v1/models?x=1");
  // The replacement works on text and covers both occurrences, not just the end of the path. A URL
  // without /chat/completions comes back unchanged, which is why a custom endpoint is probed at
  // its own address.
  EXPECT_EQ(llm::models_url("http://h/a/chat/completions/b/chat/completions"), "http://h/a/models/b/models");
  EXPECT_EQ(llm::models_url("http://h/v1/completions"), "http://h/v1/completions");
  EXPECT_EQ(llm::models_url(""), "");
}

// ---- chat ----

TEST_F(LlmTest, ChatSendsExactBodyAndNoAuthorizationWithoutKey) {
  ChatFake fake;
  point_at(fake.chat_url(), "qwen2.5:7b");
  auto r = llm::chat("You are \"terse\".", "Line one\nline two \u00e9");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "ok");
  auto reqs = fake.chats();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // Compared byte for byte: object keys in alphabetical order, the quote and the newline escaped,
  // and the accented letter sent as plain UTF-8. That letter sits in an ordinary literal between
  // the raw ones, since a raw string would keep the backslash sequence as typed.
  EXPECT_EQ(reqs[0].body, R"({"messages":[{"content":"You are \"terse\".","role":"system"},)"
                          R"({"content":"Line one\nline two )"
                          "\u00e9"
                          R"(","role":"user"}],"model":"qwen2.5:7b","stream":false,"temperature":0.4})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_FALSE(reqs[0].has_header("authorization"));
}

TEST_F(LlmTest, ChatSendsKeyToLoopback) {
  ChatFake fake;
  point_at(fake.chat_url());
  with_key_set();
  ASSERT_TRUE(llm::chat("s", "u"));
  auto reqs = fake.chats();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("authorization"), std::string("Bearer ") + KEY);
}

// The page's key goes with requests to the server it was entered for and not to the next one chosen.
TEST_F(LlmTest, PageKeyStaysWithTheServerItWasEnteredFor) {
  ChatFake first;
  ChatFake next;
  // An in-memory store replaces the machine's own keychain, and has to be in place before the key
  // is set.
  keychain::set_store(std::make_shared<keychain::MemoryStore>());
  point_at(first.chat_url());
  // The key is tied to the server configured at this moment, so point_at must come first.
  config::set_llm_key(KEY);
  ASSERT_TRUE(llm::chat("s", "u"));
  (void)llm::list_models();
  // Both servers are on loopback, where the key rule alone would allow the key. A missing header
  // therefore shows the tie to the first server, and that a different port is enough to count as
  // another one.
  point_at(next.chat_url());
  ASSERT_TRUE(llm::chat("s", "u"));
  (void)llm::list_models();
  ASSERT_EQ(first.chats().size(), 1u);
  EXPECT_EQ(first.chats()[0].header("authorization"), std::string("Bearer ") + KEY);
  ASSERT_EQ(next.chats().size(), 1u);
  EXPECT_FALSE(next.chats()[0].has_header("authorization"));
  for (const auto& r : next.requests_to(ChatFake::kModelsPath)) EXPECT_FALSE(r.has_header("authorization"));
}

TEST_F(LlmTest, KeyDoesNotFollowRedirectToAnotherOrigin) {
  ChatFake elsewhere;
  ChatFake first;
  // 307 makes the client repeat the same method and body, so the second fake records a chat
  // request too.
  Reply moved{307, ""};
  moved.location = elsewhere.chat_url();
  first.answer_default(moved);
  point_at(first.chat_url());
  with_key_set();
  (void)llm::chat("s", "u");
  ASSERT_EQ(first.chats().size(), 1u);
  EXPECT_TRUE(first.chats()[0].has_header("authorization"));
  ASSERT_EQ(elsewhere.chats().size(), 1u) << "the redirect was followed";
  // The target is loopback and would be allowed a key if it were configured directly; the header
  // is dropped because the port, and so the origin, differs.
  EXPECT_FALSE(elsewhere.chats()[0].has_header("authorization"));
}

TEST_F(LlmTest, ReplyCases) {
  ChatFake fake;
  point_at(fake.chat_url());
  const std::string url = fake.chat_url();
  struct Case {
    std::string name;
    Reply reply;
    // Holds the expected text on success; nullopt means the call must fail with the message in
    // error. An empty string is a real answer, so it could not mark failure.
    std::optional<std::string> answer;
    std::string error;
  };
  // An empty choices list decodes but offers nothing, so it has its own message, while a missing
  // list, null content and non-JSON all fail in decoding. With two choices the first wins, and its
  // surrounding whitespace is kept. For a failing status the message gives the status and URL, not
  // the server's body.
  std::vector<Case> cases = {
      {"empty choices", Reply{200, R"({"choices":[]})"}, std::nullopt, "empty LLM response"},
      {"null content", Reply{200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})"},
       std::nullopt, "error decoding response body"},
      {"missing choices", Reply{200, R"({"id":"x"})"}, std::nullopt, "error decoding response body"},
      {"not json", Reply{200, "<html>busy</html>", "text/html"}, std::nullopt,
       "error decoding response body"},
      {"two choices",
       Reply{200, R"({"choices":[{"message":{"content":"  first \n"}},{"message":{"content":"second"}}]})"},
       "  first \n", ""},
      {"empty content is an answer", Reply{200, R"({"choices":[{"message":{"content":""}}]})"}, "", ""},
      {"500", Reply{500, R"({"error":"boom"})"}, std::nullopt,
       "HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
      {"401", Reply{401, R"({"error":"bad key"})"}, std::nullopt,
       "HTTP status client error (401 Unauthorized) for url (" + url + ")"},
  };
  for (const auto& c : cases) {
    fake.answer_default(c.reply);
    auto r = llm::chat("s", "u");
    if (c.answer) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, *c.answer) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
}

TEST_F(LlmTest, RefusedConnectionGivesSendError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(dead_port()) + "/v1/chat/completions";
  point_at(url);
  auto r = llm::chat("s", "u");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "error sending request for url (" + url + ")");
  auto c = llm::complete({{"user", "hi"}});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "error sending request for url (" + url + ")");
}

TEST_F(LlmTest, CompleteForwardsTheConversationAsItStands) {
  ChatFake fake;
  point_at(fake.chat_url(), "m");
  fake.answer_default(ChatFake::content("\n\nreply\n"));
  std::vector<llm::ChatMessage> conv = {{"user", "hi"}, {"assistant", "hello"}, {"tool", "x"}};
  auto r = llm::complete(conv);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "\n\nreply\n");
  auto empty = llm::complete({});
  ASSERT_TRUE(empty);
  auto reqs = fake.chats();
  ASSERT_EQ(reqs.size(), 2u);
  // Nothing is added or checked: no system message, and the tool role passes through. The
  // temperature is 0.5 here, where chat sends 0.4. An empty conversation is still sent.
  EXPECT_EQ(reqs[0].body,
            R"({"messages":[{"content":"hi","role":"user"},{"content":"hello","role":"assistant"},)"
            R"({"content":"x","role":"tool"}],"model":"m","stream":false,"temperature":0.5})");
  EXPECT_EQ(reqs[1].body, R"({"messages":[],"model":"m","stream":false,"temperature":0.5})");
}

// ---- probe_llm and list_models ----

TEST_F(LlmTest, ModelListCases) {
  ChatFake fake;
  point_at(fake.chat_url());
  struct Case {
    Reply reply;
    bool probe;
    std::vector<std::string> ids;
  };
  // Entries whose id is missing or not a string are skipped, so the first row yields a and c out
  // of four. The probe is true just in the rows that yield ids, and a 404 yields none although its
  // body is a valid list.
  std::vector<Case> cases = {
      {Reply{200, R"({"data":[{"id":"a"},{"name":"b"},{"id":7},{"id":"c"}]})"}, true, {"a", "c"}},
      {Reply{200, R"({"object":"list","data":[{"id":"only"}]})"}, true, {"only"}},
      {Reply{200, R"({"data":[]})"}, false, {}},
      {Reply{200, R"({"object":"list"})"}, false, {}},
      {Reply{200, R"({"data":{"id":"a"}})"}, false, {}},
      {Reply{200, "not json", "text/plain"}, false, {}},
      {Reply{404, R"({"data":[{"id":"a"}]})"}, false, {}},
      {Reply{500, ""}, false, {}},
  };
  for (const auto& c : cases) {
    fake.models(c.reply);
    EXPECT_EQ(llm::probe_llm(), c.probe) << c.reply.body;
    EXPECT_EQ(llm::list_models(), c.ids) << c.reply.body;
  }
  auto reqs = fake.requests_to(ChatFake::kModelsPath);
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
}

TEST_F(LlmTest, ModelListSendsKeyUnderTheRuleAndProbesOtherUrlsUnchanged) {
  ChatFake fake;
  // The path has no /chat/completions to replace, so the GET goes to the configured URL itself.
  fake.on("GET", "/custom/endpoint", Reply{200, R"({"data":[{"id":"z"}]})"});
  point_at(fake.base() + "/custom/endpoint");
  with_key_set();
  EXPECT_TRUE(llm::probe_llm());
  EXPECT_EQ(llm::list_models(), std::vector<std::string>{"z"});
  auto reqs = fake.requests_to("/custom/endpoint");
  // One request from the probe and one from the list: neither reuses the other's answer.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("authorization"), std::string("Bearer ") + KEY);
}

// A refused connection becomes false or an empty list, so callers have no error to handle.
TEST_F(LlmTest, ProbesNeverFailWhenNothingListens) {
  point_at("http://127.0.0.1:" + std::to_string(dead_port()) + "/v1/chat/completions");
  EXPECT_FALSE(llm::probe_llm());
  EXPECT_TRUE(llm::list_models().empty());
}

TEST_F(LlmTest, CommandsAnswerThroughTheRegistryAlsoWithAiOff) {
  ChatFake fake;
  fake.models(Reply{200, R"({"data":[{"id":"a"},{"id":"b"}]})"});
  point_at(fake.chat_url());
  config::set_ai_enabled(false);
  EXPECT_EQ(lib::call("probe_llm"), lib::Answer("true"));
  EXPECT_EQ(lib::call("list_models"), lib::Answer(R"(["a","b"])"));
  // Changing the reply changes both answers, which shows that the commands ask the server each
  // time even with AI off.
  fake.models(Reply{404, ""});
  EXPECT_EQ(lib::call("probe_llm"), lib::Answer("false"));
  EXPECT_EQ(lib::call("list_models"), lib::Answer("[]"));
}

TEST_F(LlmTest, KeyNeverReachesTheLog) {
  fakes::LogCapture log;
  ChatFake fake;
  point_at(fake.chat_url());
  with_key_set();
  // The server echoes the key in its error body, so logging that body unmasked would fail the
  // test.
  fake.answer_default(Reply{500, std::string(R"({"error":"bad key )") + KEY + "\"}"});
  (void)llm::chat("s", "u");
  fake.answer_default(ChatFake::content("fine"));
  (void)llm::chat("s", "u");
  (void)llm::complete({{"user", "x"}});
  (void)llm::probe_llm();
  (void)llm::list_models();
  ASSERT_FALSE(fake.chats().empty());
  // Shows that the key really was sent, without which a log free of it would prove nothing. The
  // last chat request is the one from complete, as the probe and the list use the models path.
  EXPECT_EQ(fake.chats().back().header("authorization"), std::string("Bearer ") + KEY);
  for (const auto& line : log.sync()) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
}

}  // namespace
