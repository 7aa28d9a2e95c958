// One-minute stock bars for the history routing.
#include <atomic>
#include <chrono>

#include "src/broker/alpaca.hpp"
#include "src/broker/internal.hpp"
#include "src/market/databento.hpp"

namespace alpaca {

namespace {
std::atomic<std::int64_t (*)()> NOW_UNIX{nullptr};

std::int64_t now_unix() {
  if (auto f = NOW_UNIX.load()) return f();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace {

struct HistBar {
  std::string t;
  double o = 0, h = 0, l = 0, c = 0, v = 0;
};
inline constexpr auto tv_json_fields(std::type_identity<HistBar>) {
  using B = HistBar;
  return json::fields("HistBar", json::field("t", &B::t), json::field("o", &B::o), json::field("h", &B::h),
                      json::field("l", &B::l), json::field("c", &B::c),
                      json::field("v", &B::v, json::Default));
}
// The broker answers an empty range with "bars": null, so null reads as no bars.
struct HistBars {
  std::optional<std::vector<HistBar>> bars;
};
TV_JSON_RECORD(HistBars, bars)

databento::Candle to_candle(const HistBar& b, std::int64_t time) {
  return databento::Candle{time, b.o, b.h, b.l, b.c, b.v};
}

}  // namespace

tv::Result<std::vector<databento::Candle>> bars(std::string_view ticker) {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  std::string url = data_base() + "/v2/stocks/" + pct(ticker) +
                    "/bars?timeframe=1Min&start=" + detail::bars_start_date(now_unix()) +
                    "&limit=10000&feed=iex&sort=asc";
  auto raw = fetch<HistBars>(authed_get(std::move(url), acct->pair));
  if (!raw) return std::unexpected(raw.error());
  std::vector<databento::Candle> out;
  if (raw->bars) {
    out.reserve(raw->bars->size());
    for (const auto& b : *raw->bars)
      if (auto t = detail::parse_rfc3339(b.t)) out.push_back(to_candle(b, *t));
  }
  return out;
}

tv::Result<databento::Candle> latest_bar(std::string_view ticker) {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  auto raw = fetch<HistBars>(authed_get(
      data_base() + "/v2/stocks/" + pct(ticker) + "/bars?timeframe=1Min&limit=1&feed=iex&sort=desc",
      acct->pair));
  if (!raw) return std::unexpected(raw.error());
  if (!raw->bars || raw->bars->empty()) return tv::fail("no recent bar");
  const HistBar& b = raw->bars->front();
  auto t = detail::parse_rfc3339(b.t);
  if (!t) return tv::fail("invalid bar time: {}", debug_quote(b.t));
  return to_candle(b, *t);
}

namespace testing {
void set_now_unix(std::int64_t (*now)()) {
  NOW_UNIX.store(now);
}
}  // namespace testing

}  // namespace alpaca
