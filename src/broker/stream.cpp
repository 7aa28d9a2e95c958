// The live stock-trade stream: one WebSocket session at a time, throttled trades, reconnects with back-off.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/endpoints/endpoints.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/host.hpp"
#include "platform/ws/ws.hpp"
#include "src/broker/alpaca.hpp"
#include "src/broker/internal.hpp"

namespace alpaca {

namespace detail {

// Short sessions double the wait up to 15 s: starting from 500 ms the waits are 1000, 2000, 4000,
// 8000, then 15000. A session of 30 s or more resets it to 500.
int next_delay(int previous_ms, std::int64_t session_seconds) {
  return session_seconds <= 29 ? std::min(previous_ms * 2, 15000) : 500;
}

// Returns a text only for an error message, which tells run_stream() to end the session.
// Unreadable frames and incomplete trades are skipped, and trades that precede an error in the
// same frame have already been emitted.
std::optional<std::string> handle_frame(std::string_view text, std::optional<Steady>& last_emit,
                                        const std::function<Steady()>& now,
                                        const std::function<void(const TradeTick&)>& emit) {
  auto frame = json::parse(text);
  if (!frame || !frame->is_array()) return std::nullopt;
  for (const json::Value& msg : frame->items()) {
    auto type = msg.get("T").string();
    if (!type) continue;
    if (*type == "error") {
      auto msg_text = msg.get("msg").string();
      return fmt::format("alpaca error frame code={} msg={}", msg.get("code").int64().value_or(0),
                         msg_text ? *msg_text : std::string_view());
    }
    if (*type != "t") continue;
    double price = msg.get("p").number().value_or(0);
    if (!msg.contains("S")) continue;
    std::string symbol(msg.get("S").string().value_or(std::string_view()));
    // Written as a negated comparison so that NaN is refused as well; a missing price was read as
    // 0 and fails here too.
    if (!(price > 0) || symbol.empty()) continue;
    auto stamp = msg.get("t").string();
    if (!stamp) continue;
    auto time = parse_rfc3339(*stamp);
    if (!time) continue;
    double size = msg.get("s").number().value_or(0);
    Steady instant = now();
    // Trades under 40 ms after the last emitted one are dropped, not queued. With arrivals at 0,
    // 30 and 45 ms the first and third go out, since a dropped trade does not move last_emit. The
    // check follows the validity checks, so a bad trade does not use up the interval.
    if (last_emit && std::chrono::duration_cast<std::chrono::milliseconds>(instant - *last_emit).count() < 40)
      continue;
    last_emit = instant;
    emit(TradeTick{std::move(symbol), price, size, *time});
  }
  return std::nullopt;
}

// "stock:AAPL" gives "AAPL"; a key with another prefix or with no colon gives nullopt.
std::optional<std::string> stream_ticker(std::string_view symbol_key) {
  auto colon = symbol_key.find(':');
  if (colon == std::string_view::npos || symbol_key.substr(0, colon) != "stock") return std::nullopt;
  return std::string(symbol_key.substr(colon + 1));
}

}  // namespace detail

namespace {

// `mu` guards `stopped` and `conn`, which the stream's thread and stop_stream() share. `cv` cuts
// the back-off wait short when `stopped` is set.
struct StreamTask {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::shared_ptr<ws::Connection> conn;
  std::thread thread;
};

// Never destroyed, so a stream still running at exit is not torn down under its thread.
std::mutex& STREAM_MU = *new std::mutex;
// Null while no stream is current; guarded by STREAM_MU.
std::shared_ptr<StreamTask>& STREAM = *new std::shared_ptr<StreamTask>;

std::mutex& TUNING_MU = *new std::mutex;
testing::StreamTuning& TUNING = *new testing::StreamTuning;

// Returns a copy, so an attempt in progress keeps its settings while set_stream_tuning() stores
// new ones.
testing::StreamTuning tuning() {
  std::lock_guard lock(TUNING_MU);
  return TUNING;
}

// Runs `f` unless the stream was stopped; a stopped stream emits and logs nothing more.
template <class F>
void unless_stopped(StreamTask& task, F&& f) {
  // `f` runs with the lock held, so once stop_stream() has set `stopped` no call is under way and
  // none follows. `f` must not lock task.mu itself, as the mutex is not recursive.
  std::lock_guard lock(task.mu);
  if (!task.stopped) f();
}

std::string stream_url() {
  // The override is written as an http(s) loopback URL like every other endpoint.
  std::string base = endpoints::base(ENDPOINT_STREAM, "https://stream.data.alpaca.markets");
  if (base.starts_with("https://"))
    base = "wss://" + base.substr(8);
  else if (base.starts_with("http://"))
    base = "ws://" + base.substr(7);
  while (base.ends_with('/')) base.pop_back();
  return base + "/v2/iex";
}

// Runs one session and blocks until it ends. An empty result means a stop before connecting or a
// close from the connection; other endings carry an error text.
std::expected<void, std::string> run_stream(StreamTask& task, const Pair& pair, const std::string& ticker,
                                            const testing::StreamTuning& tune) {
  auto conn = std::make_shared<ws::Connection>();
  {
    // The connection is published before open(), so stop_stream() can cancel it while it is still
    // connecting. Testing `stopped` under the same lock leaves no gap: either the stop sees the
    // connection, or this sees the stop.
    std::lock_guard lock(task.mu);
    if (task.stopped) return {};
    task.conn = conn;
  }
  // Clears task.conn on every way out. stop_stream() takes its own shared_ptr, so its cancel()
  // stays valid after this.
  struct Forget {
    StreamTask& t;
    ~Forget() {
      std::lock_guard lock(t.mu);
      t.conn.reset();
    }
  } forget{task};

  ws::Options options;
  options.idle_timeout = tune.idle_timeout;
  options.ca_pem = tune.ca_pem;
  if (auto r = conn->open(stream_url(), options); !r) return std::unexpected(r.error());

  json::Writer auth;
  auth.begin_object();
  auth.key("action");
  auth.string("auth");
  auth.key("key");
  auth.string(pair.key);
  auth.key("secret");
  auth.string(pair.secret);
  auth.end_object();
  json::Writer sub;
  sub.begin_object();
  sub.key("action");
  sub.string("subscribe");
  sub.key("trades");
  sub.begin_array();
  sub.string(ticker);
  sub.end_array();
  sub.end_object();
  // Authentication goes out before the subscription, and neither reply is awaited here; an error
  // frame is picked up by the read loop.
  if (auto r = conn->send_text(auth.str()); !r) return std::unexpected(r.error());
  if (auto r = conn->send_text(sub.str()); !r) return std::unexpected(r.error());

  unless_stopped(task, [&] {
    logging::info(LOG, "trade stream open ({})", ticker);
    shell::emit("alpaca-stream", json::quote("up"));
  });

  // Kept per session, so the first valid trade after a reconnect is not throttled.
  std::optional<detail::Steady> last_emit;
  const std::function<detail::Steady()> now = [] { return std::chrono::steady_clock::now(); };
  const std::function<void(const TradeTick&)> emit = [&](const TradeTick& tick) {
    unless_stopped(task, [&] { shell::emit("alpaca-trade", json::write(tick)); });
  };
  for (;;) {
    auto m = conn->read();
    if (!m) return std::unexpected(m.error());
    if (m->kind == ws::Kind::closed) return {};
    if (m->kind != ws::Kind::text) continue;
    if (auto err = detail::handle_frame(m->data, last_emit, now, emit)) {
      // Closing politely keeps the broker from counting a dead connection against the account's limit.
      conn->close(std::chrono::milliseconds(300));
      return std::unexpected(std::move(*err));
    }
  }
}

// Arguments are taken by value: the thread holds its own share of the task and its own
// credentials, independent of start_stream()'s locals.
void stream_main(std::shared_ptr<StreamTask> task, Pair pair, std::string ticker) {
  int delay = 500;
  for (;;) {
    auto tune = tuning();
    auto clock = tune.clock ? tune.clock : [] { return std::chrono::steady_clock::now(); };
    auto started = clock();
    auto result = run_stream(*task, pair, ticker, tune);
    {
      std::lock_guard lock(task->mu);
      if (task->stopped) return;
      if (!result) logging::warn(LOG, "trade stream down: {}", result.error());
      // "down" is sent after a clean close as well as after an error, and both lead to a retry.
      shell::emit("alpaca-stream", json::quote("down"));
    }
    // Cut to whole seconds, so a session of 29.9 s counts as 29 and still doubles the delay.
    auto lasted = std::chrono::duration_cast<std::chrono::seconds>(clock() - started);
    delay = detail::next_delay(delay, lasted.count());
    if (tune.on_backoff) tune.on_backoff(delay);
    auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(delay * tune.delay_scale));
    std::unique_lock lock(task->mu);
    // The predicate covers a stop that came before the wait began, as well as spurious wake-ups.
    if (task->cv.wait_for(lock, wait, [&] { return task->stopped; })) return;
  }
}

}  // namespace

// Returns after the stream's thread has ended. It must not be called from that thread, which would
// then join itself.
void stop_stream() {
  std::shared_ptr<StreamTask> task;
  {
    std::lock_guard lock(STREAM_MU);
    // Moved out under the lock, so of two concurrent calls only one gets the task and joins its
    // thread.
    task = std::move(STREAM);
    STREAM.reset();
  }
  if (!task) return;
  std::shared_ptr<ws::Connection> conn;
  {
    std::lock_guard lock(task->mu);
    task->stopped = true;
    conn = task->conn;
  }
  task->cv.notify_all();
  if (conn) conn->cancel();
  // Joined with no lock held, because the thread takes task->mu on its way out.
  if (task->thread.joinable()) task->thread.join();
}

void start_stream(std::string ticker) {
  // The old stream is stopped first, even if no account turns out to be connected; in that case no
  // stream runs afterwards.
  stop_stream();
  Store s = load();
  const auto& pair = active_slot(s);
  if (!pair) return;
  auto task = std::make_shared<StreamTask>();
  task->thread = std::thread(stream_main, task, *pair, std::move(ticker));
  std::lock_guard lock(STREAM_MU);
  STREAM = std::move(task);
}

namespace testing {
// Takes effect at the next connection attempt, when stream_main() reads the tuning again.
void set_stream_tuning(StreamTuning t) {
  std::lock_guard lock(TUNING_MU);
  TUNING = std::move(t);
}
}  // namespace testing

}  // namespace alpaca
