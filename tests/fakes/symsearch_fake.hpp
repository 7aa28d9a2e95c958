/*
 * Runs an HTTP server on a free loopback port in its own thread and gives each search the next
 * queued answer. The handler holds the mutex from recording the request until the response is
 * filled, so concurrent searches are recorded in the same order as they take answers. The test
 * queues and reads under that mutex too.
 */
#pragma once
// Loopback stand-in for the finance symbol-search service: GET /v1/finance/search answered with the JSON the
// test queues; the query parameters, their order and the user agent are recorded.
#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class SymsearchFake {
 public:
  struct Answer {
    int status = 200;
    std::string body = R"({"count":0,"quotes":[]})";
  };
  struct Captured {
    // The target keeps the encoding as sent while q is decoded: for "?q=BRK%20B" q holds "BRK B".
    std::string target;
    std::string user_agent;
    std::string q;
  };

  SymsearchFake() {
    server_.Get("/v1/finance/search", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.push_back({req.target, req.get_header_value("User-Agent"), req.get_param_value("q")});
      // Stays at its defaults when the queue is empty, so a search beyond the queued ones gets a
      // 200 with no quotes.
      Answer a;
      if (!answers_.empty()) {
        a = std::move(answers_.front());
        answers_.pop_front();
      }
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SymsearchFake() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void push(Answer a) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(a));
  }
  std::vector<Captured> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<Captured> requests_;
};

}  // namespace fakes
