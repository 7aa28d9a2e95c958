#pragma once
// Loopback fakes of the Alpaca broker: a REST server (trading or market data; both route sets are served)
// that records every request and answers in the broker's own formats, and the market-data WebSocket stream
// with its real connect / auth / subscribe exchange.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fakes/ws_server.hpp"

namespace fakes {

class AlpacaRest {
 public:
  struct Received {
    std::string method;
    std::string target;  // path and query as sent (still percent-encoded)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };

  AlpacaRest();
  ~AlpacaRest();
  AlpacaRest(const AlpacaRest&) = delete;
  AlpacaRest& operator=(const AlpacaRest&) = delete;

  std::string base() const;  // http://127.0.0.1:<port>
  // Answers `method` on `path` (without the query) with `reply` from now on.
  void reply(const std::string& method, const std::string& path, Reply reply);
  std::vector<Received> received() const;
  std::size_t count() const;

  // The broker's refusal bodies.
  static Reply error(int status, int code, const std::string& message);
  static Reply wash_trade();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The market-data stream. Each connection: [{"T":"success","msg":"connected"}], then the auth message is
// checked against the expected pair ([{"T":"success","msg":"authenticated"}] or
// [{"T":"error","code":402,"msg":"auth failed"}] and a close), then the subscription is answered, then
// `script` runs (send frames, drop, idle ...). The first two client frames of every connection are recorded.
class AlpacaStream {
 public:
  using Script = std::function<void(WsPeer& peer, int connection)>;
  // With `tls` the stream is served as wss with that identity.
  AlpacaStream(std::string key, std::string secret, Script script,
               std::optional<TlsIdentity> tls = std::nullopt);
  ~AlpacaStream();

  std::string base() const;  // http(s)://127.0.0.1:<port> (the stream's endpoint override form)
  int connections() const;
  // Auth and subscribe frames as received, two per connection that got that far.
  std::vector<std::string> client_frames() const;
  // Waits until `n` connections have subscribed (false after ~10 s).
  bool wait_subscribed(int n) const;
  // Connections that have ended (the handler returned).
  int ended() const;

  static std::string trade(const std::string& symbol, double price, double size, const std::string& time);

 private:
  std::string key_, secret_;
  Script script_;
  mutable std::mutex mu_;
  std::vector<std::string> frames_;
  std::atomic<int> subscribed_{0};
  std::atomic<int> ended_{0};
  std::atomic<int> next_{0};
  bool tls_ = false;
  std::unique_ptr<WsServer> server_;
};

}  // namespace fakes
