#pragma once
// A loopback WebSocket server for tests (plain or TLS), on Boost.Beast. Each accepted connection runs the
// test's handler on its own thread; the destructor shuts every socket and joins.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // The next text frame; nullopt when the client closed or the connection broke.
  virtual std::optional<std::string> read_text() = 0;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool send_binary(const std::string& data) = 0;
  virtual bool send_ping() = 0;
  // Sends a close frame (the client's answer is not awaited).
  virtual void close() = 0;
  // Drops the TCP connection without a closing handshake.
  virtual void drop() = 0;
  // Whether the client's close frame arrived (after read_text returned nullopt).
  virtual bool got_close() const = 0;
  // Does nothing (reads nothing, so pings go unanswered) for `max` or until the server stops.
  virtual void idle(std::chrono::milliseconds max) = 0;
};

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class WsServer {
 public:
  using Handler = std::function<void(WsPeer&)>;
  // With `tls` the server speaks wss with that certificate; without, plain ws.
  explicit WsServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::atomic<int> accepted_{0};
};

// A self-signed certificate (and its key) for the given DNS names and IP addresses.
TlsIdentity make_identity(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips);

}  // namespace fakes
