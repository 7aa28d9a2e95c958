#pragma once
// Outside base URLs. Each module keeps its own default (the real host) and a NAME, and asks here:
//   const std::string base = endpoints::base("POLYGON", "https://api.polygon.io");
// A test points it at a loopback fake with TICKVANE_ENDPOINT_POLYGON=http://127.0.0.1:40123. The override is
// honoured only when its host is 127.0.0.1, ::1 or localhost; anything else is ignored with one warning line,
// so a planted .env cannot send a key elsewhere. List your NAME in README.md's endpoint list.
#include <string>
#include <string_view>

namespace endpoints {

std::string base(std::string_view name, std::string_view default_url);

// True when `url` is an http(s) URL without user-info whose host, as the transfer reads it, is 127.0.0.1, ::1
// or localhost (see url::parse_for_transfer).
bool is_loopback_url(std::string_view url);

}  // namespace endpoints
