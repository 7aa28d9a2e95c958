#pragma once
// A loopback HTTP server for tests: answers scripted replies per method and path, records every request, and
// can hold a reply back (a stall) until the test releases it or the server stops. Started on port 0 in the
// constructor, stopped in the destructor.
#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

struct Recorded {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Reply {
  Reply(int status_ = 200, std::string body_ = "", std::string content_type_ = "application/json")
      : status(status_), body(std::move(body_)), content_type(std::move(content_type_)) {}
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool stall = false;    // hold the answer back until release() or shutdown
  std::string location;  // a Location header (redirects)
};

class ScriptedServer {
 public:
  ScriptedServer();
  virtual ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;

  // The reply for a method and exact path (replaces an earlier one).
  void on(const std::string& method, const std::string& path, Reply reply);
  // A computed reply for a method and path; runs on the server's worker thread.
  void on(const std::string& method, const std::string& path, std::function<Reply(const Recorded&)> fn);

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests_to(const std::string& path) const;
  size_t count() const;
  void release();
  // Stops serving and joins the server thread; idempotent. A derived fake whose handlers use its own members
  // calls it first in its destructor.
  void shutdown();

 protected:
  // Called for requests without a scripted route; the default answers 404.
  virtual Reply unrouted(const Recorded& req);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, std::function<Reply(const Recorded&)>> routes_;
  std::vector<Recorded> log_;
};

// JSON string literal of `s` (quotes included), for building fake answers by hand.
std::string json_quote(const std::string& s);

}  // namespace fakes
