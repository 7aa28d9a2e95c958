// The live futures feed: one gateway connection for the requested continuous symbols, every trade folded into
// a rolling one-minute bar cache, fresh trades pushed to the page at most once per 40 ms per symbol, and a
// reconnect with a doubling back-off.
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/dbn/live.hpp"
#include "platform/endpoints/endpoints.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/host.hpp"
#include "platform/url/url.hpp"
#include "src/core/config.hpp"
#include "src/market/databento.hpp"

namespace databento {

namespace {

using namespace std::chrono_literals;

// Once a fold brings in symbol 65, the other symbol whose newest bar is oldest is dropped.
constexpr std::size_t CACHE_SYMBOLS = 64;
// Measured back from the minute being folded, not from the clock: a trade in minute 3600 keeps the
// bar at 1800 and drops the one at 1740.
constexpr std::int64_t CACHE_WINDOW_S = 1800;
// Trades of one symbol reach the page at most this often; every trade still folds into the bar cache.
constexpr std::chrono::milliseconds TICK_EMIT_INTERVAL = 40ms;

// ---- RECENT ----
// Never destroyed, like LIVE below: the feed thread and pool tasks may still use them while the process
// exits.
std::mutex& RECENT_MU = *new std::mutex;
// Requested symbol, then minute start, then bar. Trimming and databento_recent_bars rely on the
// inner map being ordered oldest first.
std::map<std::string, std::map<std::int64_t, Candle>>& RECENT =
    *new std::map<std::string, std::map<std::int64_t, Candle>>;
// The newest trade folded per requested symbol, as (event time, sequence); kept with RECENT under its lock.
std::map<std::string, std::pair<std::uint64_t, std::uint32_t>>& FOLDED =
    *new std::map<std::string, std::pair<std::uint64_t, std::uint32_t>>;

// The caller must hold RECENT_MU; on_trade calls it in the same critical section that advances
// FOLDED, so bars and watermark move together.
void fold_locked(const std::string& symbol, std::int64_t minute, double price, double size);

// ---- LIVE ----
struct LiveTask {
  std::thread thread;
  // Atomic because the feed loop reads it without mu, yet set under mu so that neither the
  // back-off wait nor the publishing of conn can miss it.
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<dbn::Live> conn;  // the connection being waited on, under mu
};
// Guards only the LIVE pointer and is released before a thread is joined.
std::mutex& LIVE_MU = *new std::mutex;
std::shared_ptr<LiveTask>& LIVE = *new std::shared_ptr<LiveTask>;

std::atomic<int> BACKOFF_DIVISOR{1};

std::int64_t utc_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(utc_now().time_since_epoch()).count();
}

void emit_stream(const LiveTask& task, const char* state) {
  if (!task.stop) shell::emit("databento-stream", json::quote(state));
}

// Runs one connection until it ends. No further record is a plain return and everything else an
// error; live_task reconnects after both but logs a reason only for the error.
tv::Result<void> run_live(LiveTask& task, const std::vector<std::string>& symbols) {
  auto key = config::databento_key();
  if (!key) return tv::fail("DATABENTO_API_KEY not set");
  auto conn = std::make_shared<dbn::Live>();
  {
    // Checking stop and publishing conn under one lock leaves abort_task two cases: this code sees
    // stop, or abort_task finds conn and stops it. Otherwise its join could wait on a connection
    // nobody had told to end.
    std::lock_guard lock(task.mu);
    if (task.stop) return tv::fail("stopped");
    task.conn = conn;
  }
  dbn::LiveOptions opt;
  // A loopback override is written as http://host:port.
  if (std::string base = endpoints::base(ENDPOINT_LIVE, ""); !base.empty()) {
    if (auto u = url::parse(base)) {
      opt.host = u->host;
      if (u->port) opt.port = *u->port;
    }
  }
  if (auto c = conn->connect(*key, std::string(DATASET), opt); !c) return c;
  // Asks for a replay of the last 1,200 seconds, which fills the bar cache after a start or a gap.
  // The floor of 0 keeps an early clock from wrapping in the unsigned cast.
  dbn::Subscription sub{
      symbols, "trades", "continuous",
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, utc_now_ns() - 1'200'000'000'000))};
  if (auto s = conn->subscribe(sub); !s) return s;
  if (auto m = conn->start(); !m) return std::unexpected(m.error());
  logging::info("databento", "live stream open ({} symbols)", symbols.size());
  emit_stream(task, "up");
  // Trades older than 90 seconds at this point only fold into the cache, so most of the 20-minute
  // replay does not reach the page as ticks.
  LiveSession session(symbols, static_cast<__int128>(utc_now_ns()) - 90'000'000'000);
  for (;;) {
    auto rec = conn->next_record();
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) return {};
    if (auto tick = session.on_record(**rec, std::chrono::steady_clock::now()); tick && !task.stop)
      shell::emit("databento-trade", json::write(*tick));
  }
}

// The delay is updated before the wait, so repeated short connections wait 2000, 4000, 8000 and
// then 15000 ms. Holding the task by shared_ptr keeps it alive after LIVE has let go of it.
void live_task(std::shared_ptr<LiveTask> task, std::vector<std::string> symbols) {
  std::uint64_t backoff = 1000;
  while (!task->stop) {
    auto began = std::chrono::steady_clock::now();
    auto r = run_live(*task, symbols);
    {
      std::lock_guard lock(task->mu);
      task->conn.reset();
    }
    if (task->stop) break;
    if (!r) logging::warn("databento", "live stream down: {}", r.error().message);
    emit_stream(*task, "down");
    auto lasted = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    backoff = next_backoff(backoff, lasted.count());
    logging::warn("databento", "reconnecting in {}ms", backoff);
    // abort_task sets stop under this mutex before it notifies, so the wake-up cannot fall between
    // the predicate check and the sleep, and a stop cuts the back-off short.
    std::unique_lock lock(task->mu);
    task->cv.wait_for(lock, std::chrono::milliseconds(backoff / std::max(1, BACKOFF_DIVISOR.load())),
                      [&] { return task->stop.load(); });
  }
}

// Marks the task, ends its connection, wakes its back-off and then waits for the thread. The mutex
// must be free before the join, because the thread takes it on its way out.
void abort_task(const std::shared_ptr<LiveTask>& task) {
  if (!task) return;
  {
    std::lock_guard lock(task->mu);
    task->stop = true;
    if (task->conn) task->conn->stop();
  }
  task->cv.notify_all();
  if (task->thread.joinable()) {
    // A thread cannot join itself, so a stop issued from the feed thread detaches it; its own
    // shared_ptr keeps the task valid until the loop sees stop.
    if (task->thread.get_id() == std::this_thread::get_id())
      task->thread.detach();
    else
      task->thread.join();
  }
}

}  // namespace

std::uint64_t next_backoff(std::uint64_t previous, std::int64_t lasted_seconds) {
  // The count is in whole seconds cut downwards, so a connection of 29.9 s still counts as short
  // and one of 30 s resets the delay to 1000 ms.
  if (lasted_seconds <= 29) return std::min<std::uint64_t>(previous * 2, 15000);
  return 1000;
}

// The root is the text before the first dot, or the whole symbol without one. Longest first
// matters because on_trade takes the first prefix match: with roots A and AB, ABZ5 must meet AB
// before A.
std::vector<std::pair<std::string, std::string>> route_table(const std::vector<std::string>& symbols) {
  std::vector<std::pair<std::string, std::string>> routes;
  for (const auto& s : symbols) routes.emplace_back(s.substr(0, s.find('.')), s);
  std::stable_sort(routes.begin(), routes.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return routes;
}

LiveSession::LiveSession(std::vector<std::string> symbols, __int128 fresh_after_ns)
    : routes_(route_table(symbols)), fresh_after_ns_(fresh_after_ns) {
  // A copy, not a reference: trades folded by this session advance FOLDED but are not compared
  // with their own progress, so only what earlier connections counted is skipped.
  std::lock_guard lock(RECENT_MU);
  folded_before_ = FOLDED;
}

// A gateway error record is logged and does not end the session. The symbol map sees every record,
// after the trade handling, so a trade is resolved with the mappings that came before it.
std::optional<TradeTick> LiveSession::on_record(const dbn::Record& r, Steady now) {
  std::optional<TradeTick> out;
  if (r.rtype() == dbn::rtype::MBP0 && r.size() >= dbn::TRADE_LEN) {
    if (auto t = r.trade()) out = on_trade(*t, now);
  } else if (r.rtype() == dbn::rtype::ERROR) {
    if (auto e = r.error()) logging::warn("databento", "live gateway error: {}", e->err);
  } else if (r.rtype() == dbn::rtype::SYSTEM) {
    if (auto s = r.system(); s && !s->is_heartbeat()) logging::info("databento", "live gateway: {}", s->msg);
  }
  if (auto m = map_.on_record(r); !m)
    logging::warn("databento", "symbol map update skipped: {}", m.error().message);
  return out;
}

std::optional<TradeTick> LiveSession::on_trade(const dbn::TradeMsg& t, Steady now) {
  double price = dbn::price_to_double(t.price);
  // Written as a negation so that NaN is rejected along with zero and negative prices.
  if (!(price > 0)) return std::nullopt;
  std::uint64_t ts = t.hd.ts_event;
  if (ts == dbn::UNDEF_TIMESTAMP) return std::nullopt;
  const std::string* raw = map_.find(t.hd.instrument_id);
  // In CME notation a hyphen joins the legs of a spread, as in ESZ5-ESH6. Its price is a
  // difference between contracts, yet it would match the root ES and distort the bars.
  if (!raw || raw->find('-') != std::string::npos) return std::nullopt;
  const std::string* symbol = nullptr;
  for (const auto& [root, requested] : routes_)
    if (raw->compare(0, root.size(), root) == 0 && root.size() <= raw->size()) {
      symbol = &requested;
      break;
    }
  if (!symbol) return std::nullopt;
  double size = static_cast<double>(t.size);
  auto seconds = static_cast<std::int64_t>(ts / 1'000'000'000ull);
  const std::pair<std::uint64_t, std::uint32_t> key{ts, t.sequence};
  // Pairs compare by time, then sequence, so trades in the same nanosecond stay distinct. Equality
  // is skipped too, since that is the last trade already counted.
  if (auto w = folded_before_.find(*symbol); w != folded_before_.end() && key <= w->second)
    return std::nullopt;
  {
    std::lock_guard lock(RECENT_MU);
    auto& last = FOLDED[*symbol];
    last = std::max(last, key);
    fold_locked(*symbol, seconds / 60 * 60, price, size);
  }
  // Freshness and throttle come after the fold, so a trade held back from the page is still in the
  // bar cache.
  if (static_cast<__int128>(ts) < fresh_after_ns_) return std::nullopt;
  auto it = last_emit_.find(*symbol);
  if (it != last_emit_.end()) {
    // A clock that went backwards counts as no time passed.
    auto since = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second), 0ms);
    // The stored time is left alone here, so the interval runs from the last tick sent: of trades
    // at 0, 30 and 45 ms, the first and third go out. The skipped one is not sent later.
    if (since < TICK_EMIT_INTERVAL) return std::nullopt;
    it->second = now;
  } else {
    last_emit_.emplace(*symbol, now);
  }
  return TradeTick{*symbol, price, size, seconds};
}

void recent_fold(const std::string& symbol, std::int64_t minute, double price, double size) {
  std::lock_guard lock(RECENT_MU);
  fold_locked(symbol, minute, price, size);
}

namespace {
void fold_locked(const std::string& symbol, std::int64_t minute, double price, double size) {
  auto& bars = RECENT[symbol];
  // A new bar starts with volume 0 because the size is added below for new and existing bars
  // alike. The close follows arrival order, not event time.
  auto [it, fresh] = bars.try_emplace(minute, Candle{minute, price, price, price, price, 0});
  Candle& c = it->second;
  if (price > c.high) c.high = price;
  if (price < c.low) c.low = price;
  c.close = price;
  c.volume += size;
  while (!bars.empty() && bars.begin()->first < minute - CACHE_WINDOW_S) bars.erase(bars.begin());
  // One fold adds at most one symbol, so a single eviction restores the limit. The symbol just
  // folded is exempt, or a replay of old trades could evict itself.
  if (RECENT.size() > CACHE_SYMBOLS) {
    auto victim = RECENT.end();
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    for (auto s = RECENT.begin(); s != RECENT.end(); ++s) {
      if (s->first == symbol) continue;
      std::int64_t newest =
          s->second.empty() ? std::numeric_limits<std::int64_t>::min() : s->second.rbegin()->first;
      if (victim == RECENT.end() || newest < oldest) victim = s, oldest = newest;
    }
    if (victim != RECENT.end()) {
      // The watermark goes with the bars; if it stayed, a later connection would skip the replayed
      // trades needed to rebuild them.
      FOLDED.erase(victim->first);
      RECENT.erase(victim);
    }
  }
}
}  // namespace

std::vector<Candle> databento_recent_bars(const std::string& symbol) {
  std::lock_guard lock(RECENT_MU);
  std::vector<Candle> out;
  // Uses find because operator[] would create an empty entry for an unknown symbol, and that would
  // count towards the 64.
  if (auto it = RECENT.find(symbol); it != RECENT.end())
    for (const auto& [minute, c] : it->second) out.push_back(c);
  return out;
}

void stop_live() {
  std::shared_ptr<LiveTask> task;
  {
    std::lock_guard lock(LIVE_MU);
    task = std::move(LIVE);
    LIVE.reset();
  }
  abort_task(task);
}

void start_live(std::vector<std::string> symbols) {
  stop_live();
  if (symbols.empty()) return;
  auto task = std::make_shared<LiveTask>();
  task->thread = std::thread(live_task, task, std::move(symbols));
  std::shared_ptr<LiveTask> previous;
  {
    std::lock_guard lock(LIVE_MU);
    // Between stop_live and this lock another caller may have installed its own feed; taking it
    // out here gives abort_task something to join.
    previous = std::move(LIVE);
    LIVE = task;
  }
  // A feed started meanwhile by another caller is stopped too, never left running unreachable.
  abort_task(previous);
}

void stream_start(std::vector<std::string> symbols) {
  std::vector<std::string> futures;
  for (auto& s : symbols)
    if (s.find(':') == std::string::npos) futures.push_back(std::move(s));
  start_live(std::move(futures));
}

bool live_running() {
  std::lock_guard lock(LIVE_MU);
  return LIVE != nullptr;
}

namespace testing {
void set_backoff_divisor(int divisor) {
  BACKOFF_DIVISOR = std::max(1, divisor);
}
void clear_recent() {
  std::lock_guard lock(RECENT_MU);
  RECENT.clear();
  FOLDED.clear();
}
std::size_t recent_symbol_count() {
  std::lock_guard lock(RECENT_MU);
  return RECENT.size();
}
}  // namespace testing

}  // namespace databento
