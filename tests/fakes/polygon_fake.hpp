/*
 * Runs an HTTP server on a free loopback port in a thread of its own and plays scripted answers
 * back to the code under test. A request is recorded first, then takes the oldest queued answer,
 * or the default when the queue is empty, waits out that answer's delay and only then has its key
 * checked. The test and the server's worker threads share the queue, the default and the record,
 * so one mutex guards all three.
 */
#pragma once
// Loopback stand-in for Polygon's aggregates API: GET /v2/aggs/ticker/... with a bearer key, answered with
// the JSON body (and status) the test queues; a wrong bearer gets the vendor's 401 body. Raw request targets
// are recorded so tests can check the path's encoding.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class PolygonFake {
 public:
  struct Answer {
    int status = 200;
    std::string body = R"({"status":"OK","resultsCount":0})";
    std::chrono::milliseconds delay{0};
  };
  struct Captured {
    std::string target;  // raw path and query as sent
    std::string authorization;
    std::string user_agent;
  };

  explicit PolygonFake(std::string key) : key_(std::move(key)) {
    server_.Get(R"(/v2/aggs/ticker/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(
            {req.target, req.get_header_value("Authorization"), req.get_header_value("User-Agent")});
        // The answer is taken before the key is checked, so a request with a wrong bearer uses one
        // up too: with two queued, a bad call gets 401 and the good call after it gets the second.
        if (!answers_.empty()) {
          a = std::move(answers_.front());
          answers_.pop_front();
        } else {
          a = default_;
        }
      }
      // The wait runs outside the lock, so a delayed answer holds up neither push() nor other
      // requests.
      auto until = std::chrono::steady_clock::now() + a.delay;
      while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (req.get_header_value("Authorization") != "Bearer " + key_) {
        res.status = 401;
        res.set_content(R"({"status":"ERROR","request_id":"x","error":"Unknown API Key"})",
                        "application/json");
        return;
      }
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PolygonFake() {
    // Set before stop() so that a handler still in its delay leaves the loop within about 10 ms;
    // the join would otherwise last until the delay ran out.
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void push(Answer a) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(a));
  }
  void set_default(Answer a) {
    std::lock_guard lock(mu_);
    default_ = std::move(a);
  }
  std::vector<Captured> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t request_count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  std::string key_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  Answer default_;
  std::vector<Captured> requests_;
};

}  // namespace fakes
