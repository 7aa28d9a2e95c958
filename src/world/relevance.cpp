#include "src/world/relevance.hpp"

#include <chrono>

#include "platform/http/http.hpp"
#include "platform/url/url.hpp"
#include "src/core/config.hpp"
#include "src/world/events.hpp"
#ifdef TICKVANE_HAVE_LLM
#include "src/ai/llm.hpp"
#else
#include "platform/endpoints/endpoints.hpp"
#endif

namespace relevance {

const std::string_view RELEVANCE_PROMPT =
    "You are a futures-market analyst. For each numbered news headline, decide if it could MOVE the price of "
    "CME "
    "crude oil futures (CL) or broad macro (the Fed, rates, risk-on/off, the US dollar). Be strict: local "
    "utility "
    "notices, opinion pieces, sports, and trivial stories are NOT relevant; only genuinely price-moving "
    "events "
    "count. Respond with ONLY a JSON array, one object per headline, no prose: [{\"i\": <int>, \"relevant\": "
    "<bool>, \"instrument\": \"CL|GC|ES|ZN|macro|none\", \"reason\": \"<max 8 words>\"}].";

namespace {

constexpr std::chrono::seconds JUDGE_TIMEOUT{120};

http::Request keyed(http::Request req) {
#ifdef TICKVANE_HAVE_LLM
  return llm::with_key(std::move(req));
#else
  // Without the chat client's host table the key goes only to a loopback server.
  auto key = config::llm_key_for(req.url);
  if (key && !key->empty() && endpoints::is_loopback_url(req.url))
    req.headers.push_back({"Authorization", "Bearer " + *key, true});
  return req;
#endif
}

}  // namespace

std::string user_message(const std::vector<std::string>& titles) {
  std::string out;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i) out.push_back('\n');
    out += fmt::format("{}. {}", i, titles[i]);
  }
  return out;
}

std::string request_body(const std::vector<std::string>& titles) {
  json::Writer w;
  w.begin_object();
  w.key("messages");
  w.begin_array();
  w.begin_object();
  w.key("content");
  w.string(RELEVANCE_PROMPT);
  w.key("role");
  w.string("system");
  w.end_object();
  w.begin_object();
  w.key("content");
  w.string(user_message(titles));
  w.key("role");
  w.string("user");
  w.end_object();
  w.end_array();
  w.key("model");
  w.string(config::llm_model());
  w.key("stream");
  w.boolean(false);
  w.key("temperature");
  w.number(0.1);
  w.end_object();
  return w.take();
}

std::string_view extract_array(std::string_view text) {
  const auto open = text.find('[');
  const auto close = text.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || open > close) return text;
  return text.substr(open, close - open + 1);
}

tv::Result<std::vector<Verdict>> read_verdicts(std::string_view content) {
  return json::read<std::vector<Verdict>>(extract_array(content));
}

tv::Result<std::vector<Verdict>> judge(const std::vector<std::string>& titles) {
  if (!config::ai_enabled()) return tv::fail("local AI is off");
  http::Request req;
  req.method = "POST";
  req.url = config::llm_url();
  req.user_agent = std::string(events::USER_AGENT);
  req.timeout = JUDGE_TIMEOUT;
  req.max_body_bytes = 8u << 20;  // a chat reply
  req.json_body(request_body(titles));
  auto resp = http::send(keyed(std::move(req)));
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (!resp->ok()) {
    if (auto st = resp->error_for_status(); !st) return std::unexpected(std::move(st.error()));
    return tv::fail("unexpected HTTP status {} for url ({})", resp->status, url::redact_userinfo(resp->url));
  }
  auto doc = json::parse(resp->body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const json::Value& content = (*doc)["choices"][std::size_t{0}]["message"]["content"];
  return read_verdicts(content.is_string() ? std::string_view(content.as_string()) : std::string_view());
}

}  // namespace relevance
