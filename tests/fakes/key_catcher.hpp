#pragma once
// A listener on 127.0.0.2 standing for a host elsewhere: it records the Authorization and key headers of
// every request it gets. With it, the URLs below that a host check could misread: each one either names
// another host outright or reads differently to a naive parser and to the client that makes the transfer.
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/http_server.hpp"

namespace fakes {

class KeyCatcher {
 public:
  KeyCatcher() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++requests_;
      for (const char* h : {"Authorization", "X-API-Key", "APCA-API-KEY-ID", "APCA-API-SECRET-KEY"})
        if (req.has_header(h)) keys_.push_back(req.get_header_value(h));
      res.status = 200;
      res.set_content(R"({"choices":[{"message":{"content":"[]"}}]})", "application/json");
    };
    srv_.server().Get(".*", record);
    srv_.server().Post(".*", record);
    srv_.start("127.0.0.2");
  }

  int port() const { return srv_.port(); }
  std::vector<std::string> keys() const {
    std::lock_guard lock(mu_);
    return keys_;
  }
  // Whether any recorded header carried `secret` (a URL's own user-info may still arrive as Basic auth).
  bool saw(const std::string& secret) const {
    std::lock_guard lock(mu_);
    for (const auto& k : keys_)
      if (k.find(secret) != std::string::npos) return true;
    return false;
  }
  int requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> keys_;
  int requests_ = 0;
  HttpServer srv_;
};

// URLs whose request, if made, would reach 127.0.0.2:`port` (or a name nobody here owns), never 127.0.0.1.
inline std::vector<std::string> misleading_urls(int port, const std::string& path = "/v1") {
  const std::string p = std::to_string(port);
  return {
      "http://127.0.0.1\\@127.0.0.2:" + p + path,  // backslash ends the host for one parser only
      "http://127.0.0.1\\\\@127.0.0.2:" + p + path,
      "http://localhost@127.0.0.2:" + p + path,     // user-info
      "http://127.0.0.1:80@127.0.0.2:" + p + path,  // user-info that looks like a port
      "http://u:p@127.0.0.2:" + p + path,
      "http://127.0.0.%32:" + p + path,  // percent-encoded host bytes
      "http://%31%32%37.0.0.2:" + p + path,
      "http://[::1%25lo]:" + p + path,  // IPv6 literal with a zone id
      "http://[::1%lo]:" + p + path,
      "http://127.0.0.2.:" + p + path,  // trailing dot
      "http://localhost.:" + p + path,
      "HTTP://127.0.0.2:" + p + path,  // upper case
      "http://127.0.0.1.evil.example:" + p + path,
      "http://localhost.evil.example:" + p + path,
      "http://127.2:" + p + path,  // short IPv4 forms one parser expands
      "http://2130706434:" + p + path,
      "http://127.0.0.1\t@127.0.0.2:" + p + path,  // control characters
      "http://127.0.0.1 @127.0.0.2:" + p + path,
  };
}

}  // namespace fakes
