#include "platform/endpoints/endpoints.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/log/log.hpp"
#include "platform/url/url.hpp"

namespace endpoints {

bool is_loopback_url(std::string_view text) {
  // Read as the transfer reads it; user-info never belongs in an endpoint and only hides where it goes.
  auto u = url::parse_for_transfer(text);
  if (!u || u->userinfo || (u->scheme != "http" && u->scheme != "https")) return false;
  return u->host == "127.0.0.1" || u->host == "::1" || u->host == "localhost";
}

std::string base(std::string_view name, std::string_view default_url) {
  std::string var = "TICKVANE_ENDPOINT_" + std::string(name);
  const char* v = std::getenv(var.c_str());
  if (!v || !*v) return std::string(default_url);
  std::string value(v);
  if (!is_loopback_url(value)) {
    // Never destroyed: pool tasks may still ask for a base while the process exits.
    static std::mutex& mu = *new std::mutex;
    static std::set<std::string>& warned = *new std::set<std::string>;
    bool first;
    {
      std::lock_guard lock(mu);
      first = warned.insert(var).second;
    }
    if (first) logging::warn("app_lib", "ignoring {}: only a loopback host may replace an endpoint", var);
    return std::string(default_url);
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace endpoints
