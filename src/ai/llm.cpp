/*
 * Both chat calls build a request, send it and read the first choice from the reply, differing in
 * their messages and temperature. The probe and the model list share one fetch, whose address is
 * derived from the configured chat URL, so they ask the same server that the chat uses. Each of
 * these requests passes through with_key after its URL is set, because that URL decides whether
 * the key is attached. Chat failures come back as errors, while the probe and the list reduce them
 * to false or an empty list.
 */
#include "src/ai/llm.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

#include "platform/url/url.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"

namespace llm {

namespace {

constexpr std::chrono::seconds CHAT_TIMEOUT{120};
constexpr std::chrono::seconds PROBE_TIMEOUT{3};
constexpr std::chrono::seconds LIST_TIMEOUT{4};
constexpr std::size_t CHAT_MAX_BODY = 8u << 20;
constexpr std::size_t MODELS_MAX_BODY = 4u << 20;

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "127.0.0.1") return true;
  std::string h(host);
  // inet_pton does not accept the brackets that a URL puts around an IPv6 address. Comparing the
  // parsed bytes lets other spellings such as 0:0:0:0:0:0:0:1 match as well.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in6_addr a{};
  return inet_pton(AF_INET6, h.c_str(), &a) == 1 && std::memcmp(&a, &in6addr_loopback, sizeof a) == 0;
}

bool is_key_host(std::string_view host) {
  for (std::string_view row : KEY_HOSTS) {
    if (host == row) return true;
    // The dot before the suffix and at least one character ahead of it are required:
    // "eu.openrouter.ai" matches, "notopenrouter.ai" and ".openrouter.ai" do not.
    if (host.size() > row.size() + 1 && host.ends_with(row) && host[host.size() - row.size() - 1] == '.')
      return true;
  }
  return false;
}

http::Request chat_request(const std::vector<ChatMessage>& messages, double temperature) {
  http::Request req;
  req.method = "POST";
  req.url = config::llm_url();  // read once: it both addresses the request and decides the key
  req.json_body(request_body(messages, config::llm_model(), temperature));
  req.timeout = CHAT_TIMEOUT;
  req.max_body_bytes = CHAT_MAX_BODY;
  return with_key(std::move(req));
}

tv::Result<std::string> exchange(const http::Request& req) {
  auto resp = http::send(req);
  if (!resp) return std::unexpected(std::move(resp.error()));
  return read_reply(*resp);
}

// The decoded "data" array of a 2xx model list, or none.
std::optional<json::Value> model_data(std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = models_url(config::llm_url());
  req.timeout = timeout;
  req.max_body_bytes = MODELS_MAX_BODY;
  auto resp = http::send(with_key(std::move(req)));
  if (!resp || !resp->ok()) return std::nullopt;
  auto v = json::parse(resp->body);
  if (!v) return std::nullopt;
  const json::Value& data = v->get("data");
  if (!data.is_array()) return std::nullopt;
  // data is only a reference, so the return copies the value and the caller's result does not
  // depend on v.
  return data;
}

}  // namespace

bool key_allowed(std::string_view text) {
  auto u = url::parse_for_transfer(text);
  if (!u || u->host.empty()) return false;
  // Loopback is tested before the scheme, so a local server on plain http can still get the key.
  if (is_loopback_host(u->host)) return true;
  // A provider key never goes over plain http, where anyone on the path could read it.
  return u->scheme == "https" && is_key_host(u->host);
}

http::Request with_key(http::Request req) {
  auto key = config::llm_key_for(req.url);
  // A key that may not travel is no error: the request goes out unchanged, without the header.
  if (!key || key->empty() || !key_allowed(req.url)) return req;
  req.headers.push_back({"Authorization", "Bearer " + *key, /*sensitive=*/true});
  return req;
}

// "/v1/chat/completions" becomes "/v1/models"; a URL without that path comes back unchanged.
std::string models_url(std::string_view chat_url) {
  static constexpr std::string_view from = "/chat/completions";
  std::string out;
  out.reserve(chat_url.size());
  size_t pos = 0;
  while (true) {
    size_t hit = chat_url.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(chat_url.substr(pos, hit - pos));
    out.append("/models");
    pos = hit + from.size();
  }
  out.append(chat_url.substr(pos));
  return out;
}

// The caller must have an object open in the writer, since this starts with a key and closes only
// its own array.
void write_messages(json::Writer& w, const std::vector<ChatMessage>& messages) {
  w.key("messages");
  w.begin_array();
  for (const auto& m : messages) {
    w.begin_object();
    w.key("content");
    w.string(m.content);
    w.key("role");
    w.string(m.role);
    w.end_object();
  }
  w.end_array();
}

std::string request_body(const std::vector<ChatMessage>& messages, std::string_view model,
                         double temperature) {
  json::Writer w;
  w.begin_object();
  write_messages(w, messages);
  w.key("model");
  w.string(model);
  w.key("stream");
  // read_reply parses the body as a single JSON document, so the answer must not be streamed.
  w.boolean(false);
  w.key("temperature");
  w.number(temperature);
  w.end_object();
  return w.take();
}

tv::Result<std::string> read_reply(const http::Response& resp) {
  // The status is checked before the body is parsed, so an error page is reported by its status
  // and not as bad JSON.
  if (auto st = resp.error_for_status(); !st) return std::unexpected(std::move(st.error()));
  auto body = resp.json<ChatResp>();
  if (!body) return std::unexpected(std::move(body.error()));
  if (body->choices.empty()) return tv::fail("empty LLM response");
  return std::move(body->choices.front().message.content);
}

tv::Result<std::string> chat(std::string_view system, std::string_view user) {
  std::vector<ChatMessage> messages{{"system", std::string(system)}, {"user", std::string(user)}};
  return exchange(chat_request(messages, CHAT_TEMPERATURE));
}

tv::Result<std::string> complete(const std::vector<ChatMessage>& messages) {
  return exchange(chat_request(messages, CONVERSATION_TEMPERATURE));
}

bool probe_llm() {
  auto data = model_data(PROBE_TIMEOUT);
  // A server that answers with an empty list counts as unavailable.
  return data && !data->items().empty();
}

std::vector<std::string> list_models() {
  std::vector<std::string> ids;
  auto data = model_data(LIST_TIMEOUT);
  if (!data) return ids;
  for (const auto& item : data->items())
    if (auto id = item.get("id").string()) ids.emplace_back(*id);
  return ids;
}

void register_commands() {
  lib::bind("probe_llm", [] { return probe_llm(); });
  lib::bind("list_models", [] { return list_models(); });
}

}  // namespace llm
