#pragma once
// Text to a general JSON value. Nesting is bounded and integers past 64 bits are kept as doubles.
#include <string_view>

#include "platform/json/error.hpp"
#include "platform/json/value.hpp"

namespace json {

// Parses any JSON text. Errors read "invalid JSON: ...".
tv::Result<Value> parse(std::string_view text);

}  // namespace json
