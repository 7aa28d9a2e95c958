// Orders: the ticket's checks, the live-order question, placing, cancelling, closing a position.
#include <charconv>
#include <cmath>

#include "platform/shell/host.hpp"
#include "src/broker/alpaca.hpp"
#include "src/broker/internal.hpp"

namespace alpaca {

std::string number_text(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

tv::Result<Order> place_order(const Resolved& acct, std::string_view symbol, std::string_view side,
                              double qty, std::string_view order_type, std::optional<double> limit_price,
                              std::string_view tif) {
  // Keys in alphabetical order, as the broker's order body is written.
  json::Value::Object body;
  if (limit_price) body.push_back({"limit_price", number_text(*limit_price)});
  body.push_back({"qty", number_text(qty)});
  body.push_back({"side", std::string(side)});
  body.push_back({"symbol", std::string(symbol)});
  body.push_back({"time_in_force", std::string(tif)});
  body.push_back({"type", std::string(order_type)});
  auto raw =
      fetch<RawOrder>(authed_post(acct.trading_base + "/v2/orders", acct.pair, json::Value(std::move(body))));
  if (!raw) return std::unexpected(raw.error());
  return to_order(*raw, acct.live);
}

// An empty, "." or ".." segment would address the collection itself: DELETE /v2/positions closes every
// position.
bool names_one_item(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != "..";
}

tv::Result<void> cancel_order(std::string_view id) {
  if (!names_one_item(id)) return tv::fail("invalid order id");
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  return send_checked(authed_delete(acct->trading_base + "/v2/orders/" + pct(id), acct->pair));
}

tv::Result<void> close_position(std::string_view symbol) {
  if (!names_one_item(symbol)) return tv::fail("invalid symbol");
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  return send_checked(authed_delete(acct->trading_base + "/v2/positions/" + pct(symbol), acct->pair));
}

tv::Result<Order> place_order_command(std::string symbol, std::string side, double qty,
                                      std::string order_type, std::optional<double> limit_price,
                                      std::string tif) {
  if (side != "buy" && side != "sell") return tv::fail("invalid side");
  if (order_type != "market" && order_type != "limit") return tv::fail("invalid order type");
  if (!std::isfinite(qty) || qty <= 0) return tv::fail("invalid quantity");
  if (order_type == "limit" && (!limit_price || !std::isfinite(*limit_price) || *limit_price <= 0))
    return tv::fail("invalid limit price");
  // One reading of the credentials: the order goes to the account the user confirmed, whatever changes
  // meanwhile.
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  if (acct->live &&
      !shell::confirm("Confirm live order", fmt::format("Place a LIVE {} order: {} {}. This uses real money.",
                                                        side, number_text(qty), symbol)))
    return tv::fail("Live order cancelled");
  return place_order(*acct, symbol, side, qty, order_type, limit_price, tif);
}

}  // namespace alpaca
