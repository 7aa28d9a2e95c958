// The brokerage commands in the registry.
#include "platform/shell/host.hpp"
#include "src/broker/alpaca.hpp"
#include "src/broker/internal.hpp"
#include "src/core/lib.hpp"

namespace alpaca {

tv::Result<void> set_creds_command(std::string key, std::string secret, bool paper) {
  // The pair travels in request headers, where a line break would add a header of its own.
  if (has_control(key) || has_control(secret))
    return tv::fail("The Alpaca key and secret must not contain control characters.");
  // A declined or unsaved pair is a failure: answering success would let the page switch to the brokerage
  // on whatever pair was stored before.
  if (!paper && !shell::confirm("Confirm live account",
                                "Connect a LIVE Alpaca account? Orders placed on it use real money."))
    return tv::fail("The live account was not connected: the confirmation was declined.");
  return store_pair(std::move(key), std::move(secret), paper);
}

void stream_start_command(std::string_view symbol_key) {
  if (auto ticker = detail::stream_ticker(symbol_key)) start_stream(std::move(*ticker));
}

void disconnect_command() {
  stop_stream();
  clear();
}

void register_commands() {
  lib::bind("set_alpaca_creds", [](std::string key, std::string secret, bool paper) {
    return set_creds_command(std::move(key), std::move(secret), paper);
  });
  lib::bind("alpaca_status", [] { return status(); });
  lib::bind("alpaca_connected", [] { return is_connected(); });
  lib::bind("alpaca_disconnect", [] { disconnect_command(); });
  lib::bind("alpaca_set_mode", [](bool paper) { return set_mode(paper); });
  lib::bind("alpaca_account", [] { return account(); });
  lib::bind("alpaca_positions", [] { return positions(); });
  lib::bind("alpaca_orders", [] { return orders(); });
  lib::bind("alpaca_place_order", [](std::string symbol, std::string side, double qty, std::string order_type,
                                     std::optional<double> limit_price, std::string tif) {
    return place_order_command(std::move(symbol), std::move(side), qty, std::move(order_type), limit_price,
                               std::move(tif));
  });
  lib::bind("alpaca_cancel_order", [](std::string id) { return cancel_order(id); });
  lib::bind("alpaca_close_position", [](std::string symbol) { return close_position(symbol); });
  lib::bind("alpaca_quote", [](std::string symbol) { return snapshot(symbol); });
  lib::bind("alpaca_stream_start", [](std::string symbol) { stream_start_command(symbol); });
  lib::bind("alpaca_stream_stop", [] { stop_stream(); });
}

}  // namespace alpaca
