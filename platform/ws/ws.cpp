/*
 * Drives a Boost.Beast WebSocket stream in a blocking way: an operation starts an async call, then
 * runs the io_context on the calling thread until the handler has set a flag. open() resolves,
 * connects and does the TLS and WebSocket handshakes under one deadline, and only then do
 * send_text() and read() work. cancel() sets an atomic flag and posts the rest to the io_context,
 * so sockets and timers are touched by the driving thread alone. That posted work runs only while
 * an operation is running the context.
 */
#include "platform/ws/ws.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>

#include "platform/net/lookup.hpp"

namespace ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

struct Target {
  bool secure = false;
  std::string host;  // without brackets
  std::string port;
  // Starts with '/' and includes the query.
  std::string path;
};

// Accepts the two schemes in lower case only. User-info is refused, brackets come off an IPv6
// host, and a missing port becomes 443 or 80.
std::expected<Target, std::string> parse_url(std::string_view url) {
  Target t;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    t.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return std::unexpected("unsupported URL scheme (only ws and wss)");
  }
  auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (t.path.front() == '?') t.path.insert(0, "/");
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return std::unexpected("invalid WebSocket URL");
  std::string_view host = authority, port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid WebSocket URL");
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid WebSocket URL");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected("invalid WebSocket URL");
  // Digits only, so a service name such as "http" does not reach the resolver as a port.
  for (char c : port)
    if (c < '0' || c > '9') return std::unexpected("invalid WebSocket URL");
  t.host = std::string(host);
  t.port = port.empty() ? (t.secure ? "443" : "80") : std::string(port);
  return t;
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace

// Members are destroyed in reverse order, so tls goes before ctx, and the streams, timers and
// resolver go before ioc, which they refer to. Keep that order when adding fields. The plain bools
// need no lock because only the thread that drives the connection touches them.
struct Connection::Impl {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Tls = websocket::stream<ssl::stream<beast::tcp_stream>>;

  asio::io_context ioc;
  net::Lookup resolver{ioc};  // a stalled system resolver never holds up cancel()
  asio::steady_timer deadline{ioc};
  asio::steady_timer close_timer{ioc};
  std::optional<ssl::context> ctx;
  std::optional<Plain> plain;
  std::optional<Tls> tls;
  beast::flat_buffer buffer;
  // Written by cancel() from another thread, hence atomic.
  std::atomic<bool> cancel_flag{false};
  bool opened = false;
  bool closing = false;

  // The TCP layer under either stream, or null before open() has made one.
  beast::tcp_stream* lowest() {
    if (tls) return &beast::get_lowest_layer(*tls);
    if (plain) return &beast::get_lowest_layer(*plain);
    return nullptr;
  }

  // Closing the socket makes its pending operations complete with an error, and their handlers
  // then let run_until() return. Before a stream exists only the lookup is cancelled.
  void drop() {
    error_code ignored;
    resolver.cancel();
    if (auto* s = lowest()) s->socket().close(ignored);
  }

  // Runs the io_context on this thread until `done` is set by a completion handler.
  void run_until(const bool& done) {
    // The last run may have left the context stopped; without a restart run_one() would return 0
    // at once.
    ioc.restart();
    while (!done) {
      if (ioc.run_one() == 0) {
        if (done) break;
        ioc.restart();
      }
    }
  }

  template <class F>
  auto with_stream(F&& f) {
    // Without a TLS stream plain must be set, so this may be called only after open() has made a
    // stream.
    if (tls) return f(*tls);
    return f(*plain);
  }

  // Runs on the io_context thread: close politely when open, else just drop.
  void do_cancel() {
    // Before the opening handshake is done there is no session to close politely, and a close
    // already under way must not be started twice.
    if (!opened || closing) {
      drop();
      return;
    }
    closing = true;
    close_timer.expires_after(std::chrono::milliseconds(300));
    // ec is set when the timer was cancelled; only a real expiry cuts the connection.
    close_timer.async_wait([this](error_code ec) {
      if (!ec) drop();
    });
    with_stream([this](auto& s) {
      s.async_close(websocket::close_code::normal, [this](error_code) {
        close_timer.cancel();
        drop();
      });
    });
  }
};

std::string_view builtin_roots_data();

std::string_view builtin_roots() {
  return builtin_roots_data();
}

Connection::Connection() : impl_(std::make_unique<Impl>()) {}

// Drops the connection without a close frame; call close() first for a polite end.
Connection::~Connection() {
  impl_->drop();
}

bool Connection::cancelled() const {
  return impl_->cancel_flag.load();
}

void Connection::cancel() {
  // Set before the post, so that an operation woken by do_cancel() already sees the flag and
  // reports a cancellation.
  impl_->cancel_flag.store(true);
  // The handler holds a raw pointer to Impl, so the Connection must stay alive while another
  // thread may still call cancel().
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->do_cancel(); });
}

std::expected<void, std::string> Connection::open(std::string_view url, const Options& options) {
  auto& m = *impl_;
  auto target = parse_url(url);
  if (!target) return std::unexpected(target.error());
  if (!target->secure && !is_loopback(target->host))
    return std::unexpected("plain ws:// is only allowed to a loopback address");
  if (m.cancel_flag) return std::unexpected("operation cancelled");

  if (target->secure) {
    // The context has to exist before the stream, which keeps a reference to it.
    m.ctx.emplace(ssl::context::tls_client);
    m.ctx->set_verify_mode(ssl::verify_peer);
    error_code ec;
    // The caller's roots come first, then the built-in ones; if both are empty, OpenSSL's default
    // paths are used.
    std::string_view roots = options.ca_pem.empty() ? builtin_roots() : std::string_view(options.ca_pem);
    if (roots.empty()) {
      m.ctx->set_default_verify_paths(ec);
    } else {
      m.ctx->add_certificate_authority(asio::buffer(roots.data(), roots.size()), ec);
    }
    if (ec) return std::unexpected("could not load root certificates: " + ec.message());
    m.tls.emplace(m.ioc, *m.ctx);
    auto& ssl_stream = m.tls->next_layer();
    // SNI is only for names, never for literal addresses.
    error_code addr_ec;
    asio::ip::make_address(target->host, addr_ec);
    if (addr_ec && !SSL_set_tlsext_host_name(ssl_stream.native_handle(), target->host.c_str()))
      return std::unexpected("could not set TLS server name");
    // The chain check alone would accept a valid certificate issued for another host.
    ssl_stream.set_verify_callback(ssl::host_name_verification(target->host));
  } else {
    m.plain.emplace(m.ioc);
  }

  bool timed_out = false;
  // One timer covers every step from the lookup to the WebSocket handshake; it is not restarted in
  // between.
  m.deadline.expires_after(options.connect_timeout);
  m.deadline.async_wait([&m, &timed_out](error_code ec) {
    if (!ec) {
      timed_out = true;
      m.drop();
    }
  });
  // The order of the tests matters: drop() makes a pending step fail with an error that hides the
  // cause, so cancellation and timeout are reported ahead of ec.
  auto fail = [&](error_code ec) -> std::unexpected<std::string> {
    m.deadline.cancel();
    m.drop();
    if (m.cancel_flag) return std::unexpected(std::string("operation cancelled"));
    if (timed_out) return std::unexpected(std::string("connection timed out"));
    return std::unexpected(ec.message());
  };

  // Resolve.
  bool done = false;
  error_code ec;
  net::Endpoints endpoints;
  // The step handlers write to locals of open(), which works because run_until() does not return
  // before they have run.
  m.resolver.async_resolve(target->host, target->port, [&](error_code e, net::Endpoints r) {
    ec = e;
    endpoints = std::move(r);
    done = true;
  });
  m.run_until(done);
  // A step can succeed just as a cancel or the timeout arrives; operation_aborted then fills in
  // for the empty ec.
  if (ec || m.cancel_flag || timed_out) return fail(ec ? ec : asio::error::operation_aborted);

  // Connect.
  done = false;
  // Tries the resolved endpoints in turn until one connects.
  m.lowest()->async_connect(endpoints, [&](error_code e, const tcp::endpoint&) {
    ec = e;
    done = true;
  });
  m.run_until(done);
  if (ec || m.cancel_flag || timed_out) return fail(ec ? ec : asio::error::operation_aborted);

  if (m.tls) {
    done = false;
    m.tls->next_layer().async_handshake(ssl::stream_base::client, [&](error_code e) {
      ec = e;
      done = true;
    });
    m.run_until(done);
    if (ec || m.cancel_flag || timed_out) return fail(ec ? ec : asio::error::operation_aborted);
  }

  std::string host_header =
      target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host;
  if (!(target->secure ? target->port == "443" : target->port == "80")) host_header += ":" + target->port;

  done = false;
  m.with_stream([&](auto& s) {
    s.read_message_max(options.max_message_bytes);
    s.async_handshake(host_header, target->path, [&](error_code e) {
      ec = e;
      done = true;
    });
  });
  m.run_until(done);
  if (ec || m.cancel_flag || timed_out) return fail(ec ? ec : asio::error::operation_aborted);

  m.deadline.cancel();
  if (timed_out) return fail(asio::error::timed_out);
  // From here on the WebSocket stream's own timeouts apply; Beast wants the TCP layer's timer off
  // so that the two do not interfere.
  m.lowest()->expires_never();
  m.with_stream([&](auto& s) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::milliseconds(300);  // bounds our closing handshake
    if (options.idle_timeout.count() > 0) {
      t.idle_timeout = options.idle_timeout;
      t.keep_alive_pings = true;
    } else {
      t.idle_timeout = websocket::stream_base::none();
      t.keep_alive_pings = false;
    }
    s.set_option(t);
  });
  // Set last: until now a cancel just drops the socket, from now on it tries a close frame first.
  m.opened = true;
  return {};
}

// Blocks until the whole message is written or fails. The asio buffer only refers to text, so the
// caller's bytes must stay in place until then.
std::expected<void, std::string> Connection::send_text(std::string_view text) {
  auto& m = *impl_;
  if (!m.opened) return std::unexpected("not connected");
  if (m.cancel_flag) return std::unexpected("operation cancelled");
  bool done = false;
  error_code ec;
  m.with_stream([&](auto& s) {
    s.text(true);
    s.async_write(asio::buffer(text.data(), text.size()), [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
  });
  m.run_until(done);
  if (m.cancel_flag) return std::unexpected("operation cancelled");
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<Message, std::string> Connection::read() {
  auto& m = *impl_;
  if (!m.opened) return std::unexpected("not connected");
  if (m.cancel_flag) return std::unexpected("operation cancelled");
  // async_read() appends to the buffer, so the previous message has to go first.
  m.buffer.clear();
  bool done = false;
  error_code ec;
  m.with_stream([&](auto& s) {
    s.async_read(m.buffer, [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
  });
  m.run_until(done);
  // Tested first, since a read ended by our own cancel could otherwise pass for a close by the
  // peer.
  if (m.cancel_flag) return std::unexpected("operation cancelled");
  if (ec == websocket::error::closed) return Message{Kind::closed, {}};
  if (ec) return std::unexpected(ec.message());
  bool text = m.with_stream([](auto& s) { return s.got_text(); });
  return Message{text ? Kind::text : Kind::binary, beast::buffers_to_string(m.buffer.data())};
}

// A second call, or one without an open connection, only drops the socket. The outcome of the
// close handshake is not reported.
void Connection::close(std::chrono::milliseconds bound) {
  auto& m = *impl_;
  if (!m.opened || m.closing) {
    m.drop();
    return;
  }
  // Makes a cancel() during the wait drop the connection at once instead of starting a second
  // close.
  m.closing = true;
  bool done = false;
  m.close_timer.expires_after(bound);
  // On expiry drop() makes async_close() complete with an error, which sets done and ends the
  // wait.
  m.close_timer.async_wait([&m](error_code ec) {
    if (!ec) m.drop();
  });
  m.with_stream([&](auto& s) {
    s.async_close(websocket::close_code::normal, [&](error_code) {
      m.close_timer.cancel();
      done = true;
    });
  });
  m.run_until(done);
  m.drop();
}

}  // namespace ws
