#pragma once
// simdjson's document parser with the nesting bound every reader of page or outside JSON shares, so a hostile
// text is refused with a clear message instead of exhausting a stack somewhere downstream.
#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace json {

inline constexpr std::size_t MAX_DEPTH = 512;

inline std::string depth_message() {
  return "invalid JSON: nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
}

// The reader's message for a parse failure: the depth text for nesting, else "invalid JSON: <reason>".
inline std::string parse_message(simdjson::error_code e) {
  if (e == simdjson::DEPTH_ERROR) return depth_message();
  return std::string("invalid JSON: ") + simdjson::error_message(e);
}

// Parses `text` into `out` (valid while `p` lives); nullopt on success, else the error message.
inline std::optional<std::string> parse_dom(simdjson::dom::parser& p, std::string_view text,
                                            simdjson::dom::element& out) {
  if (auto e = p.allocate(std::max<std::size_t>(text.size(), 64), MAX_DEPTH)) return parse_message(e);
  if (auto e = p.parse(text.data(), text.size(), true).get(out)) return parse_message(e);
  return std::nullopt;
}

}  // namespace json
