/*
 * Runs a WebSocket server on a free loopback port, plain or over TLS, with blocking calls and a
 * thread for each connection. The accept thread notes a new socket's descriptor and starts a
 * thread that does the TLS handshake if there is a context, then the WebSocket upgrade, and hands
 * the handler a peer wrapping the stream. The connection lasts until the handler returns. The
 * destructor shuts the sockets down to free threads blocked on them, then joins. The certificate
 * builder at the end makes an identity the constructor can take.
 */
#include "tests/fakes/ws_server.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>

namespace fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Written once for both the plain and the TLS stream. It holds references only, so it must not
// outlive the connection thread's stream.
template <class Stream>
class Peer final : public WsPeer {
 public:
  Peer(Stream& s, const std::atomic<bool>& stopping) : s_(s), stopping_(stopping) {}
  std::optional<std::string> read_text() override {
    for (;;) {
      beast::flat_buffer buf;
      boost::system::error_code ec;
      s_.read(buf, ec);
      // This error means the closing handshake took place; a cut connection gives a different one,
      // so got_close() stays false for it.
      if (ec == websocket::error::closed) {
        got_close_ = true;
        return std::nullopt;
      }
      if (ec) return std::nullopt;
      // A binary message is read whole and passed over, and the fresh buffer in each round keeps
      // its bytes out of the next text.
      if (s_.got_text()) return beast::buffers_to_string(buf.data());
    }
  }
  bool send_text(const std::string& text) override {
    boost::system::error_code ec;
    // The stream keeps its text or binary mode between writes, so each send sets it again.
    s_.text(true);
    s_.write(asio::buffer(text), ec);
    return !ec;
  }
  bool send_binary(const std::string& data) override {
    boost::system::error_code ec;
    s_.binary(true);
    s_.write(asio::buffer(data), ec);
    return !ec;
  }
  bool send_ping() override {
    boost::system::error_code ec;
    s_.ping({}, ec);
    return !ec;
  }
  void close() override {
    boost::system::error_code ec;
    s_.close(websocket::close_code::normal, ec);
  }
  void drop() override {
    // Works on the TCP socket below the WebSocket and TLS layers, so the client sees the
    // connection end without a close frame.
    auto& sock = beast::get_lowest_layer(s_);
    ::shutdown(sock.native_handle(), SHUT_RDWR);
  }
  bool got_close() const override { return got_close_; }
  void idle(std::chrono::milliseconds max) override {
    auto until = std::chrono::steady_clock::now() + max;
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  Stream& s_;
  const std::atomic<bool>& stopping_;
  bool got_close_ = false;
};

}  // namespace

struct WsServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  // Holds a value only when an identity was given, and that decides which stream type each
  // connection gets.
  std::optional<ssl::context> ctx;
  Handler handler;  // lives until every connection thread has been joined
  std::atomic<bool> stopping{false};
  std::mutex mu;
  // Kept because each socket itself moves into its thread, out of the destructor's reach.
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::thread accept_thread;
};

WsServer::WsServer(Handler handler, std::optional<TlsIdentity> tls) : impl_(std::make_unique<Impl>()) {
  auto& m = *impl_;
  if (tls) {
    m.ctx.emplace(ssl::context::tls_server);
    m.ctx->use_certificate_chain(asio::buffer(tls->cert_pem));
    m.ctx->use_private_key(asio::buffer(tls->key_pem), ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  m.acceptor.open(ep.protocol());
  m.acceptor.set_option(tcp::acceptor::reuse_address(true));
  m.acceptor.bind(ep);
  m.acceptor.listen();
  // Port 0 in the bind lets the system choose, so the real port is read back here.
  port_ = m.acceptor.local_endpoint().port();
  m.handler = std::move(handler);
  m.accept_thread = std::thread([this] {
    auto& m = *impl_;
    while (!m.stopping) {
      boost::system::error_code ec;
      tcp::socket sock(m.ioc);
      m.acceptor.accept(sock, ec);
      // A connection that arrives as the destructor starts is dropped here and gets no thread.
      if (ec || m.stopping) break;
      ++accepted_;
      std::lock_guard lock(m.mu);
      // Must come before the move below, since a moved-from socket no longer has the descriptor.
      m.fds.push_back(sock.native_handle());
      m.threads.emplace_back([this, sock = std::move(sock)]() mutable {
        auto& m = *impl_;
        boost::system::error_code ec;
        if (m.ctx) {
          websocket::stream<ssl::stream<tcp::socket>> s(std::move(sock), *m.ctx);
          s.next_layer().handshake(ssl::stream_base::server, ec);
          if (ec) return;
          s.accept(ec);
          if (ec) return;
          Peer<decltype(s)> peer(s, m.stopping);
          m.handler(peer);
        } else {
          websocket::stream<tcp::socket> s(std::move(sock));
          s.accept(ec);
          if (ec) return;
          Peer<decltype(s)> peer(s, m.stopping);
          m.handler(peer);
        }
      });
    }
  });
}

WsServer::~WsServer() {
  auto& m = *impl_;
  // Set before the shutdown that wakes the blocked accept, so the loop ends instead of taking
  // another connection.
  m.stopping = true;
  ::shutdown(m.acceptor.native_handle(), SHUT_RDWR);
  // Joined first, so that no descriptor or thread can be added once the lists are taken below.
  m.accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m.mu);
    for (int fd : m.fds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(m.threads);
  }
  for (auto& t : threads) t.join();
}

TlsIdentity make_identity(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) {
  EVP_PKEY* key = EVP_EC_gen("prime256v1");
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago until a day from now, in seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("tickvane test"), -1, -1, 0);
  // Issuer and subject are the same and the key signs its own certificate, so with CA:TRUE below a
  // client can load cert_pem as its trust root.
  X509_set_issuer_name(cert, name);
  std::string san;
  for (auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (auto& i : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + i;
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  if (!san.empty()) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE");
  X509_add_ext(cert, bc, -1);
  X509_EXTENSION_free(bc);
  // Comes last because the signature covers all the fields and extensions set above.
  X509_sign(cert, key, EVP_sha256());

  TlsIdentity out;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the bytes are copied out before BIO_free.
  long n = BIO_get_mem_data(b, &data);
  out.cert_pem.assign(data, n);
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  n = BIO_get_mem_data(b, &data);
  out.key_pem.assign(data, n);
  BIO_free(b);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace fakes
