#pragma once
// Reading a call's JSON object into the values of a command's arguments (the registry's own part; handlers
// get the values already read).
#include <optional>
#include <string>
#include <vector>

#include "src/core/lib.hpp"

namespace lib {

// One value per table argument, in table order; keys the command does not read are ignored. A text that is
// not JSON sets `failure`; a text that is not an object leaves every key missing.
std::vector<ArgValue> read_args(const Command& c, const std::string& args_json,
                                std::optional<std::string>& failure);

}  // namespace lib
