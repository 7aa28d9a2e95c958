/*
 * Runs an HTTP server on its own thread and answers from a queue, or from a default once the queue
 * is empty. The handler records the request and takes an answer under one lock, then checks the
 * key, then sends the body whole or in chunks that pause or break off. The destructor raises
 * stopping_ before it stops the server and joins the thread.
 */
#pragma once
// Loopback stand-in for the vendor's historical service: POST /v0/timeseries.get_range with form fields and
// HTTP Basic auth, answered with whatever the test queues (zstd DBN bytes, JSON error bodies, slow or cut
// answers). Every request is recorded.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class DatabentoHistFake {
 public:
  struct Captured {
    std::string path;
    std::map<std::string, std::string> form;
    std::string authorization;
    std::string content_type;
  };
  // With cut_after left at npos the body goes out in one piece and stall and drop are ignored.
  // When cut_after is set, drop wins over stall.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/zstd";
    // Send this many bytes, then stall for `stall` or drop the connection.
    size_t cut_after = std::string::npos;
    std::chrono::milliseconds stall{0};
    bool drop = false;
  };

  explicit DatabentoHistFake(std::string key) : key_(std::move(key)) {
    server_.Post("/v0/timeseries.get_range",
                 [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    // Binding comes before the thread starts, so port_ is settled by then; the constructor returns
    // only once the server reports that it is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~DatabentoHistFake() {
    // Must come before the join: a stalled answer polls this flag and would otherwise hold its
    // worker for the whole stall.
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void push(Answer a) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(a));
  }
  // Answers used when the queue is empty.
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
  static std::string base64(const std::string& in) {
    static constexpr char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes make four symbols of six bits, so "k1:" gives "azE6". The test is i + 2 < size()
    // because size() - 2 would wrap around on very short input.
    for (; i + 2 < in.size(); i += 3) {
      unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
      out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One byte left over gives two symbols and two pads ("a" becomes "YQ=="); two give three
    // symbols and one pad ("ab" becomes "YWI=").
    if (i + 1 == in.size()) {
      unsigned v = (unsigned char)in[i] << 16;
      out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
      unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
      out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
  }
  void handle(const httplib::Request& req, httplib::Response& res) {
    Captured c;
    c.path = req.path;
    for (auto& [k, v] : req.params) c.form[k] = v;
    c.authorization = req.get_header_value("Authorization");
    c.content_type = req.get_header_value("Content-Type");
    Answer a;
    {
      // This block precedes the key check, so a refused request is recorded too and also uses up a
      // queued answer.
      std::lock_guard lock(mu_);
      requests_.push_back(c);
      if (!answers_.empty()) {
        a = std::move(answers_.front());
        answers_.pop_front();
      } else {
        a = default_;
      }
    }
    // The key is the Basic user name and the password is empty, hence the trailing colon.
    if (c.authorization != "Basic " + base64(key_ + ":")) {
      res.status = 401;
      res.set_content(R"({"detail":"Authentication failed."})", "application/json");
      return;
    }
    res.status = a.status;
    if (a.cut_after == std::string::npos) {
      res.set_content(a.body, a.content_type);
      return;
    }
    // The provider runs after this handler has returned, so the answer lives on in a shared
    // pointer held by the lambda.
    auto shared = std::make_shared<Answer>(std::move(a));
    res.set_chunked_content_provider(
        shared->content_type, [this, shared](size_t offset, httplib::DataSink& sink) {
          // With a 10-byte body and cut_after 4, the first call sends 4 bytes; the next comes with
          // offset 4 and either drops or waits and sends the other 6. A cut past the end is
          // clamped to the body size.
          size_t first = std::min(shared->cut_after, shared->body.size());
          if (offset < first) {
            sink.write(shared->body.data() + offset, first - offset);
            return true;
          }
          // Returning false makes httplib abandon the response without its closing chunk, so the
          // client sees a cut transfer.
          if (shared->drop) return false;
          auto until = std::chrono::steady_clock::now() + shared->stall;
          while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (offset < shared->body.size())
            sink.write(shared->body.data() + offset, shared->body.size() - offset);
          sink.done();
          return true;
        });
  }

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
