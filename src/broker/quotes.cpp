// Snapshot quotes: last trade, bid/ask and the change against the previous day's close.
#include "src/broker/alpaca.hpp"
#include "src/broker/internal.hpp"

namespace alpaca {

namespace {

struct RawTrade {
  double p = 0;
};
inline constexpr auto tv_json_fields(std::type_identity<RawTrade>) {
  return json::fields("RawTrade", json::field("p", &RawTrade::p, json::Default));
}
struct RawQuoteData {
  double bp = 0, ap = 0;
};
inline constexpr auto tv_json_fields(std::type_identity<RawQuoteData>) {
  return json::fields("RawQuoteData", json::field("bp", &RawQuoteData::bp, json::Default),
                      json::field("ap", &RawQuoteData::ap, json::Default));
}
struct RawBar {
  double c = 0;
};
inline constexpr auto tv_json_fields(std::type_identity<RawBar>) {
  return json::fields("RawBar", json::field("c", &RawBar::c, json::Default));
}
struct RawSnapshot {
  std::optional<RawTrade> latestTrade;
  std::optional<RawQuoteData> latestQuote;
  std::optional<RawBar> dailyBar;
  std::optional<RawBar> prevDailyBar;
};
TV_JSON_RECORD(RawSnapshot, latestTrade, latestQuote, dailyBar, prevDailyBar)

}  // namespace

tv::Result<Quote> snapshot(std::string_view ticker) {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  auto raw = fetch<RawSnapshot>(
      authed_get(data_base() + "/v2/stocks/" + pct(ticker) + "/snapshot?feed=iex", acct->pair));
  if (!raw) return std::unexpected(raw.error());
  double day = raw->dailyBar ? raw->dailyBar->c : 0;
  double prev = raw->prevDailyBar ? raw->prevDailyBar->c : 0;
  double trade = raw->latestTrade ? raw->latestTrade->p : 0;
  Quote q;
  q.symbol = std::string(ticker);
  q.last = trade > 0 ? trade : day;
  q.bid = raw->latestQuote ? raw->latestQuote->bp : 0;
  q.ask = raw->latestQuote ? raw->latestQuote->ap : 0;
  if (prev > 0) {
    q.change = day - prev;
    q.change_pct = q.change / prev * 100;
  }
  return q;
}

}  // namespace alpaca
