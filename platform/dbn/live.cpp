/*
 * Logs in to the gateway with lines of text, then reads a binary DBN stream from the same socket.
 * The calls go in the order connect(), subscribe(), start(), next_record(), and each blocks:
 * Impl::run() turns one asynchronous operation into a wait with a time-out. Received bytes collect
 * in `pending`, from which read_line() takes text during the login and the decoder takes the rest
 * once the session starts. stop() sets a flag and posts the closing of the socket to the waiting
 * thread.
 */
#include "platform/dbn/live.hpp"

#include <openssl/evp.h>

#include <boost/asio.hpp>
#include <cctype>
#include <map>

#include "platform/net/lookup.hpp"

namespace dbn {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string challenge_response(const std::string& cram, const std::string& key) {
  std::string input = cram + "|" + key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // The high half of each byte comes first, so 0x3f becomes "3f" and the 32-byte SHA-256 digest
  // gives 64 characters.
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  out += "-";
  out += key.size() >= 5 ? key.substr(key.size() - 5) : key;
  return out;
}

std::string gateway_host(const std::string& dataset) {
  std::string h;
  for (char c : dataset)
    h.push_back(c == '.' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return h + ".lsg.databento.com";
}

std::vector<std::string> subscription_lines(const Subscription& sub, std::uint32_t first_id) {
  constexpr size_t CHUNK = 500;
  std::vector<std::string> lines;
  // With 1200 symbols, i takes 0, 500 and 1000, giving lines of 500, 500 and 200 with ids first_id
  // to first_id + 2; only the third has i + CHUNK >= 1200 and is marked last. Exactly 1000 symbols
  // give two lines and no empty third. An empty list still gives one line, with nothing after
  // "symbols=".
  for (size_t i = 0; i < sub.symbols.size() || (i == 0 && sub.symbols.empty()); i += CHUNK) {
    std::string symbols;
    for (size_t k = i; k < std::min(sub.symbols.size(), i + CHUNK); ++k) {
      if (k > i) symbols += ",";
      symbols += sub.symbols[k];
    }
    bool last = i + CHUNK >= sub.symbols.size();
    std::string line = "schema=" + sub.schema + "|stype_in=" + sub.stype_in + "|symbols=" + symbols;
    if (sub.start_ns) line += "|start=" + std::to_string(*sub.start_ns);
    line += "|snapshot=0|id=" + std::to_string(first_id + static_cast<std::uint32_t>(lines.size())) +
            "|is_last=" + (last ? "1" : "0") + "\n";
    lines.push_back(std::move(line));
    if (sub.symbols.empty()) break;
  }
  return lines;
}

namespace {

// Splits "a=1|b=x=y|c" into a -> "1" and b -> "x=y": only the first '=' of a part divides it, and
// a part without one is dropped. A repeated name keeps its last value.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t bar = line.find('|', pos);
    std::string part = line.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
    size_t eq = part.find('=');
    if (eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return out;
}

}  // namespace

// `io` is declared before the socket and resolver because both are built on it and must be
// destroyed before it.
struct Live::Impl {
  asio::io_context io;
  tcp::socket sock{io};
  net::Lookup resolver{io};  // a stalled system resolver never holds up stop()
  // Written by stop() from other threads and never cleared, so a stopped object cannot connect
  // again.
  std::atomic<bool> stopped{false};
  std::string pending;  // bytes received beyond the last text line
  Decoder decoder{Compression::None};
  bool started = false;
  LiveOptions opt;
  std::vector<char> buf = std::vector<char>(64 * 1024);

  // Runs one asynchronous operation to its end, the time-out or stop().
  template <class Start>
  error_code run(Start&& start, std::chrono::milliseconds timeout) {
    if (stopped) return asio::error::operation_aborted;
    bool done = false;
    error_code result;
    // The handler writes to locals of this call, so run() must not return while the operation is
    // still pending.
    start([&](error_code ec) {
      done = true;
      result = ec;
    });
    // A context that ran out of work stays stopped, and without the restart the next run_for()
    // would return at once.
    io.restart();
    io.run_for(timeout);
    // Time ran out with the operation still pending. After the cancel, the context runs until the
    // handler has been called, since it refers to locals here and to buffers of the caller.
    if (!done) {
      error_code ignored;
      resolver.cancel();
      sock.cancel(ignored);
      io.restart();
      io.run();
      return stopped ? asio::error::operation_aborted : asio::error::timed_out;
    }
    // A stop() that came in meanwhile outweighs the result, even a success.
    if (stopped) return asio::error::operation_aborted;
    return result;
  }

  tv::Error io_error(const char* what, error_code ec) const {
    if (stopped || ec == asio::error::operation_aborted) return tv::Error("live connection stopped");
    if (ec == asio::error::timed_out) return tv::Error(std::string(what) + ": timed out");
    if (ec == asio::error::eof) return tv::Error(std::string(what) + ": the gateway closed the connection");
    return tv::Error(std::string(what) + ": " + ec.message());
  }

  // Appends what arrives to `pending`; 0 bytes on a clean end of stream.
  tv::Result<size_t> read_some(const char* what, std::chrono::milliseconds timeout) {
    size_t got = 0;
    auto ec = run(
        [&](auto done) {
          sock.async_read_some(asio::buffer(buf), [&, done](error_code e, size_t n) {
            got = n;
            done(e);
          });
        },
        timeout);
    // An end of stream is not an error here: callers tell it by the 0 and decide whether it came
    // too early.
    if (ec == asio::error::eof) return size_t{0};
    if (ec) return std::unexpected(io_error(what, ec));
    pending.append(buf.data(), got);
    return got;
  }

  // Takes one line off the front of `pending` and leaves the rest: "a=1\r\nb=2" returns "a=1" and
  // keeps "b=2" for the next line or the decoder. The time-out applies to each read, not to the
  // whole line.
  tv::Result<std::string> read_line(std::chrono::milliseconds timeout) {
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      // Checked only when no newline is found, so `pending` can reach 128 KiB at most: 64 KiB that
      // pass the check plus one full read.
      if (pending.size() > 64 * 1024) return tv::fail("live gateway sent an overlong line");
      auto n = read_some("live gateway", timeout);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return tv::fail("live gateway closed the connection during the login");
    }
  }

  tv::Result<void> write(const std::string& text) {
    auto ec = run(
        [&](auto done) {
          // The buffer only refers to `text`, which stays alive because run() waits for the
          // handler.
          asio::async_write(sock, asio::buffer(text), [done](error_code e, size_t) { done(e); });
        },
        opt.auth_timeout);
    if (ec) return std::unexpected(io_error("live gateway", ec));
    return {};
  }
};

Live::Live() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
Live::~Live() = default;

void Live::stop() {
  // Set before the post, so that a run() starting later returns at its first check.
  impl_->stopped = true;
  // Runs on the thread that waits on the socket, at its next turn, so no two threads touch it at once.
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ignored;
    impl->resolver.cancel();
    impl->sock.close(ignored);
  });
}

bool Live::stopped() const {
  return impl_->stopped;
}

tv::Result<void> Live::connect(const std::string& key, const std::string& dataset, LiveOptions options) {
  auto& d = *impl_;
  d.opt = std::move(options);
  std::string host = d.opt.host.empty() ? gateway_host(dataset) : d.opt.host;
  net::Endpoints endpoints;
  auto ec = d.run(
      [&](auto done) {
        d.resolver.async_resolve(host, std::to_string(d.opt.port), [&, done](error_code e, net::Endpoints r) {
          endpoints = std::move(r);
          done(e);
        });
      },
      d.opt.connect_timeout);
  if (ec) return std::unexpected(d.io_error("resolving the live gateway", ec));
  ec = d.run(
      [&](auto done) {
        // Tries the endpoints in turn until one accepts; the time-out covers all the attempts
        // together.
        asio::async_connect(d.sock, endpoints, [done](error_code e, const tcp::endpoint&) { done(e); });
      },
      d.opt.connect_timeout);
  if (ec) return std::unexpected(d.io_error("connecting to the live gateway", ec));

  std::string cram;
  // Reads at most four lines to find the challenge. A line with lsg_version is passed over, and
  // one with neither field ends the login.
  for (int i = 0; i < 4 && cram.empty(); ++i) {
    auto line = d.read_line(d.opt.auth_timeout);
    if (!line) return std::unexpected(line.error());
    auto f = fields(*line);
    if (f.count("cram"))
      cram = f["cram"];
    else if (!f.count("lsg_version"))
      return tv::fail("unexpected greeting from the live gateway");
  }
  if (cram.empty()) return tv::fail("the live gateway sent no challenge");
  std::string auth =
      "auth=" + challenge_response(cram, key) + "|dataset=" + dataset +
      "|encoding=dbn|ts_out=0|heartbeat_interval_s=" + std::to_string(d.opt.heartbeat_interval_s) + "\n";
  if (auto w = d.write(auth); !w) return w;
  auto reply = d.read_line(d.opt.auth_timeout);
  if (!reply) return std::unexpected(reply.error());
  auto f = fields(*reply);
  if (!f.count("success")) return tv::fail("unexpected login answer from the live gateway");
  if (f["success"] != "1") {
    std::string why = f.count("error") && !f["error"].empty() ? f["error"] : "no reason given";
    return tv::fail("live gateway refused the login: {}", why);
  }
  return {};
}

tv::Result<void> Live::subscribe(const Subscription& sub) {
  // Ids start again from 0 on each call. A failed write returns at once, with the earlier lines
  // already sent.
  for (const auto& line : subscription_lines(sub))
    if (auto w = impl_->write(line); !w) return w;
  return {};
}

tv::Result<Metadata> Live::start() {
  auto& d = *impl_;
  if (auto w = d.write("start_session=1\n"); !w) return std::unexpected(w.error());
  d.started = true;
  for (;;) {
    // Bytes that arrived behind the last text line already belong to the stream, so they are
    // decoded before the socket is read.
    if (!d.pending.empty()) {
      d.decoder.write(d.pending.data(), d.pending.size());
      d.pending.clear();
    }
    auto item = d.decoder.next();
    if (!item) return tv::fail(item.error().message);
    // Returns a copy of the metadata; records that came in the same read stay queued in the
    // decoder for next_record().
    if (*item && (*item)->metadata) return *(*item)->metadata;
    auto n = d.read_some("live gateway", d.opt.read_timeout);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return tv::fail("live gateway closed the connection before the stream began");
  }
}

tv::Result<std::optional<Record>> Live::next_record() {
  auto& d = *impl_;
  for (;;) {
    if (!d.pending.empty()) {
      d.decoder.write(d.pending.data(), d.pending.size());
      d.pending.clear();
    }
    // One read can bring many records, so the socket is read only once the decoder has nothing
    // left. This also keeps its rule that input is drained before more is written.
    auto item = d.decoder.next();
    if (!item) return tv::fail(item.error().message);
    if (*item && (*item)->record) return std::optional<Record>(*(*item)->record);
    if (*item) continue;
    auto n = d.read_some("live gateway", d.opt.read_timeout);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      // Separates a clean end, answered with nullopt, from a stream cut inside a record, which is
      // an error.
      if (auto done = d.decoder.finish(); !done) return tv::fail(done.error().message);
      return std::optional<Record>{};
    }
  }
}

}  // namespace dbn
