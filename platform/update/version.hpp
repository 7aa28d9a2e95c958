#pragma once
// Release version comparison: "MAJOR.MINOR.PATCH" with an optional leading "v" and an optional pre-release
// ("-rc.1"), which orders before the release itself. Numbers compare numerically (0.1.3 < 0.1.20).
#include <optional>
#include <string_view>

namespace shell {

// <0, 0, >0 like strcmp; nullopt when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace shell
