// The market side of the loopback world: the futures historical service (four weeks of one-minute bars ending
// at start-up, zstd DBN, for any symbol), the futures live gateway and the brokerage's stock-trade stream,
// each in the vendor's own wire format.
//
// The gateway behaves as an exchange: once a symbol has been subscribed, trades for it happen at the chosen
// rate whether or not anyone is connected, and a connection gets every kept trade since its subscription's
// `start` (as the vendor replays intraday) and then the new ones as they happen. With --drop-every S each
// connection is closed S seconds after it began, as a flaky network would.
//
// As the vendor's does, the history may end some minutes before now (--lag M) and the market may have traded
// before the program starts: --backfill S --symbols A,B lists those symbols at start-up with S seconds of
// trades already made (at most 1,500: the gateway keeps 25 minutes), which a subscription's replay then gets.
// --hist-offset P moves every history price by P points, so the history's last close is no price the live
// market trades.
//
//   tickvane-world-fake --key DB_KEY --alpaca-key ID --alpaca-secret SECRET [--rate 2000] [--drop-every 60]
//                       [--lag M] [--hist-offset P] [--backfill S --symbols ES.v.0,CL.v.0]
//
// Prints one JSON line: {"hist": URL, "live": URL, "stream": URL}. Then reads commands from standard input:
//   stats  → one JSON line {"connections", "logins", "turned_away", "trades", "minutes": {symbol: {minute
//   start: volume}}} gateway down → the live gateway drops its connections and refuses new ones; one line
//   "ok" gateway up   → it accepts connections again; one line "ok" rate N → trades N times a second from now
//   on; answers one line {"rate": N} price P → every trade from now on is at P (P <= 0: back to the walk);
//   answers one line {"price": P} past P S → ten trades of each listed symbol at P, S seconds before now,
//   kept in time order among the others
//              as trades a connection missed; meant for while the gateway is down (an open connection reads
//              only what is kept after what it has read); answers one line {"past": n}
// and exits when standard input closes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/alpaca_fake.hpp"
#include "tests/fakes/databento_hist_fake.hpp"
#include "tests/fakes/databento_live_fake.hpp"
#include "tests/fakes/dbn_writer.hpp"

namespace {

namespace w = fakes::dbn_writer;
using Clock = std::chrono::system_clock;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

struct Trade {
  std::uint32_t iid;
  std::uint64_t ts;
  std::int64_t price;
  std::uint32_t size;
};

// Every trade of the last 25 minutes, and the volume of every minute since the start.
class Exchange {
 public:
  explicit Exchange(double rate) : rate_(rate) {}
  void set_rate(double rate) { rate_ = rate; }
  void set_price(double p) { fixed_ = p > 0 ? std::llround(p * 4) * 250'000'000ll : 0; }

  // Ten trades of every listed symbol at `price` (fixed point), 100 ms apart from `seconds` before now, put
  // in their place by time. Indices of the trades after them move on, so an open connection would miss them.
  std::size_t past(std::int64_t price, double seconds) {
    std::lock_guard lock(mu_);
    const std::uint64_t at = now_ns() - static_cast<std::uint64_t>(seconds * 1e9);
    std::size_t n = 0;
    for (int i = 0; i < 10; ++i)
      for (std::uint32_t k = 0; k < symbols_.size(); ++k) {
        const Trade t{k + 1, at + static_cast<std::uint64_t>(i) * 100'000'000ull, price, 1};
        auto pos = std::upper_bound(log_.begin(), log_.end(), t.ts,
                                    [](std::uint64_t ts, const Trade& x) { return ts < x.ts; });
        log_.insert(pos, t);
        minutes_[symbols_[k]][static_cast<std::int64_t>(t.ts / 60'000'000'000ull) * 60] += t.size;
        ++trades_;
        ++n;
      }
    return n;
  }

  std::uint32_t list(const std::string& symbol) {
    std::lock_guard lock(mu_);
    for (std::uint32_t i = 0; i < symbols_.size(); ++i)
      if (symbols_[i] == symbol) return i + 1;
    symbols_.push_back(symbol);
    price_.push_back(4500'000'000'000ll);
    return static_cast<std::uint32_t>(symbols_.size());
  }
  std::string symbol(std::uint32_t iid) {
    std::lock_guard lock(mu_);
    return symbols_.at(iid - 1);
  }

  // The trades of the `seconds` before now, at the exchange's rate, for the symbols listed so far.
  void backfill(int seconds) {
    std::lock_guard lock(mu_);
    if (symbols_.empty() || seconds <= 0) return;
    const std::uint64_t now = now_ns();
    const auto n = static_cast<std::uint64_t>(rate_ * seconds);
    const std::uint64_t span = static_cast<std::uint64_t>(seconds) * 1'000'000'000ull;
    for (std::uint64_t i = 0; i < n; ++i) trade_at(now - span + span * i / n);
  }

  void run(const std::atomic<bool>& stop) {
    double owed = 0;
    auto last = std::chrono::steady_clock::now();
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto t = std::chrono::steady_clock::now();
      owed += rate_.load() * std::chrono::duration<double>(t - last).count();
      last = t;
      std::lock_guard lock(mu_);
      if (symbols_.empty()) continue;
      const std::uint64_t ts = now_ns();
      for (; owed >= 1; owed -= 1) trade_at(ts + (next_ % 1000));
      while (!log_.empty() && log_.front().ts + 1'500'000'000'000ull < ts) log_.pop_front();
      cv_.notify_all();
    }
    cv_.notify_all();
  }

  // Trades after index `from` (counted since the start) for the given instruments; waits up to `ms` for any.
  std::vector<Trade> since(std::uint64_t& from, std::uint64_t start_ts, const std::vector<bool>& wanted,
                           int ms) {
    std::unique_lock lock(mu_);
    if (from == trades_) cv_.wait_for(lock, std::chrono::milliseconds(ms));
    std::vector<Trade> out;
    const std::uint64_t first = trades_ - log_.size();
    for (std::uint64_t i = std::max(from, first); i < trades_; ++i) {
      const Trade& t = log_[i - first];
      if (t.ts >= start_ts && t.iid < wanted.size() && wanted[t.iid]) out.push_back(t);
    }
    from = trades_;
    return out;
  }
  std::uint64_t total() {
    std::lock_guard lock(mu_);
    return trades_;
  }
  std::uint64_t first_kept() {
    std::lock_guard lock(mu_);
    return trades_ - log_.size();
  }

  // One trade of the next symbol in turn, at `ts`; under the lock.
  void trade_at(std::uint64_t ts) {
    const std::uint32_t k = next_++ % symbols_.size();
    // A quarter-point walk held within two points of 4500, as a quiet session trades.
    std::int64_t& p = price_[k];
    if (fixed_ != 0) p = fixed_;
    int step = static_cast<int>(rng_() % 3) - 1;
    if (p > 4502'000'000'000ll) step = -1;
    if (p < 4498'000'000'000ll) step = 1;
    if (fixed_ == 0) p += step * 250'000'000ll;
    const std::uint32_t size = 1 + rng_() % 5;
    log_.push_back({k + 1, ts, p, size});
    minutes_[symbols_[k]][static_cast<std::int64_t>(ts / 60'000'000'000ull) * 60] += size;
    ++trades_;
  }

  std::string stats_json() {
    std::lock_guard lock(mu_);
    std::string s = "{\"trades\":" + std::to_string(trades_) + ",\"minutes\":{";
    bool first = true;
    for (auto& [sym, m] : minutes_) {
      if (!first) s += ",";
      first = false;
      s += "\"" + sym + "\":{";
      bool f2 = true;
      for (auto& [t, v] : m) {
        if (!f2) s += ",";
        f2 = false;
        s += "\"" + std::to_string(t) + "\":" + std::to_string(v);
      }
      s += "}";
    }
    return s + "}}";
  }

 private:
  std::atomic<double> rate_;
  std::atomic<std::int64_t> fixed_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> symbols_;
  std::vector<std::int64_t> price_;
  std::deque<Trade> log_;
  std::uint64_t trades_ = 0;
  std::uint64_t next_ = 0;
  std::mt19937 rng_{7};
  std::map<std::string, std::map<std::int64_t, std::uint64_t>> minutes_;
};

std::string field(const std::string& line, const std::string& name) {
  const std::string key = name + "=";
  size_t at = line.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return line.substr(at, line.find('|', at) - at);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= s.size()) {
    size_t e = s.find(sep, at);
    if (e == std::string::npos) e = s.size();
    if (e > at) out.push_back(s.substr(at, e - at));
    at = e + 1;
  }
  return out;
}

std::string rfc3339_now() {
  const auto t = Clock::now();
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char b[40];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() % 1'000'000'000;
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%09lldZ", static_cast<long long>(ns));
  return std::string(b) + frac;
}

std::string arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string key = arg(argc, argv, "--key", "");
  const std::string alpaca_key = arg(argc, argv, "--alpaca-key", "");
  const std::string alpaca_secret = arg(argc, argv, "--alpaca-secret", "");
  const double rate = std::stod(arg(argc, argv, "--rate", "50"));
  const int drop_every = std::stoi(arg(argc, argv, "--drop-every", "0"));
  const int lag_min = std::stoi(arg(argc, argv, "--lag", "0"));
  const std::int64_t hist_offset =
      std::llround(std::stod(arg(argc, argv, "--hist-offset", "0")) * 4) * 250'000'000ll;
  const int backfill_s = std::min(1500, std::stoi(arg(argc, argv, "--backfill", "0")));
  const std::string backfill_symbols = arg(argc, argv, "--symbols", "");
  if (key.size() < 6 || alpaca_key.empty() || alpaca_secret.empty()) {
    std::fprintf(stderr,
                 "usage: tickvane-world-fake --key DB_KEY --alpaca-key ID --alpaca-secret SECRET "
                 "[--rate N] [--drop-every S]\n");
    return 2;
  }

  // History: four weeks of one-minute bars ending now (or `lag` minutes before), the last close at 4500 where
  // the live prices begin (or `hist-offset` points from it).
  const std::int64_t now_min = static_cast<std::int64_t>(now_ns() / 60'000'000'000ull) - lag_min;
  const int n = 40'320;
  std::string plain = w::metadata(w::meta(3, 6));
  for (int i = 0; i < n; ++i) {
    const int back = n - 1 - i;
    const std::int64_t c =
        (4500 + (back % 97) - (back % 89)) * 1'000'000'000ll + (back % 4) * 250'000'000ll + hist_offset;
    const std::uint64_t ts = static_cast<std::uint64_t>((now_min - back - 1) * 60) * 1'000'000'000ull;
    plain += w::ohlcv(5, ts, c, c + 750'000'000ll, c - 500'000'000ll, c + 250'000'000ll,
                      100 + static_cast<std::uint64_t>(i % 977));
  }
  fakes::DatabentoHistFake hist(key);
  fakes::DatabentoHistFake::Answer a;
  a.body = w::zstd(plain);
  hist.set_default(a);

  std::atomic<bool> stop{false};
  Exchange exchange(rate);
  for (const std::string& sym : split(backfill_symbols, ',')) exchange.list(sym);
  exchange.backfill(backfill_s);
  std::thread clock([&] { exchange.run(stop); });

  fakes::DatabentoLiveFake live(key);
  live.set_script([&](fakes::DatabentoLiveFake::Session& s) {
    const auto began = std::chrono::steady_clock::now();
    std::string sub;
    for (auto& l : s.lines)
      if (l.rfind("schema=", 0) == 0) sub = l;
    std::uint64_t start_ts = 0;
    try {
      start_ts = std::stoull(field(sub, "start"));
    } catch (...) {
    }
    std::vector<bool> wanted;
    std::string head = w::metadata(w::meta(3, 0xFFFF));
    for (const std::string& sym : split(field(sub, "symbols"), ',')) {
      const std::uint32_t iid = exchange.list(sym);
      if (wanted.size() <= iid) wanted.resize(iid + 1);
      wanted[iid] = true;
      head += w::symbol_mapping(3, iid, sym, sym.substr(0, sym.find('.')) + "H7");
    }
    head += w::system_msg(3, "Subscription request 0 for trades data succeeded", 1);
    if (!s.send(head)) return;
    std::uint64_t from = exchange.first_kept();
    for (;;) {
      if (drop_every > 0 && std::chrono::steady_clock::now() - began >= std::chrono::seconds(drop_every))
        return;
      if (live.refusing()) return;
      std::string batch;
      for (const Trade& t : exchange.since(from, start_ts, wanted, 50))
        batch += w::trade(t.iid, t.ts, t.price, t.size, 'B');
      if (!batch.empty() && !s.send(batch)) return;
      if (*s.stopping) return;
    }
  });

  fakes::AlpacaStream stream(alpaca_key, alpaca_secret, [&](fakes::WsPeer& peer, int) {
    double p = 150;
    for (int i = 0; !stop; ++i) {
      p += (i % 3 - 1) * 0.01;
      if (!peer.send_text("[" + fakes::AlpacaStream::trade("AAPL", p, 10, rfc3339_now()) + "]")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });

  std::printf("{\"hist\":\"%s\",\"live\":\"%s\",\"stream\":\"%s\"}\n", hist.base_url().c_str(),
              live.url().c_str(), stream.base().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "stats") {
      std::string s = exchange.stats_json();
      s.insert(1, "\"connections\":" + std::to_string(live.connections()) +
                      ",\"logins\":" + std::to_string(live.logins()) +
                      ",\"turned_away\":" + std::to_string(live.turned_away()) + ",");
      std::printf("%s\n", s.c_str());
      std::fflush(stdout);
    } else if (line == "gateway down" || line == "gateway up") {
      live.set_refusing(line == "gateway down");
      std::printf("ok\n");
      std::fflush(stdout);
    } else if (line.starts_with("rate ")) {
      const double r = std::strtod(line.c_str() + 5, nullptr);
      if (r >= 0) exchange.set_rate(r);
      std::printf("{\"rate\":%g}\n", r >= 0 ? r : -1);
      std::fflush(stdout);
    } else if (line.starts_with("price ")) {
      const double p = std::strtod(line.c_str() + 6, nullptr);
      exchange.set_price(p);
      std::printf("{\"price\":%g}\n", p > 0 ? p : 0);
      std::fflush(stdout);
    } else if (line.starts_with("past ")) {
      char* end = nullptr;
      const double p = std::strtod(line.c_str() + 5, &end);
      const double secs = std::strtod(end, nullptr);
      const std::size_t n = p > 0 && secs > 0 ? exchange.past(std::llround(p * 4) * 250'000'000ll, secs) : 0;
      std::printf("{\"past\":%zu}\n", n);
      std::fflush(stdout);
    }
  }
  stop = true;
  clock.join();
  return 0;
}
