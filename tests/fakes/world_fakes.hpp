#pragma once
// Loopback fakes of the world-events services: news feeds (RSS 2.0, RDF, Atom, JSON Feed, broken and stalled
// ones), an OpenAI-compatible chat server for the relevance judge, the weather-alerts API, the ADS-B point
// API and the weekly calendar file. Each binds 127.0.0.1 on a free port in start() and stops in its
// destructor.
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"

namespace fakes {

// Captures every log line (the web-view sink runs on the writing thread).
class WorldLog {
 public:
  WorldLog() {
    (void)logging::start({.dir = {}, .to_stdout = false});
    logging::set_webview_sink([this](std::string_view line, logging::Level) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    });
  }
  ~WorldLog() {
    logging::set_webview_sink({});
    logging::stop();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // Lines that contain `part`.
  int count(std::string_view part) const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
  void clear() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// One scripted answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string type = "application/xml";
  int delay_ms = 0;    // wait before answering
  bool stall = false;  // never answer (until the server stops)
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      sock_ = sock;
    });
  }
  virtual ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void start() {
    port_ = server_.bind_to_any_port(host_);
    // The library listens with a backlog of 5; dozens of connections at once would wait for SYN retries.
    if (sock_ >= 0) ::listen(sock_, 256);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  httplib::Server& server() { return server_; }

 protected:
  // Plays a reply, sleeping in small steps so that stop() is never held up.
  void play(const Reply& r, httplib::Response& res) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.delay_ms);
    while (!stopping_ && (r.stall || std::chrono::steady_clock::now() < until))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.status = r.status;
    res.set_content(r.body, r.type.c_str());
  }
  std::atomic<bool> stopping_{false};

 private:
  std::string host_;
  socket_t sock_ = -1;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Serves replies by request target (path and query as sent). Unknown targets answer 404 with an HTML page.
class FeedServer : public LoopbackServer {
 public:
  FeedServer() {
    server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r{404, "<html><body><h1>404 Not Found</h1></body></html>", "text/html"};
      {
        std::lock_guard lk(mu_);
        ++hits_[req.target];
        if (auto it = replies_.find(req.target); it != replies_.end()) r = it->second;
        ++in_flight_;
        max_in_flight_ = std::max(max_in_flight_, in_flight_);
      }
      play(r, res);
      std::lock_guard lk(mu_);
      --in_flight_;
    });
  }
  ~FeedServer() override { stop(); }

  // `url` is a full URL on this server (a feed row's url once the endpoints point here).
  void serve(const std::string& url, Reply r) {
    std::lock_guard lk(mu_);
    replies_[target_of(url)] = std::move(r);
  }
  int hits(const std::string& url) {
    std::lock_guard lk(mu_);
    return hits_[target_of(url)];
  }
  int max_in_flight() {
    std::lock_guard lk(mu_);
    return max_in_flight_;
  }
  std::string target_of(const std::string& url) const { return url.substr(base().size()); }

  // Points every own-feed endpoint and the news search at this server, each under a prefix of its own.
  template <class Names>
  void point_endpoints(const Names& own_endpoints, std::string_view search_endpoint) {
    for (auto name : own_endpoints) {
      std::string var = "TICKVANE_ENDPOINT_" + std::string(name);
      std::string prefix = std::string(name);
      for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ::setenv(var.c_str(), (base() + "/" + prefix).c_str(), 1);
    }
    ::setenv(("TICKVANE_ENDPOINT_" + std::string(search_endpoint)).c_str(), (base() + "/search").c_str(), 1);
  }

 private:
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  int in_flight_ = 0, max_in_flight_ = 0;
};

// OpenAI-compatible chat completions at /v1/chat/completions: scripted replies in turn (the last repeats),
// and the bodies and Authorization headers it received.
class ChatServer : public LoopbackServer {
 public:
  // `host` may be another loopback address (127.0.0.2) that the key rule does not count as loopback.
  explicit ChatServer(std::string host = "127.0.0.1") : LoopbackServer(std::move(host)) {
    server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r{500, "{}", "application/json"};
      {
        std::lock_guard lk(mu_);
        bodies_.push_back(req.body);
        auth_.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "");
        if (!script_.empty()) {
          r = script_.front();
          if (script_.size() > 1) script_.pop_front();
        }
      }
      play(r, res);
    });
  }
  ~ChatServer() override { stop(); }
  std::string url() const { return base() + "/v1/chat/completions"; }

  // A 200 answer whose first choice's content is `content`.
  static Reply content(const std::string& content) {
    std::string escaped;
    for (char c : content) {
      if (c == '"' || c == '\\') escaped.push_back('\\');
      if (c == '\n') {
        escaped += "\\n";
        continue;
      }
      escaped.push_back(c);
    }
    return Reply{200, R"({"choices":[{"message":{"role":"assistant","content":")" + escaped + R"("}}]})",
                 "application/json"};
  }
  void script(std::vector<Reply> replies) {
    std::lock_guard lk(mu_);
    script_.assign(replies.begin(), replies.end());
  }
  std::vector<std::string> bodies() {
    std::lock_guard lk(mu_);
    return bodies_;
  }
  std::vector<std::string> auth() {
    std::lock_guard lk(mu_);
    return auth_;
  }

 private:
  std::mutex mu_;
  std::deque<Reply> script_;
  std::vector<std::string> bodies_, auth_;
};

// The weather-alerts API: GET /alerts/active answers the scripted reply; the Accept header and query are
// kept.
class AlertsServer : public LoopbackServer {
 public:
  AlertsServer() {
    server().Get("/alerts/active", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        std::lock_guard lk(mu_);
        r = reply_;
        accept_ = req.get_header_value("Accept");
        target_ = req.target;
        ++hits_;
      }
      play(r, res);
    });
  }
  ~AlertsServer() override { stop(); }
  void set(Reply r) {
    std::lock_guard lk(mu_);
    reply_ = std::move(r);
  }
  std::string accept() {
    std::lock_guard lk(mu_);
    return accept_;
  }
  std::string target() {
    std::lock_guard lk(mu_);
    return target_;
  }
  int hits() {
    std::lock_guard lk(mu_);
    return hits_;
  }

 private:
  std::mutex mu_;
  Reply reply_{200, R"({"type":"FeatureCollection","features":[]})", "application/geo+json"};
  std::string accept_, target_;
  int hits_ = 0;
};

// An ADS-B aggregator's point API under /v2: /v2/point/{lat}/{lon}/250 answers the reply set for "lat/lon",
// else the default reply.
class AdsbServer : public LoopbackServer {
 public:
  AdsbServer() {
    server().Get(R"(/v2/point/([^/]+)/([^/]+)/250)",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   Reply r;
                   {
                     std::lock_guard lk(mu_);
                     const std::string key = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
                     points_.push_back(key);
                     auto it = replies_.find(key);
                     r = it != replies_.end() ? it->second : default_;
                   }
                   play(r, res);
                 });
  }
  ~AdsbServer() override { stop(); }
  std::string v2() const { return base() + "/v2"; }
  void set_default(Reply r) {
    std::lock_guard lk(mu_);
    default_ = std::move(r);
  }
  void set(const std::string& point, Reply r) {
    std::lock_guard lk(mu_);
    replies_[point] = std::move(r);
  }
  std::vector<std::string> points() {
    std::lock_guard lk(mu_);
    return points_;
  }
  int hits() {
    std::lock_guard lk(mu_);
    return static_cast<int>(points_.size());
  }

 private:
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  Reply default_{200, R"({"ac":[],"msg":"No error","now":1})", "application/json"};
  std::vector<std::string> points_;
};

// The weekly calendar file at /ff_calendar_thisweek.json; the User-Agent it was asked with is kept.
class CalendarServer : public LoopbackServer {
 public:
  CalendarServer() {
    server().Get("/ff_calendar_thisweek.json", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        std::lock_guard lk(mu_);
        r = reply_;
        agent_ = req.get_header_value("User-Agent");
      }
      play(r, res);
    });
  }
  ~CalendarServer() override { stop(); }
  void set(Reply r) {
    std::lock_guard lk(mu_);
    reply_ = std::move(r);
  }
  std::string agent() {
    std::lock_guard lk(mu_);
    return agent_;
  }

 private:
  std::mutex mu_;
  Reply reply_{200, "[]", "application/json"};
  std::string agent_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace fakes
