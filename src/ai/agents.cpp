/*
 * Puts questions about a contract to a language model and binds two commands, a staged analysis
 * and a chat. The analysis feeds text from stage to stage: analyst reports, a bull and a bear
 * case, a decision, then a risk view, and the first failed call ends it with that error and no
 * partial result. Chat goes to a sidecar service when TICKVANE_AGENT_URL names one and falls back
 * to the model if that fails. run_analysis() and agent_chat() check config::ai_enabled() first;
 * analyze() and sidecar_chat() do not.
 */
#include "src/ai/agents.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "platform/http/http.hpp"
#include "platform/log/log.hpp"
#include "platform/url/url.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"

namespace agents {

namespace {

constexpr std::chrono::seconds SIDECAR_TIMEOUT{180};
constexpr std::string_view LOG_TARGET = "app_lib";

// Decodes the code point starting at s[i]; sets len (1 for a malformed byte, which is never white space).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  // Needs i < s.size(). Example: E2 80 83 matches the three-byte form and gives (2 << 12) | (0 <<
  // 6) | 3 = 0x2003, which is_space() accepts.
  auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) {
    // Also guards at(), which has no bounds check: a sequence cut off by the end of the text falls
    // through to the malformed case.
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto at = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return ((b & 0x1F) << 6) | at(1);
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return ((b & 0x0F) << 12) | (at(1) << 6) | at(2);
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return ((b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
  }
  len = 1;
  return 0xFFFD;
}

// The Unicode White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t c = decode_at(s, i, len);
    // A U+FFFD written in the text decodes with len 3, so len 1 marks a malformed byte.
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += len;
  }
  return true;
}

std::string report(const AgentTake& t) {
  return fmt::format("[{}]\n{}", t.role, t.text);
}

// The model calls of the analysis all pass through here, so each prompt gets the length request
// from brief() and each reply loses its outer white space.
tv::Result<std::string> ask(std::string_view system, const std::string& user) {
  auto r = llm::chat(system, brief(user));
  if (!r) return std::unexpected(std::move(r.error()));
  return trim(*r);
}

std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string brief(std::string_view text) {
  std::string out(text);
  out += "\n\nKeep it to 3-4 sentences.";
  return out;
}

// Works on code points, so it also strips spaces such as U+00A0 and U+3000. For text of white
// space alone begin reaches the end, the second loop does not run and the result is empty.
std::string trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    if (!is_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t len = 0;
    char32_t c = decode_at(s, start, len);
    // The decoded code point must stop exactly at end; otherwise the tail is malformed and stays.
    if (start + len != end || !is_space(c)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// Makes one model call per analyst role and then four more, one after another, so their times add
// up.
tv::Result<Analysis> analyze(std::string_view contract, std::string_view context) {
  Analysis out;
  out.contract = std::string(contract);
  const std::string analyst_text =
      fmt::format("Contract: {}\n\nDesk context:\n{}\n\nGive your read.", contract, context);
  // Each analyst gets the same text and sees no other report. The order of ANALYST_ROLES carries
  // over to out.analysts and to the joined reports.
  for (const Role& role : ANALYST_ROLES) {
    auto text = ask(role.prompt, analyst_text);
    if (!text) return std::unexpected(std::move(text.error()));
    out.analysts.push_back({std::string(role.name), std::move(*text)});
  }
  std::string reports;
  for (size_t i = 0; i < out.analysts.size(); ++i) {
    if (i) reports += "\n\n";
    reports += report(out.analysts[i]);
  }
  const std::string base = fmt::format("Contract: {}\n\nAnalyst reports:\n{}", contract, reports);

  // Bull and bear get the same input and do not see each other's case; the trader prompt below
  // gets both.
  auto bull = ask(BULL_PROMPT, base);
  if (!bull) return std::unexpected(std::move(bull.error()));
  out.bull = std::move(*bull);
  auto bear = ask(BEAR_PROMPT, base);
  if (!bear) return std::unexpected(std::move(bear.error()));
  out.bear = std::move(*bear);
  auto decision = ask(TRADER_PROMPT,
                      fmt::format("Contract: {}\n\nAnalyst reports:\n{}\n\nBull case:\n{}\n\nBear case:\n{}",
                                  contract, reports, out.bull, out.bear));
  if (!decision) return std::unexpected(std::move(decision.error()));
  out.decision = std::move(*decision);
  // The risk prompt gets the contract and the proposed trade only, without the reports or the two
  // cases.
  auto risk = ask(RISK_PROMPT, fmt::format("Contract: {}\n\nProposed trade:\n{}", contract, out.decision));
  if (!risk) return std::unexpected(std::move(risk.error()));
  out.risk = std::move(*risk);
  return out;
}

tv::Result<Analysis> run_analysis(const std::string& contract, const std::string& context) {
  if (!config::ai_enabled()) return tv::fail("Local AI is off");
  return analyze(contract, context);
}

// Posts the messages and returns the "reply" string. A bad URL, a failed transfer, an error
// status, a body that does not parse and a missing reply all come back as errors, which
// agent_chat() turns into a fallback.
tv::Result<std::string> sidecar_chat(std::string_view base_url,
                                     const std::vector<llm::ChatMessage>& messages) {
  const std::string target = trim_slashes(base_url) + "/chat";
  if (!url::is_web_url(target)) return tv::fail("agent sidecar URL is not an http or https URL");
  json::Writer w;
  w.begin_object();
  llm::write_messages(w, messages);
  w.end_object();

  http::Request req;  // no key and no Authorization: the sidecar is not a provider
  req.method = "POST";
  req.url = target;
  req.json_body(w.take());
  req.timeout = SIDECAR_TIMEOUT;
  // 8 << 20 is 8388608 bytes, or 8 MiB.
  req.max_body_bytes = 8u << 20;  // a chat reply
  auto resp = http::send(req);
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (auto st = resp->error_for_status(); !st) return std::unexpected(std::move(st.error()));
  auto body = resp->json_value();
  if (!body) return std::unexpected(std::move(body.error()));
  auto reply = body->get("reply").string();
  if (!reply) return tv::fail("agent sidecar returned no reply");
  return std::string(*reply);
}

tv::Result<std::string> agent_chat(const std::vector<llm::ChatMessage>& messages) {
  if (!config::ai_enabled()) return tv::fail("Local AI is off");
  // Read on each call. An unset, empty or malformed value skips the sidecar without a log line.
  const char* env = std::getenv("TICKVANE_AGENT_URL");
  if (env && *env && valid_utf8(env)) {
    auto r = sidecar_chat(env, messages);
    if (r) return r;
    // The URL in a transport error may carry credentials; they stay out of the log.
    logging::warn(LOG_TARGET, "agent sidecar failed ({}); using the model directly",
                  url::redact_userinfo(r.error().message));
  }
  // Gets the full message list again; nothing from a failed sidecar call carries over.
  return llm::complete(messages);
}

// The handlers call run_analysis() and agent_chat(), not the inner functions, so both commands
// keep the check that local AI is on.
void register_commands() {
  lib::bind("run_analysis",
            [](std::string contract, std::string context) { return run_analysis(contract, context); });
  lib::bind("agent_chat", [](std::vector<llm::ChatMessage> messages) { return agent_chat(messages); });
}

}  // namespace agents
