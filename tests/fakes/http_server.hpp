#pragma once
// A loopback HTTP server for tests: register cpp-httplib handlers, start() binds 127.0.0.1 on a free port,
// and the destructor stops it.
//   fakes::HttpServer srv;
//   srv.server().Get("/v1/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}",
//   "application/json"); }); srv.start(); http::Request r; r.url = srv.url("/v1/x");
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace fakes {

class HttpServer {
 public:
  HttpServer() = default;
  ~HttpServer() { stop(); }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& server() { return server_; }

  // `host` may be another loopback address (127.0.0.2) to stand for a host elsewhere.
  void start(const std::string& host = "127.0.0.1") {
    host_ = host;
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
};

}  // namespace fakes
