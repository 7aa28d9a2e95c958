/*
 * Runs ws::Connection against an in-process fake server whose handler scripts the peer's side of
 * each exchange. A connection is opened, then used for sends and reads; read yields a text, binary
 * or closed message, or an error when the peer goes silent or the connection is cancelled. The TLS
 * tests vary the certificate, the trusted roots and the host name, so a refusal can be traced to
 * one of them.
 */
#include "platform/ws/ws.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/fakes/ws_server.hpp"

namespace {

using namespace std::chrono_literals;

// Echoes text frames back until the client goes away.
void echo(fakes::WsPeer& peer) {
  while (auto text = peer.read_text()) peer.send_text("echo:" + *text);
}

// The host is a parameter so one server can be reached by name or by address, which the
// certificate checks tell apart.
std::string url(const fakes::WsServer& s, const std::string& host = "127.0.0.1", const char* scheme = "ws") {
  return std::string(scheme) + "://" + host + ":" + std::to_string(s.port()) + "/v2/iex";
}

TEST(Ws, PlainLoopbackExchangesTextAndSeesClose) {
  fakes::WsServer server([](fakes::WsPeer& peer) {
    auto first = peer.read_text();
    peer.send_binary("bin");
    peer.send_ping();
    peer.send_text("got:" + first.value_or("?"));
    peer.close();
  });
  ws::Connection c;
  ASSERT_TRUE(c.open(url(server)).has_value());
  ASSERT_TRUE(c.send_text("hello").has_value());
  auto m = c.read();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->kind, ws::Kind::binary);
  // The ping sent between the two messages does not surface: this read returns the text.
  m = c.read();
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->kind, ws::Kind::text);
  EXPECT_EQ(m->data, "got:hello");
  m = c.read();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->kind, ws::Kind::closed);
}

TEST(Ws, RefusesPlainTextToOtherHostsAndBadUrls) {
  // In order: two plain ws hosts that are not loopback, a wrong scheme, an empty host, userinfo,
  // and a port that is not a number.
  for (const char* u : {"ws://example.com/v2/iex", "ws://10.0.0.1:80/", "http://127.0.0.1/", "wss://",
                        "ws://u@127.0.0.1/", "ws://127.0.0.1:8x/"}) {
    ws::Connection c;
    auto r = c.open(u);
    EXPECT_FALSE(r.has_value()) << u;
  }
}

TEST(Ws, ConnectFailureGivesClientError) {
  int port;
  {
    // The server lives just long enough to supply a port number; once it is gone, a connect to
    // that port is expected to be refused.
    fakes::WsServer gone(echo);
    port = gone.port();
  }
  ws::Connection c;
  auto r = c.open("ws://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
}

TEST(Ws, TlsVerifiesChainAndHostName) {
  auto id = fakes::make_identity({"localhost"}, {"127.0.0.1"});
  fakes::WsServer server(echo, id);
  ws::Options trusted;
  // The certificate is self-signed, so it serves as its own trust root.
  trusted.ca_pem = id.cert_pem;
  {
    ws::Connection c;
    ASSERT_TRUE(c.open(url(server, "localhost", "wss"), trusted).has_value());
    ASSERT_TRUE(c.send_text("x").has_value());
    auto m = c.read();
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->data, "echo:x");
    c.close();
  }
  {
    ws::Connection c;
    EXPECT_TRUE(c.open(url(server, "127.0.0.1", "wss"), trusted).has_value());
  }
  {  // The built-in public roots do not vouch for a self-signed certificate.
    ws::Connection c;
    auto r = c.open(url(server, "localhost", "wss"));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
  }
}

TEST(Ws, TlsRejectsCertificateForAnotherHost) {
  auto id = fakes::make_identity({"stream.example.org"}, {});
  fakes::WsServer server(echo, id);
  ws::Options trusted;
  // The chain is trusted here, which leaves the name mismatch as the reason for the failure.
  trusted.ca_pem = id.cert_pem;
  for (const char* host : {"localhost", "127.0.0.1"}) {
    ws::Connection c;
    auto r = c.open(url(server, host, "wss"), trusted);
    ASSERT_FALSE(r.has_value()) << host;
    EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
  }
}

TEST(Ws, BuiltinRootsArePresent) {
  EXPECT_NE(ws::builtin_roots().find("BEGIN CERTIFICATE"), std::string_view::npos);
}

TEST(Ws, SilentPeerIsDetectedByUnansweredPing) {
  fakes::WsServer server([](fakes::WsPeer& peer) {
    peer.read_text();
    peer.idle(30s);  // neither reads nor answers pings
  });
  ws::Options o;
  o.idle_timeout = 600ms;
  ws::Connection c;
  ASSERT_TRUE(c.open(url(server), o).has_value());
  ASSERT_TRUE(c.send_text("hi").has_value());
  auto m = c.read();
  ASSERT_FALSE(m.has_value());
  // The read ended through the idle bound, not through cancel; this flag tells the two apart.
  EXPECT_FALSE(c.cancelled());
}

TEST(Ws, LivelyPeerIsNotTimedOut) {
  // A peer that reads (and so answers pings) but sends nothing keeps the connection open well past the idle
  // bound: the read ends only when the test cancels it.
  fakes::WsServer server([](fakes::WsPeer& peer) {
    while (peer.read_text()) {
    }
  });
  ws::Options o;
  o.idle_timeout = 400ms;
  ws::Connection c;
  ASSERT_TRUE(c.open(url(server), o).has_value());
  std::thread later([&] {
    // Three idle bounds of 400 ms pass before the cancel.
    std::this_thread::sleep_for(1200ms);
    c.cancel();
  });
  auto m = c.read();
  later.join();
  EXPECT_FALSE(m.has_value());
  EXPECT_TRUE(c.cancelled());
}

TEST(Ws, CancelFromAnotherThreadEndsPendingReadPolitely) {
  // Declared before the server, so it is destroyed after it; atomic because the handler writes it
  // while the test thread polls.
  std::atomic<bool> saw_close{false};
  fakes::WsServer server([&](fakes::WsPeer& peer) {
    while (peer.read_text()) {
    }
    saw_close = peer.got_close();
  });
  ws::Connection c;
  ASSERT_TRUE(c.open(url(server)).has_value());
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    c.cancel();
  });
  auto m = c.read();
  canceller.join();
  EXPECT_FALSE(m.has_value());
  EXPECT_TRUE(c.cancelled());
  // Cancelling ends sends as well as the pending read.
  EXPECT_FALSE(c.send_text("after").has_value());
  // The server sees the close frame before its connection ends.
  for (int i = 0; i < 200 && !saw_close; ++i) std::this_thread::sleep_for(10ms);
  // The loop above polls up to 200 times 10 ms, about two seconds.
  EXPECT_TRUE(saw_close);
}

TEST(Ws, CancelBeforeOpenFailsFast) {
  fakes::WsServer server(echo);
  ws::Connection c;
  c.cancel();
  // The earlier cancel sticks: open does not clear it, though the server is there to connect to.
  EXPECT_FALSE(c.open(url(server)).has_value());
}

}  // namespace
