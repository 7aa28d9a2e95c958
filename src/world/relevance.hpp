#pragma once
// The language model's market-relevance verdicts on one chunk of headlines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"

namespace relevance {

struct Verdict {
  std::uint64_t i = 0;
  bool relevant = false;
  std::optional<std::string> instrument;
  std::optional<std::string> reason;
};
TV_JSON_RECORD(Verdict, i, relevant, instrument, reason)

extern const std::string_view RELEVANCE_PROMPT;

// "0. first\n1. second" (no trailing line feed).
std::string user_message(const std::vector<std::string>& titles);
// The request body: {"messages":[system, user],"model":...,"stream":false,"temperature":0.1}.
std::string request_body(const std::vector<std::string>& titles);

// One POST to the configured chat URL (120 s); the verdicts, or why the model could not be used.
tv::Result<std::vector<Verdict>> judge(const std::vector<std::string>& titles);

// From the first "[" to the last "]" when both exist in that order; otherwise the text unchanged.
std::string_view extract_array(std::string_view text);

// The verdicts in a reply's content text.
tv::Result<std::vector<Verdict>> read_verdicts(std::string_view content);

}  // namespace relevance
