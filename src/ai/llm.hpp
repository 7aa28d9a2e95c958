#pragma once
// The one client of OpenAI-compatible chat-completions endpoints (hosted providers, Ollama-compatible
// servers, the program's own llama.cpp server): the request and reply formats, the rule for when the API key
// may go with a request, the one-shot and whole-conversation calls, and the endpoint probe and model list.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/json/error.hpp"
#include "platform/json/writer.hpp"

namespace llm {

// One turn of a conversation.
struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};
TV_JSON_RECORD(ChatMessage, role, content)

// The reply, as far as it is read.
struct Message {
  std::string content;
};
TV_JSON_RECORD(Message, content)
struct Choice {
  Message message;
};
TV_JSON_RECORD(Choice, message)
struct ChatResp {
  std::vector<Choice> choices;
};
TV_JSON_RECORD(ChatResp, choices)

// Hosted providers' public API hosts to which the key may go (and to their subdomains), over https only:
// OpenAI, OpenRouter, Groq, Gemini, Anthropic, Mistral, DeepSeek, Together, Perplexity, xAI, Cohere,
// Fireworks.
inline constexpr std::array<std::string_view, 12> KEY_HOSTS = {
    "api.openai.com",    "openrouter.ai",  "api.groq.com",     "generativelanguage.googleapis.com",
    "api.anthropic.com", "api.mistral.ai", "api.deepseek.com", "api.together.xyz",
    "api.perplexity.ai", "api.x.ai",       "api.cohere.com",   "api.fireworks.ai"};

inline constexpr double CHAT_TEMPERATURE = 0.4;
inline constexpr double CONVERSATION_TEMPERATURE = 0.5;

// True when the key may travel to `url`: a loopback host (localhost, 127.0.0.1, ::1; any scheme, any port),
// or a KEY_HOSTS row or a subdomain of one reached over https. Unparsable URLs and every other host: false.
bool key_allowed(std::string_view url);

// The request with "Authorization: Bearer <key>" (sensitive) when a key is configured and
// key_allowed(req.url).
http::Request with_key(http::Request req);

// The chat URL with every "/chat/completions" replaced by "/models".
std::string models_url(std::string_view chat_url);

// The "messages" key and its array, each turn with its keys in alphabetical order.
void write_messages(json::Writer& w, const std::vector<ChatMessage>& messages);

// The chat request body: keys in alphabetical order, turns as {content, role}.
std::string request_body(const std::vector<ChatMessage>& messages, std::string_view model,
                         double temperature);

// The first choice's content of a chat reply, exactly as received.
tv::Result<std::string> read_reply(const http::Response& resp);

// System and user text in, answer out (temperature 0.4, 120 s).
tv::Result<std::string> chat(std::string_view system, std::string_view user);
// A whole conversation, forwarded as it stands (temperature 0.5, 120 s).
tv::Result<std::string> complete(const std::vector<ChatMessage>& messages);

// probe_llm: the model list answers 2xx with a non-empty "data" array (3 s). Never fails.
bool probe_llm();
// list_models: the string ids of "data", in order (4 s); any failure gives an empty list.
std::vector<std::string> list_models();

// Binds probe_llm and list_models.
void register_commands();

}  // namespace llm
