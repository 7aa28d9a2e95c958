/*
 * Scripts the replies of a chat server. The constructor registers the chat handler and a model
 * list; each chat request is then parsed by turns_of, and its first system text picks a reply from
 * a map, or the default. The answer setters and the handler share script_mu_, so replies can
 * change while the server runs.
 */
#include "tests/fakes/chat_fake.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/parse.hpp"

namespace fakes {

ChatFake::ChatFake() : default_(content("ok")) {
  on("POST", kChatPath, [this](const Recorded& r) { return chat(r); });
  models(Reply{200, R"({"object":"list","data":[{"id":"hermes3","object":"model","owned_by":"local"}]})"});
}

void ChatFake::answer(const std::string& system_prompt, Reply reply) {
  std::lock_guard lk(script_mu_);
  by_system_[system_prompt] = std::move(reply);
}

void ChatFake::answer_default(Reply reply) {
  std::lock_guard lk(script_mu_);
  default_ = std::move(reply);
}

void ChatFake::models(Reply reply) {
  on("GET", kModelsPath, std::move(reply));
}

Reply ChatFake::content(const std::string& text) {
  return Reply{
      200,
      R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"hermes3",)"
      R"("choices":[{"index":0,"message":{"role":"assistant","content":)" +
          json_quote(text) +
          R"(},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})"};
}

Reply ChatFake::chat(const Recorded& req) {
  std::string system;
  for (const auto& t : turns_of(req))
    if (t.role == "system") {
      system = t.content;
      break;
    }
  // Taken only after the body is parsed. The reply is copied into the return value before the lock
  // is released.
  std::lock_guard lk(script_mu_);
  auto it = by_system_.find(system);
  return it != by_system_.end() ? it->second : default_;
}

std::vector<Turn> turns_of(const Recorded& req) {
  std::vector<Turn> out;
  // With exceptions off, a malformed body yields a non-object and so an empty list, which chat()
  // treats as a request without a system prompt.
  auto j = nlohmann::json::parse(req.body, nullptr, false);
  if (!j.is_object() || !j.contains("messages") || !j["messages"].is_array()) return out;
  for (const auto& m : j["messages"]) {
    Turn t;
    if (m.contains("role") && m["role"].is_string()) t.role = m["role"];
    if (m.contains("content") && m["content"].is_string()) t.content = m["content"];
    out.push_back(t);
  }
  return out;
}

}  // namespace fakes
