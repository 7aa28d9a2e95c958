// The live feed's throughput: 1,200,000 trades streamed by the loopback gateway through the real client, the
// record handling (symbol map, routing, cache fold, 40 ms throttle), measured against receiving the same
// bytes over the same kind of connection without decoding them, in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/dbn/live.hpp"
#include "platform/log/log.hpp"
#include "src/market/databento.hpp"
#include "tests/fakes/databento_live_fake.hpp"
#include "tests/fakes/dbn_writer.hpp"

namespace w = fakes::dbn_writer;

namespace {

// Shared by the gateway and both clients, so that the challenge answers match.
constexpr const char* KEY = "db-BenchKeyAbcdefghijklmnopqrst";
constexpr size_t TRADES = 1'200'000;

// Counts the calling thread alone, so work on other threads stays out of the CPU figure.
double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The symbol mappings come before the trades, which carry just the ids 1 and 2 in turn. Prices run
// from 4500 to 4516 in units of 1e-9. The timestamps span 1,200,000 × 50 ms = 60,000 s, or 16 h 40
// min.
std::string stream() {
  std::string s = w::metadata(w::meta(3, 0xFFFF));
  s += w::symbol_mapping(3, 1, "ES.v.0", "ESZ5");
  s += w::symbol_mapping(3, 2, "MES.v.0", "MESZ5");
  // At 48 bytes a trade this is 57.6 MB, reserved at once to avoid repeated copying during growth.
  s.reserve(s.size() + TRADES * 48);
  std::uint64_t ts = 1'760'000'000'000'000'000ull;
  for (size_t i = 0; i < TRADES; ++i) {
    ts += 50'000'000;  // 50 ms of market time apart: a full day of trades
    s += w::trade(1 + static_cast<uint32_t>(i % 2), ts, (4500 + static_cast<int64_t>(i % 17)) * 1'000'000'000,
                  1, 'B');
  }
  return s;
}

// Times are in seconds. raw_receive puts its byte count into trades, and main prints it as bytes.
struct Result {
  double wall = 0, cpu = 0;
  size_t trades = 0, events = 0;
};

Result through_client(fakes::DatabentoLiveFake& gw) {
  dbn::Live live;
  dbn::LiveOptions o;
  o.host = "127.0.0.1";
  o.port = static_cast<std::uint16_t>(gw.port());
  // The three steps depend on this order, and || stops at the first failure. The clocks start
  // afterwards, so the login is not measured.
  if (!live.connect(KEY, "GLBX.MDP3", o) ||
      !live.subscribe({{"ES.v.0", "MES.v.0"}, "trades", "continuous", 1}) || !live.start())
    std::abort();
  databento::LiveSession session({"ES.v.0", "MES.v.0"}, 0);
  Result r;
  double c0 = thread_cpu_seconds(), w0 = wall_seconds();
  for (;;) {
    auto rec = live.next_record();
    // An empty outer result is a failure; an empty inner one is the end of the stream.
    if (!rec) std::abort();
    if (!*rec) break;
    if ((*rec)->rtype() == dbn::rtype::MBP0) ++r.trades;
    // The session gets real time, not the market time of the record, so the number of events
    // depends on how long the run takes.
    if (session.on_record(**rec, std::chrono::steady_clock::now())) ++r.events;
  }
  r.cpu = thread_cpu_seconds() - c0;
  r.wall = wall_seconds() - w0;
  return r;
}

// The same login, then plain reads of every byte.
Result raw_receive(fakes::DatabentoLiveFake& gw) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(gw.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  std::string buf;
  char b[65536];
  // Returns one login line without its newline and keeps surplus bytes in buf for the next call.
  auto line = [&] {
    for (;;) {
      auto nl = buf.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return l;
      }
      ssize_t n = recv(fd, b, sizeof b, 0);
      if (n <= 0) std::abort();
      buf.append(b, static_cast<size_t>(n));
    }
  };
  line();
  // Drops the five characters of "cram=", leaving the challenge.
  std::string cram = line().substr(5);
  std::string auth =
      "auth=" + dbn::challenge_response(cram, KEY) + "|dataset=GLBX.MDP3|encoding=dbn|ts_out=0\n";
  send(fd, auth.data(), auth.size(), 0);
  line();
  // One symbol is enough: the script in main sends the same bytes whatever is subscribed.
  std::string rest = "schema=trades|stype_in=continuous|symbols=ES.v.0|is_last=1\nstart_session=1\n";
  send(fd, rest.data(), rest.size(), 0);
  Result r;
  double c0 = thread_cpu_seconds(), w0 = wall_seconds();
  // Bytes received behind the last login line count too.
  size_t total = buf.size();
  for (;;) {
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  r.cpu = thread_cpu_seconds() - c0;
  r.wall = wall_seconds() - w0;
  r.trades = total;
  close(fd);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string bytes = stream();
  fakes::DatabentoLiveFake gw{KEY};
  // Sends in slices of 1 MiB; substr shortens the last. The lambda refers to bytes, which is
  // declared before gw and so outlives it.
  gw.set_script([&](fakes::DatabentoLiveFake::Session& s) {
    for (size_t off = 0; off < bytes.size(); off += 1 << 20) s.send(bytes.substr(off, 1 << 20));
  });
  Result best_client, best_raw;
  for (int round = 0; round < 3; ++round) {
    // The bar cache outlives a session, so without this a round would start with the previous
    // round's bars.
    databento::testing::clear_recent();
    Result c = through_client(gw);
    Result raw = raw_receive(gw);
    // Keeps the fastest of three rounds by wall time, with CPU and counts from that same round.
    // The two winners can come from different rounds.
    if (round == 0 || c.wall < best_client.wall) best_client = c;
    if (round == 0 || raw.wall < best_raw.wall) best_raw = raw;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("live feed: %zu trades, %zu page events after the 40 ms throttle\n", best_client.trades,
              best_client.events);
  std::printf(
      "through client and cache: %.0f trades/s wall, %.1f ns CPU per trade (goal: >= 1,000,000 trades/s)\n",
      static_cast<double>(best_client.trades) / best_client.wall,
      best_client.cpu * 1e9 / static_cast<double>(best_client.trades));
  std::printf("plain receive of the same %zu bytes: %.1f ms wall; client/plain ratio %.2f\n", best_raw.trades,
              best_raw.wall * 1e3, best_client.wall / best_raw.wall);
  // The cache holds the third client round, even if an earlier one was fastest.
  std::printf(
      "recent-bar cache: %zu symbols, %zu bars for ES.v.0; peak RSS %ld KiB (stream bytes held: %zu KiB)\n",
      databento::testing::recent_symbol_count(), databento::databento_recent_bars("ES.v.0").size(),
      ru.ru_maxrss, bytes.size() / 1024);
  benchmark::Shutdown();
}
