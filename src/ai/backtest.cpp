/*
 * Prepares a back-test for an HTTP sidecar and relays its JSON answer. run_backtest turns years
 * and offset into a time window, fetches one-minute bars for it, merges them to the wanted width,
 * optionally adds a dollar series over the same window, then posts the lot with key-sorted
 * parameters. A failure at any step but the dollar fetch ends the run with that step's error. Bar
 * source and clock go through two replaceable hooks that share one mutex, so tests can run the
 * path with fixed data and a fixed time. probe checks the sidecar separately and turns each
 * outcome into a sentence.
 */
#include "src/ai/backtest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "platform/http/http.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"

namespace backtest {

namespace {

constexpr std::chrono::seconds BACKTEST_TIMEOUT{300};
constexpr std::chrono::seconds HEALTH_TIMEOUT{5};
// The client's error text is the same for a time-out and a refusal, so a failure that took the whole
// time-out counts as one.
constexpr std::chrono::milliseconds TIMEOUT_SLACK{150};

// Guards both hooks below. Readers copy the hook under the lock and call it after release, so a
// slow fetch blocks nobody and a hook may itself call set_fetch or set_now without deadlock.
std::mutex SEAM_MU;
testing::Fetch FETCH;
std::function<UtcTime()> NOW;

tv::Result<std::vector<Candle>> fetch(std::string_view symbol, UtcTime start, UtcTime end) {
  testing::Fetch f;
  {
    std::lock_guard lk(SEAM_MU);
    f = FETCH;
  }
  if (f) return f(symbol, start, end);
  return databento::fetch_ohlcv(symbol, start, end);
}

UtcTime now() {
  std::function<UtcTime()> f;
  {
    std::lock_guard lk(SEAM_MU);
    f = NOW;
  }
  return f ? f() : std::chrono::system_clock::now();
}

std::string trim_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// Rounds t down to a multiple of w. Division truncates toward zero, so a negative t with a
// remainder needs one more step down: t = -1, w = 300 gives q = -1 and start -300, while t = 605
// gives 600. The product can fall below the 64-bit minimum when t is near it, hence the 128-bit
// arithmetic and the clamp.
std::int64_t bucket_start(std::int64_t t, std::int64_t w) {
  __int128 q = t / w;
  if (t % w != 0 && t < 0) --q;
  __int128 s = q * w;
  return s < std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::min()
                                                      : static_cast<std::int64_t>(s);
}

// Every shape fetches the dollar series except an object whose use_mom is the JSON value false.
bool wants_dollar(const json::Value& params) {
  if (!params.is_object()) return true;
  const json::Value* use_mom = nullptr;
  for (const auto& m : params.members())
    if (m.key == "use_mom") use_mom = &m.value;  // a repeated key counts with its last value
  // Absent, null, 0 or the string "false" still fetch the series; the test is for a JSON boolean.
  return !(use_mom && use_mom->is_bool() && !use_mom->as_bool());
}

UtcTime at(std::int64_t unix_seconds) {
  return UtcTime(std::chrono::seconds(unix_seconds));
}

}  // namespace

std::vector<Candle> aggregate(const std::vector<Candle>& bars, std::uint32_t width) {
  if (width <= 1) return bars;
  if (bars.empty()) return {};
  // Merging compares a bar with the last bucket alone, so out-of-order input would open the same
  // bucket twice. The copy is made just for unsorted input.
  const bool sorted = std::is_sorted(bars.begin(), bars.end(),
                                     [](const Candle& a, const Candle& b) { return a.time < b.time; });
  std::vector<Candle> copy;
  if (!sorted) {
    copy = bars;
    // Stability matters: bars with equal times keep their arrival order, which decides whose open
    // and close the bucket gets.
    std::stable_sort(copy.begin(), copy.end(),
                     [](const Candle& a, const Candle& b) { return a.time < b.time; });
  }
  const std::vector<Candle>& in = sorted ? bars : copy;
  const std::int64_t w = static_cast<std::int64_t>(width) * 60;
  std::vector<Candle> out;
  for (const Candle& b : in) {
    const std::int64_t start = bucket_start(b.time, w);
    // With width 5, bars at 600 to 840 share bucket 600 and the bar at 900 opens the next. A
    // bucket without bars is left out, not filled.
    if (!out.empty() && out.back().time == start) {
      Candle& o = out.back();
      o.high = std::fmax(o.high, b.high);  // a NaN loses to a number
      o.low = std::fmin(o.low, b.low);
      o.close = b.close;
      o.volume += b.volume;
    } else {
      out.push_back(Candle{start, b.open, b.high, b.low, b.close, b.volume});
    }
  }
  return out;
}

json::Value sorted_keys(const json::Value& v) {
  if (v.is_array()) {
    json::Value::Array items;
    items.reserve(v.items().size());
    for (const auto& x : v.items()) items.push_back(sorted_keys(x));
    return json::Value(std::move(items));
  }
  if (v.is_object()) {
    // The map supplies the byte-wise key order and lets a later duplicate replace an earlier one.
    // Arrays above keep their order, though objects inside them are sorted too.
    std::map<std::string, json::Value> byKey;
    for (const auto& m : v.members()) byKey.insert_or_assign(m.key, sorted_keys(m.value));
    json::Value::Object members;
    members.reserve(byKey.size());
    for (auto& [k, x] : byKey) members.push_back(json::Member{k, std::move(x)});
    return json::Value(std::move(members));
  }
  return v;
}

tv::Result<std::pair<std::int64_t, std::int64_t>> window(std::int64_t now, std::uint32_t years,
                                                         std::uint32_t back) {
  const std::int64_t span = std::max<std::int64_t>(years, 1);
  // At most (2^32 - 1) * 2 years of seconds: no overflow in 64 bits.
  const std::int64_t end = now - static_cast<std::int64_t>(back) * YEAR_SECONDS;
  // For now = 1,700,000,000, years = 2 and back = 1, end is 1,668,464,000 and start 1,605,392,000.
  // Years here are 365 days, so leap days shift the calendar date.
  const std::int64_t start = end - span * YEAR_SECONDS;
  if (start < 0)
    return tv::fail("backtest window out of range: {} years ending {} years ago would start before 1970",
                    span, back);
  return std::pair{start, end};
}

tv::Result<json::Value> run_backtest(const std::string& symbol, std::uint32_t years, std::uint32_t back,
                                     std::uint32_t tf_min, const json::Value& params) {
  // The clock is read once, so both series cover the same window.
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  auto win = window(now_s, years, back);
  if (!win) return std::unexpected(std::move(win.error()));
  const UtcTime start = at(win->first), end = at(win->second);

  auto bars = fetch(symbol, start, end);
  if (!bars) return std::unexpected(std::move(bars.error()));
  BacktestReq body;
  body.candles = aggregate(*bars, tf_min);
  if (wants_dollar(params)) {
    // A missing dollar series is not an error: the back-test runs without it.
    if (auto dollar = fetch(DOLLAR_SYMBOL, start, end)) body.dollar = aggregate(*dollar, tf_min);
  }
  body.params = sorted_keys(params);

  http::Request req;
  req.method = "POST";
  req.url = trim_base(config::backtest_url()) + "/backtest";
  req.json_body(json::write(body));
  req.timeout = BACKTEST_TIMEOUT;
  req.max_body_bytes = 16u << 20;  // a result with its trade list
  auto resp = http::send(req);
  if (!resp) return std::unexpected(std::move(resp.error()));
  // Checked before parsing, so an HTTP error is reported as such and not as bad JSON.
  if (auto st = resp->error_for_status(); !st) return std::unexpected(std::move(st.error()));
  auto answer = resp->json_value();
  if (!answer) return std::unexpected(std::move(answer.error()));
  return sorted_keys(*answer);
}

std::string probe() {
  http::Request req;
  req.url = trim_base(config::backtest_url()) + "/health";
  req.timeout = HEALTH_TIMEOUT;
  req.max_body_bytes = 64u << 10;
  const auto started = std::chrono::steady_clock::now();
  auto resp = http::send(req);
  if (!resp) {
    // A failure after 4.9 s is told as a time-out, one after 0.1 s as no sidecar. The steady clock
    // keeps system clock changes out of the measurement.
    if (std::chrono::steady_clock::now() - started >= HEALTH_TIMEOUT - TIMEOUT_SLACK)
      return "Timed out reaching the backtest sidecar";
    return "No backtest sidecar (start agent/backtest_server.py)";
  }
  if (resp->ok()) return "Connected \u2014 backtest engine ready";
  return fmt::format("Sidecar returned HTTP {}", resp->status);
}

void register_commands() {
  lib::bind("run_backtest",
            [](std::string symbol, std::uint32_t years, std::uint32_t back, std::uint32_t tf_min,
               json::Value params) { return run_backtest(symbol, years, back, tf_min, params); });
  lib::bind("probe_backtest", [] { return probe(); });
}

namespace testing {
void set_fetch(Fetch fetch) {
  std::lock_guard lk(SEAM_MU);
  FETCH = std::move(fetch);
}
void set_now(std::function<UtcTime()> now) {
  std::lock_guard lk(SEAM_MU);
  NOW = std::move(now);
}
}  // namespace testing

}  // namespace backtest
