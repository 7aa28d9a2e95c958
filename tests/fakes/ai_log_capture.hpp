#pragma once
// Captures the log lines the program writes (through the web-view sink), for tests that check what is and is
// not logged. sync() writes a marker and waits until the logging thread delivered it, so every line written
// before the call is in lines().
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"

namespace fakes {

class LogCapture {
 public:
  LogCapture() {
    (void)logging::start({.dir = {}, .to_stdout = false});
    logging::set_webview_sink([this](std::string_view line, logging::Level) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    });
  }
  ~LogCapture() {
    logging::set_webview_sink({});
    logging::stop();
  }

  // Every line written so far, the sync markers left out.
  std::vector<std::string> sync() {
    const std::string marker = "sync-marker-" + std::to_string(++seq_);
    logging::warn("test", "{}", marker);
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] {
      for (const auto& l : lines_)
        if (l.find(marker) != std::string::npos) return true;
      return false;
    });
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find("sync-marker-") == std::string::npos) out.push_back(l);
    return out;
  }

  void clear() {
    sync();
    std::lock_guard lk(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  int seq_ = 0;
};

}  // namespace fakes
