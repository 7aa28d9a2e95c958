/*
 * Serves scripted HTTP replies on a loopback port from a background thread and keeps a record of
 * each request. Tests register routes with on(); handle() runs on httplib's worker threads, logs
 * the request, picks the route and may hold the answer back. The routes, the request log and the
 * release flag are shared between the two sides under mu_.
 */
#include "tests/fakes/ai_scripted_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace fakes {

ScriptedServer::ScriptedServer() {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  srv_.Get(".*", h);
  srv_.Post(".*", h);
  srv_.Put(".*", h);
  srv_.Delete(".*", h);
  port_ = srv_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind a loopback port");
  // The port is bound before the thread starts, so base() is already valid; the loop below then
  // waits until the server is accepting.
  thread_ = std::thread([this] { srv_.listen_after_bind(); });
  while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
  shutdown();
}

void ScriptedServer::shutdown() {
  // Stalled handlers must be woken first, or stopping and joining would wait for them, up to their
  // 60-second limit.
  release();
  srv_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ScriptedServer::on(const std::string& method, const std::string& path, Reply reply) {
  on(method, path, [reply](const Recorded&) { return reply; });
}

void ScriptedServer::on(const std::string& method, const std::string& path,
                        std::function<Reply(const Recorded&)> fn) {
  std::lock_guard lk(mu_);
  routes_[method + " " + path] = std::move(fn);
}

std::vector<Recorded> ScriptedServer::requests() const {
  std::lock_guard lk(mu_);
  return log_;
}

std::vector<Recorded> ScriptedServer::requests_to(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<Recorded> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t ScriptedServer::count() const {
  std::lock_guard lk(mu_);
  return log_.size();
}

void ScriptedServer::release() {
  {
    std::lock_guard lk(mu_);
    // Stays true from here on, so later stalled replies are answered at once.
    released_ = true;
  }
  cv_.notify_all();
}

Reply ScriptedServer::unrouted(const Recorded&) {
  return Reply{404, R"({"error":"not found"})"};
}

void ScriptedServer::handle(const httplib::Request& req, httplib::Response& res) {
  Recorded rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.body = req.body;
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    rec.headers[name] = v;
  }
  std::function<Reply(const Recorded&)> fn;
  {
    std::lock_guard lk(mu_);
    // Logged before the reply is computed, so a test can see a request that is still stalled.
    log_.push_back(rec);
    auto it = routes_.find(rec.method + " " + rec.path);
    if (it != routes_.end()) fn = it->second;
  }
  // Called without the lock, so a scripted function may itself use on() or requests() without
  // deadlock.
  Reply reply = fn ? fn(rec) : unrouted(rec);
  if (reply.stall) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(60), [this] { return released_; });
  }
  res.status = reply.status;
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  res.set_content(reply.body, reply.content_type.c_str());
}

std::string json_quote(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative control values and pass
  // through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace fakes
