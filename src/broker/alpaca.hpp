#pragma once
// The Alpaca brokerage: paper and live key pairs in the keychain with the mode switch, account reads, orders,
// snapshot quotes, one-minute stock bars for the history routing, and the live stock-trade stream.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"

namespace databento {
struct Candle;
}

namespace alpaca {

// ---- credentials and mode ----

struct Pair {
  std::string key;
  std::string secret;
  bool operator==(const Pair&) const = default;
};
TV_JSON_RECORD(Pair, key, secret)

struct Store {
  std::optional<Pair> paper;
  std::optional<Pair> live;
  bool paper_mode = false;
  bool operator==(const Store&) const = default;
};
TV_JSON_RECORD(Store, paper, live, paper_mode)

struct AlpacaStatus {
  bool paper_connected = false;
  bool live_connected = false;
  bool paper_mode = false;
};
TV_JSON_RECORD(AlpacaStatus, paper_connected, live_connected, paper_mode)

inline constexpr std::string_view KEYCHAIN_SERVICE = "com.tickvane.desktop";
inline constexpr std::string_view KEYCHAIN_ACCOUNT = "alpaca";

Store load();
void save(Store store);
void store(std::string key, std::string secret, bool paper);
void clear();
AlpacaStatus status();
tv::Result<void> set_mode(bool paper);
// True when either pair is stored (not only the active one).
bool is_connected();

// ---- REST client ----

// Endpoint names for TICKVANE_ENDPOINT_<NAME> overrides (loopback only).
inline constexpr std::string_view ENDPOINT_PAPER = "ALPACA_PAPER";
inline constexpr std::string_view ENDPOINT_LIVE = "ALPACA_LIVE";
inline constexpr std::string_view ENDPOINT_DATA = "ALPACA_DATA";
inline constexpr std::string_view ENDPOINT_STREAM = "ALPACA_STREAM";

// The active account: the pair of the current mode, its trading base, and whether the mode is live.
struct Resolved {
  Pair pair;
  std::string trading_base;
  bool live = false;
};
tv::Result<Resolved> resolve();

tv::Result<http::Request> authed_get(std::string url, const Pair& pair);
tv::Result<http::Request> authed_post(std::string url, const Pair& pair, const json::Value& body);
tv::Result<http::Request> authed_delete(std::string url, const Pair& pair);
// A 2xx answer passes untouched; any other becomes the broker's message.
tv::Result<http::Response> ok_or_bail(http::Response response);
std::string humanize(std::string message);
// The broker's decimal text as a number; unparseable text gives 0 and a warning line.
double num(std::string_view text);
// Every byte but ASCII letters, digits and "-._~" as %XX.
std::string pct(std::string_view text);

struct Account {
  std::string status;
  std::string currency;
  double equity = 0;
  double cash = 0;
  double buying_power = 0;
  bool paper = false;
};
TV_JSON_RECORD(Account, status, currency, equity, cash, buying_power, paper)

struct Position {
  std::string symbol;
  double qty = 0;
  std::string side;
  double avg_entry = 0;
  double current_price = 0;
  double market_value = 0;
  double unrealized_pl = 0;
  double unrealized_plpc = 0;
};
TV_JSON_RECORD(Position, symbol, qty, side, avg_entry, current_price, market_value, unrealized_pl,
               unrealized_plpc)

struct Order {
  std::string id;
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::string status;
  double filled_qty = 0;
  std::optional<double> limit_price;
  bool live = false;
};
TV_JSON_RECORD(Order, id, symbol, side, qty, order_type, status, filled_qty, limit_price, live)

tv::Result<Account> account();
tv::Result<std::vector<Position>> positions();
tv::Result<std::vector<Order>> orders();

// ---- orders ----

// The shortest decimal text that reads back as `v`, never with an exponent ("10", "0.5", "0.0000001").
std::string number_text(double v);

tv::Result<Order> place_order(const Resolved& account, std::string_view symbol, std::string_view side,
                              double qty, std::string_view order_type, std::optional<double> limit_price,
                              std::string_view tif);
tv::Result<void> cancel_order(std::string_view id);
tv::Result<void> close_position(std::string_view symbol);

// ---- quotes ----

struct Quote {
  std::string symbol;
  double last = 0;
  double bid = 0;
  double ask = 0;
  double change = 0;
  double change_pct = 0;
};
TV_JSON_RECORD(Quote, symbol, last, bid, ask, change, change_pct)

tv::Result<Quote> snapshot(std::string_view ticker);

// ---- stock bars (for the history routing) ----

// One-minute bars of the last seven days, oldest first; an empty list means no bars.
tv::Result<std::vector<databento::Candle>> bars(std::string_view ticker);
// The newest one-minute bar; "no recent bar" when there is none.
tv::Result<databento::Candle> latest_bar(std::string_view ticker);

// ---- live stock-trade stream ----

struct TradeTick {
  std::string symbol;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;
  bool operator==(const TradeTick&) const = default;
};
TV_JSON_RECORD(TradeTick, symbol, price, size, time)

// Replaces any running stream with one for `ticker` (nothing starts without an active key pair).
void start_stream(std::string ticker);
// Stops the running stream, if any, and waits for it to end. Called at exit too.
void stop_stream();

// ---- command bodies (the registry binds these) ----

// Stores a pair; a live pair only after the user confirms. Keys with control characters are refused.
tv::Result<void> set_creds_command(std::string key, std::string secret, bool paper);
// Checks the ticket, confirms a live order with the user, then places it.
tv::Result<Order> place_order_command(std::string symbol, std::string side, double qty,
                                      std::string order_type, std::optional<double> limit_price,
                                      std::string tif);
// Starts the stream for a "stock:" symbol key; any other key changes nothing.
void stream_start_command(std::string_view symbol_key);
// Forgets the keys and stops a stream that runs on them.
void disconnect_command();

// Binds the 14 brokerage commands in the command registry.
void register_commands();

namespace detail {
using Steady = std::chrono::steady_clock::time_point;
// RFC 3339 date-time with offset -> whole Unix seconds (fraction dropped).
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
// The UTC date (YYYY-MM-DD) seven days before `now_unix`.
std::string bars_start_date(std::int64_t now_unix);
// The reconnect delay after a session of `session_seconds`.
int next_delay(int previous_ms, std::int64_t session_seconds);
// One text frame of the stream: emits the trades that pass the checks and the 40 ms throttle; an "error"
// message ends the handling with its text.
std::optional<std::string> handle_frame(std::string_view text, std::optional<Steady>& last_emit,
                                        const std::function<Steady()>& now,
                                        const std::function<void(const TradeTick&)>& emit);
// The ticker of a "stock:" symbol key.
std::optional<std::string> stream_ticker(std::string_view symbol_key);
}  // namespace detail

namespace testing {
struct StreamTuning {
  double delay_scale = 1.0;                       // back-off sleeps are multiplied by this
  std::chrono::milliseconds idle_timeout{40000};  // ping after half, give up after all of it
  std::string ca_pem;                             // trust for a TLS fake
  std::function<void(int delay_ms)> on_backoff;   // sees every back-off delay
  std::function<detail::Steady()> clock;          // measures session length
};
void set_stream_tuning(StreamTuning tuning);
void set_now_unix(std::int64_t (*now)());
// Empties the credential cache so the next load reads the keychain again.
void reset_credentials();
}  // namespace testing

}  // namespace alpaca
