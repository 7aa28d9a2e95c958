#pragma once
// URL checks after the WHATWG URL rules, enough for the settings and host reads:
//   url::is_web_url("HTTPS://x.io")   -> true (scheme compared after lower-casing)
//   url::is_web_url("localhost:8080") -> false (scheme "localhost" is not http/https)
//   url::parse(" http:example.com ")  -> {scheme "http", host "example.com"} (outer blanks/C0 stripped)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case for special schemes; IPv6 without brackets
  std::optional<std::uint16_t> port;
  std::string path;    // from the first '/' after the authority, query and fragment excluded
  std::string query;   // without '?'
};

// An absolute URL, or none when it does not parse.
std::optional<Url> parse(std::string_view text);

// Absolute URL with scheme http or https (and so a non-empty host).
bool is_web_url(std::string_view text);

// Percent-encoding for query values and path segments (unreserved characters stay).
std::string encode_component(std::string_view text);

// "a=1&b=x%20y" from pairs, form-encoded (space as "+" like HTML forms).
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace url
