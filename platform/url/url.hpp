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
  std::string path;       // from the first '/' after the authority, query and fragment excluded
  std::string query;      // without '?'
  bool userinfo = false;  // a "user[:password]@" before the host
};

// An absolute URL, or none when it does not parse.
std::optional<Url> parse(std::string_view text);

// The URL as libcurl, which makes every transfer, reads it: scheme, host (lower case, IPv6 without brackets)
// and port from its own URL parser, path and query from parse(). None when libcurl cannot read it, when the
// text holds a backslash, a space or a control character, or when parse() reads another scheme, host or port:
// a URL that two parsers read differently is never trusted by a host check. Every check of where a request
// goes uses this.
std::optional<Url> parse_for_transfer(std::string_view text);

// The text with the user-info of every URL in it removed ("http://u:pw@h/x" -> "http://h/x"), for every log
// line and error text that may name a URL.
std::string redact_userinfo(std::string_view text);

// Absolute URL with scheme http or https (and so a non-empty host).
bool is_web_url(std::string_view text);

// Percent-encoding for query values and path segments (unreserved characters stay).
std::string encode_component(std::string_view text);

// "a=1&b=x%20y" from pairs, form-encoded (space as "+" like HTML forms).
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace url
