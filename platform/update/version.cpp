/*
 * Splits two version texts into numbers and pre-release identifiers, then ranks them the way
 * semantic versioning does. Both texts go through parse() first, and one that fails makes the
 * whole result nullopt, so a caller has to handle that before reading a sign. The first difference
 * decides: major, minor, patch, then pre-release identifiers from left to right.
 */
#include "platform/update/version.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

namespace shell {
namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // Views into the caller's text, so a Version must not outlive it.
  std::vector<std::string_view> pre;  // dot-separated identifiers
};

// Takes digits only and the whole of s: an empty part, a leading zero ("01") or a value past 64
// bits gives false.
bool number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

std::optional<Version> parse(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  // Cut before the search for '-', so that 1.2.3+a-b has no pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);  // build metadata
  Version v;
  std::string_view core = s;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    std::string_view pre = s.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    while (true) {
      auto dot = pre.find('.');
      auto part = pre.substr(0, dot);
      if (part.empty()) return std::nullopt;
      v.pre.push_back(part);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!number(core.substr(0, dot), *fields[i])) return std::nullopt;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

int cmp(std::uint64_t a, std::uint64_t b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse(a), y = parse(b);
  if (!x || !y) return std::nullopt;
  if (int c = cmp(x->major, y->major)) return c;
  if (int c = cmp(x->minor, y->minor)) return c;
  if (int c = cmp(x->patch, y->patch)) return c;
  // A release orders after its own pre-releases.
  if (x->pre.empty() || y->pre.empty()) return cmp(y->pre.size(), x->pre.size());
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    std::uint64_t m = 0, n = 0;
    bool xm = number(x->pre[i], m), yn = number(y->pre[i], n);
    if (xm && yn) {
      if (int c = cmp(m, n)) return c;
    } else if (xm != yn) {
      return xm ? -1 : 1;  // numeric identifiers order before alphanumeric ones
    } else if (int c = x->pre[i].compare(y->pre[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal the longer list orders later: rc < rc.1.
  return cmp(x->pre.size(), y->pre.size());
}

}  // namespace shell
