#pragma once
// Client of the vendor's live gateway: plain TCP, a text greeting and challenge, a SHA-256 challenge response
// built from the key (the key itself never travels), subscription lines, the session start, then DBN
// metadata and records. Every wait has a time-out, and stop() from any thread ends a wait at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbn/dbn.hpp"
#include "platform/json/error.hpp"

namespace dbn {

struct LiveOptions {
  std::string host;  // empty: the dataset's gateway (GLBX.MDP3 -> glbx-mdp3.lsg.databento.com)
  std::uint16_t port = 13000;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds auth_timeout{10'000};
  // Silence longer than this ends the session (the gateway sends heartbeats when idle).
  std::chrono::milliseconds read_timeout{65'000};
  int heartbeat_interval_s = 30;
};

struct Subscription {
  std::vector<std::string> symbols;
  std::string schema;    // "trades"
  std::string stype_in;  // "continuous"
  std::optional<std::uint64_t> start_ns;
};

// "<hex sha256 of "cram|key">-<last five characters of the key>".
std::string challenge_response(const std::string& cram, const std::string& key);
// The gateway host of a dataset: lower case, '.' as '-', then ".lsg.databento.com".
std::string gateway_host(const std::string& dataset);
// The subscription lines, at most 500 symbols each, the last one marked is_last=1.
std::vector<std::string> subscription_lines(const Subscription& sub, std::uint32_t first_id = 0);

class Live {
 public:
  Live();
  ~Live();
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // Connects, reads the greeting and challenge, authenticates for `dataset`. A refused login gives the
  // gateway's error text.
  tv::Result<void> connect(const std::string& key, const std::string& dataset, LiveOptions options);
  tv::Result<void> subscribe(const Subscription& sub);
  // Starts the session and reads the stream's metadata.
  tv::Result<Metadata> start();
  // The next record; std::nullopt when the gateway ended the stream. The record stays valid until the next
  // call.
  tv::Result<std::optional<Record>> next_record();
  // Closes the connection; a wait in another thread returns at once with an error. Safe from any thread.
  void stop();
  bool stopped() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dbn
