#pragma once
// A blocking WebSocket client (RFC 6455) over TLS, on Boost.Beast. One thread drives a connection; any other
// thread may cancel it. "wss" verifies the peer's certificate chain and host name; plain "ws" is refused for
// every host but loopback, where only test fakes listen.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace ws {

struct Options {
  // Bounds TCP connect, TLS handshake and the opening handshake together.
  std::chrono::milliseconds connect_timeout{15000};
  // With no frame for half of this a ping goes out; with nothing (not even the pong) for all of it the
  // connection counts as dead and the pending read fails. Zero turns the check off.
  std::chrono::milliseconds idle_timeout{60000};
  // PEM roots to trust instead of the built-in set (tests trust their own authority this way).
  std::string ca_pem;
  std::size_t max_message_bytes = 16 * 1024 * 1024;
};

enum class Kind { text, binary, closed };

struct Message {
  Kind kind = Kind::closed;
  std::string data;
};

// The built-in public roots (PEM), taken from the build machine's CA bundle when the program was built.
std::string_view builtin_roots();

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects, shakes hands and returns once the connection is open. The error text is the client's own.
  std::expected<void, std::string> open(std::string_view url, const Options& options = {});
  std::expected<void, std::string> send_text(std::string_view text);
  // The next data frame, or Kind::closed when the peer closed. Pings are answered inside; pongs are skipped.
  std::expected<Message, std::string> read();
  // Sends a close frame and waits for the peer's, at most `bound`, then drops the connection.
  void close(std::chrono::milliseconds bound = std::chrono::milliseconds(500));
  // Any thread: a polite close (bounded by 300 ms), then the pending and every later operation fail.
  void cancel();
  bool cancelled() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ws
