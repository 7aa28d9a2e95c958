#pragma once
// An OpenAI-compatible chat server on loopback: POST /v1/chat/completions answers the reply scripted for the
// request's system prompt (or the default reply), GET /v1/models answers a model list. Every request is
// recorded with its headers and body.
#include <string>
#include <vector>

#include "tests/fakes/ai_scripted_server.hpp"

namespace fakes {

class ChatFake : public ScriptedServer {
 public:
  static constexpr const char* kChatPath = "/v1/chat/completions";
  static constexpr const char* kModelsPath = "/v1/models";

  ChatFake();
  ~ChatFake() override { shutdown(); }

  std::string chat_url() const { return base() + kChatPath; }

  // The reply to chat requests whose first "system" turn has this content ("" = requests without one).
  void answer(const std::string& system_prompt, Reply reply);
  // The reply to chat requests with no scripted system prompt.
  void answer_default(Reply reply);
  void models(Reply reply);

  // 200 with one choice whose message content is `text`.
  static Reply content(const std::string& text);

  std::vector<Recorded> chats() const { return requests_to(kChatPath); }

 private:
  Reply chat(const Recorded& req);

  std::mutex script_mu_;
  std::map<std::string, Reply> by_system_;
  Reply default_;
};

// The system and user texts of a recorded chat request, in the order sent.
struct Turn {
  std::string role;
  std::string content;
};
std::vector<Turn> turns_of(const Recorded& req);

}  // namespace fakes
