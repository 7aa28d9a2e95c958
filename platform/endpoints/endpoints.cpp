#include "platform/endpoints/endpoints.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/log/log.hpp"
#include "platform/url/url.hpp"

namespace endpoints {

bool is_loopback_url(std::string_view text) {
  auto u = url::parse(text);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return false;
  return u->host == "127.0.0.1" || u->host == "::1" || u->host == "localhost";
}

std::string base(std::string_view name, std::string_view default_url) {
  std::string var = "TICKVANE_ENDPOINT_" + std::string(name);
  const char* v = std::getenv(var.c_str());
  if (!v || !*v) return std::string(default_url);
  std::string value(v);
  if (!is_loopback_url(value)) {
    static std::mutex mu;
    static std::set<std::string> warned;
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
