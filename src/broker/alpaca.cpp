/*
 * Connects the app to an Alpaca account: it keeps a paper and a live key pair, calls the broker's
 * REST interface and runs a background thread for live stock trades. Pairs come from the keychain
 * into CACHE, and resolve turns the active one into the keys, base address and live flag that a
 * request uses from start to end. Replies are decoded into Raw records and converted to the public
 * types. The stream thread works on its own copy of the pair, so a disconnect stops it before
 * clearing the keys. Where both locks are needed, WRITES is taken before CACHE_MU.
 */
#include "src/broker/alpaca.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/endpoints/endpoints.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/host.hpp"
#include "platform/url/url.hpp"
#include "platform/ws/ws.hpp"
#include "src/core/lib.hpp"
#include "src/market/databento.hpp"

namespace alpaca {

namespace {

constexpr std::string_view LOG = "alpaca";
constexpr std::string_view NOT_CONNECTED = "No Alpaca account connected.";
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(15);

// ---- credentials ----

// Never destroyed: pool and stream threads may still read them while the process exits.
std::mutex& CACHE_MU = *new std::mutex;
// No value means that the next load asks the keychain; a Store without pairs means that the
// account is known to be disconnected. clear depends on this difference.
std::optional<Store>& CACHE = *new std::optional<Store>;
// Serialises the read-modify-write sequences so two credential changes at once cannot lose one another.
std::mutex& WRITES = *new std::mutex;

// A tab passes, as do bytes from 0x80 up, so UTF-8 text is not refused. Other bytes below 0x20 and
// 0x7f count as control characters.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// Returns a reference into s, so the Store has to outlive it; resolve and start_stream keep theirs
// in a local variable for this reason.
const std::optional<Pair>& active_slot(const Store& s) { return s.paper_mode ? s.paper : s.live; }

}  // namespace

namespace {

// An absent entry is how every installation without brokerage keys starts: it is said once, at Info, and the
// keychain is still read again at the next load (a pair may be stored later).
std::atomic<bool> ABSENT_SAID{false};

// Three outcomes matter to callers: no answer; an answer without a usable record, either absent or
// unparseable; and a parsed record. store may write over the second but not over the first, where
// a record could exist unseen.
struct KeychainRead {
  bool answered = false;  // false: the store is locked or busy
  bool parsed = false;    // a record was there and read
  Store store;
};

KeychainRead read_keychain() {
  auto got = keychain::get(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
  if (!got) {
    logging::warn(LOG, "load: keychain read failed: {}", got.error().message);
    return {};
  }
  if (!*got) {
    // exchange returns the old value, so only the first caller to find no entry logs it, even when
    // two threads arrive together.
    if (!ABSENT_SAID.exchange(true)) logging::info(LOG, "load: keychain read failed: {}", "no entry in the credential store");
    return {true, false, {}};
  }
  // The parser's text is left out of the line: it could quote part of the secret.
  auto parsed = json::read<Store>(**got);
  if (!parsed) {
    logging::warn(LOG, "load: stored credential did not parse (older format?); reconnect to fix");
    return {true, false, {}};
  }
  logging::info(LOG, "load: read keychain (paper={} live={})", parsed->paper.has_value(), parsed->live.has_value());
  return {true, true, std::move(*parsed)};
}

// The cache holds pairs given while the store could not be read; they are never written over the stored record,
// which may hold the other pair.
bool& SESSION_ONLY = *new bool(false);

}  // namespace

// Keeps CACHE_MU during the keychain read, so callers that arrive together wait for one successful
// read and share it. Only a parsed record is cached; after a failure or an absent entry the caller
// gets an empty Store and the next call asks again.
Store load() {
  std::lock_guard lock(CACHE_MU);
  if (CACHE) return *CACHE;
  auto got = read_keychain();
  if (got.parsed) CACHE = got.store;
  return got.store;
}

// A failed keychain write is logged and not returned, and the cache takes the new value all the
// same, so the change holds for this process. store and set_mode call this with WRITES held.
void save(Store s) {
  bool session_only;
  {
    std::lock_guard lock(CACHE_MU);
    session_only = SESSION_ONLY;
  }
  // CACHE_MU is free during the keychain write, so a slow keychain does not block threads that
  // only read the cached pair.
  if (!session_only) {
    if (auto r = keychain::set(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, json::write(s)); !r)
      logging::warn(LOG, "keychain write failed: {}", r.error().message);
  }
  std::lock_guard lock(CACHE_MU);
  CACHE = std::move(s);
}

namespace {
// The connect command's store: nothing changes unless the keychain took the pair, so a connect that the page is
// told failed never leaves the session on a pair that the next start would not have.
tv::Result<void> store_pair(std::string key, std::string secret, bool paper) {
  std::lock_guard writes(WRITES);
  Store s = load();
  (paper ? s.paper : s.live) = Pair{std::move(key), std::move(secret)};
  s.paper_mode = paper;
  if (auto r = keychain::set(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, json::write(s)); !r) {
    logging::warn(LOG, "keychain write failed: {}", r.error().message);
    return tv::fail("The Alpaca keys could not be saved to the keychain: {}", r.error().message);
  }
  std::lock_guard lock(CACHE_MU);
  CACHE = std::move(s);
  return {};
}
}  // namespace

// Adds one pair without losing the other. It starts from the cache when that mirrors the keychain,
// otherwise from a fresh read, and keeps the pair for this session only when the keychain gives no
// answer.
void store(std::string key, std::string secret, bool paper) {
  std::lock_guard writes(WRITES);
  std::optional<Store> base;
  {
    std::lock_guard lock(CACHE_MU);
    // A session-only cache is no valid starting point, since the stored record may hold a pair it
    // lacks. base then stays empty and the keychain is tried again.
    if (CACHE && !SESSION_ONLY) base = *CACHE;
  }
  if (!base) {
    auto got = read_keychain();
    if (got.answered) base = std::move(got.store);
    std::lock_guard lock(CACHE_MU);
    // With paper keys given in this session and live keys in the record, base ends up with both.
    // Resetting SESSION_ONLY lets the save at the end write them to the keychain again.
    if (base && SESSION_ONLY && CACHE) {
      // The store answers again: this session's pairs go over what it holds.
      if (CACHE->paper) base->paper = CACHE->paper;
      if (CACHE->live) base->live = CACHE->live;
      SESSION_ONLY = false;
    } else if (!base) {
      // Writing now would replace the stored record with one that lacks the other pair.
      logging::warn(LOG, "keychain unavailable; the keys are kept for this session only");
      // value_or covers the first pair of a session; a second one is added to the first.
      Store s = CACHE.value_or(Store{});
      (paper ? s.paper : s.live) = Pair{std::move(key), std::move(secret)};
      s.paper_mode = paper;
      CACHE = std::move(s);
      SESSION_ONLY = true;
      return;
    }
  }
  Store s = std::move(*base);
  (paper ? s.paper : s.live) = Pair{std::move(key), std::move(secret)};
  s.paper_mode = paper;
  save(std::move(s));
}

void clear() {
  std::lock_guard writes(WRITES);
  logging::info(LOG, "clear: forgetting stored creds");
  // A failed delete would bring the keys back at the next start; say so.
  if (auto r = keychain::remove(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT); !r)
    logging::warn(LOG, "clear: keychain delete failed: {}", r.error().message);
  std::lock_guard lock(CACHE_MU);
  // An empty Store rather than no value: load then returns it without asking the keychain, so the
  // session stays disconnected even if the delete above failed.
  CACHE = Store{};
  SESSION_ONLY = false;
}

AlpacaStatus status() {
  Store s = load();
  return {s.paper.has_value(), s.live.has_value(), s.paper_mode};
}

// The mode can move only to a slot that holds a pair, so the next resolve finds keys for it. On
// failure the old mode stays.
tv::Result<void> set_mode(bool paper) {
  std::lock_guard writes(WRITES);
  Store s = load();
  if (!(paper ? s.paper : s.live)) return tv::fail("No {} keys stored.", paper ? "paper" : "live");
  s.paper_mode = paper;
  save(std::move(s));
  return {};
}

// True for a pair in either slot, while resolve needs one in the active slot.
bool is_connected() {
  Store s = load();
  return s.paper.has_value() || s.live.has_value();
}

// ---- REST client ----

namespace {

std::string paper_base() { return endpoints::base(ENDPOINT_PAPER, "https://paper-api.alpaca.markets"); }
std::string live_base() { return endpoints::base(ENDPOINT_LIVE, "https://api.alpaca.markets"); }
// Market data comes from this host in both modes; only the trading calls differ between paper and
// live.
std::string data_base() { return endpoints::base(ENDPOINT_DATA, "https://data.alpaca.markets"); }

// Shared by the GET, POST and DELETE builders. A refusal travels on as a Result through fetch or
// send_checked, so callers can pass the request along without testing it.
tv::Result<http::Request> build(std::string method, std::string url, const Pair& pair) {
  // A line break in a header value would add a header of the sender's choosing.
  if (has_control(pair.key) || has_control(pair.secret))
    return tv::fail("The stored Alpaca key or secret contains a control character; connect the account again.");
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.headers.push_back({"APCA-API-KEY-ID", pair.key, true});
  req.headers.push_back({"APCA-API-SECRET-KEY", pair.secret, true});
  req.timeout = REQUEST_TIMEOUT;
  return req;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3 and 0xF0 means 4. A stray
    // continuation byte, or one from 0xF8 up, gives 0 and is replaced.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // Also rejects a sequence cut off by the end of the text, which keeps the reads below in
    // bounds.
    bool ok = len > 0 && i + len <= in.size();
    if (ok && len > 1) {
      for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(in[i + k]) & 0xc0) != 0x80) ok = false;
      if (ok) {
        // The code point is rebuilt to catch sequences that have the right shape but are not
        // allowed: C0 AF decodes to 0x2F, which fits in one byte, and values from 0xD800 to 0xDFFF
        // or above 0x10FFFF are not characters.
        auto c1 = static_cast<unsigned char>(in[i + 1]);
        std::uint32_t cp = 0;
        if (len == 2) cp = ((c & 0x1f) << 6) | (c1 & 0x3f);
        if (len == 3) cp = ((c & 0x0f) << 12) | ((c1 & 0x3f) << 6) | (in[i + 2] & 0x3f);
        if (len == 4)
          cp = ((c & 0x07) << 18) | ((c1 & 0x3f) << 12) | ((in[i + 2] & 0x3f) << 6) | (in[i + 3] & 0x3f);
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
          ok = false;
      }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips a single byte, so what follows a broken lead byte survives: C3 28 becomes U+FFFD and
      // then "(".
      ++i;
    }
  }
  return out;
}

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_scalars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    auto c = static_cast<unsigned char>(s[i]);
    // Steps over whole sequences, so the cut does not fall inside a character: for "é" followed by
    // "x" and n = 1, i ends at 2. The final min guards against a last step past the end.
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) out += fmt::format("\\u{{{:x}}}", u);
        else out += c;
    }
  }
  return out + "\"";
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower is undefined for a negative char.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Checks the form by hand before from_chars sees it, and the whole text has to match: "12", "5.",
// ".5" and "1e3" pass, while "", ".", "1e", " 1" and "0x10" give no value. "inf", "infinity" and
// "nan" are accepted in upper or lower case.
std::optional<double> parse_number(std::string_view text) {
  std::string_view t = text;
  bool neg = false;
  // The sign is removed first because from_chars refuses a leading plus; a minus is applied to the
  // result at the end.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (iequals(t, "inf") || iequals(t, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool exp_positive = true;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    // Noted because from_chars reports 1e999 and 1e-999 with the same error code.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_positive = t[i++] == '+';
    std::size_t d = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++d;
    if (d == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    bool nonzero = std::any_of(t.begin(), t.end(), [](char c) { return c >= '1' && c <= '9'; });
    // Overflow goes to infinity, underflow to zero (the digits before the exponent decide which).
    v = (exp_positive && nonzero) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

// ---- records as the broker sends them: every listed key a string; a missing one reads as "" ----

struct RawAccount {
  std::string status, currency, equity, cash, buying_power;
};
inline constexpr auto tv_json_fields(std::type_identity<RawAccount>) {
  using R = RawAccount;
  return json::fields("RawAccount", json::field("status", &R::status, json::Default),
                      json::field("currency", &R::currency, json::Default),
                      json::field("equity", &R::equity, json::Default), json::field("cash", &R::cash, json::Default),
                      json::field("buying_power", &R::buying_power, json::Default));
}

struct RawPosition {
  std::string symbol, qty, side, avg_entry_price, current_price, market_value, unrealized_pl, unrealized_plpc;
};
inline constexpr auto tv_json_fields(std::type_identity<RawPosition>) {
  using R = RawPosition;
  // symbol is the one field here without a default, so a position has to name its instrument,
  // while a missing number reads as "" and later as 0.
  return json::fields("RawPosition", json::field("symbol", &R::symbol), json::field("qty", &R::qty, json::Default),
                      json::field("side", &R::side, json::Default),
                      json::field("avg_entry_price", &R::avg_entry_price, json::Default),
                      json::field("current_price", &R::current_price, json::Default),
                      json::field("market_value", &R::market_value, json::Default),
                      json::field("unrealized_pl", &R::unrealized_pl, json::Default),
                      json::field("unrealized_plpc", &R::unrealized_plpc, json::Default));
}

struct RawOrder {
  std::string id, symbol, side, qty, type, status, filled_qty;
  // Optional, so that an order without a limit price stays distinct from one with a price of 0.
  std::optional<std::string> limit_price;
};
inline constexpr auto tv_json_fields(std::type_identity<RawOrder>) {
  using R = RawOrder;
  return json::fields("RawOrder", json::field("id", &R::id, json::Default),
                      json::field("symbol", &R::symbol, json::Default), json::field("side", &R::side, json::Default),
                      json::field("qty", &R::qty, json::Default), json::field("type", &R::type, json::Default),
                      json::field("status", &R::status, json::Default),
                      json::field("filled_qty", &R::filled_qty, json::Default),
                      json::field("limit_price", &R::limit_price));
}

// The live flag comes from the account the request went to; nothing in the broker's record is read
// for it.
Order to_order(const RawOrder& r, bool live) {
  Order o;
  o.id = r.id;
  o.symbol = r.symbol;
  o.side = r.side;
  o.order_type = r.type;
  o.status = r.status;
  o.qty = num(r.qty);
  o.filled_qty = num(r.filled_qty);
  if (r.limit_price) o.limit_price = num(*r.limit_price);
  o.live = live;
  return o;
}

// Sends, checks the status, and decodes the whole body as T.
template <class T>
tv::Result<T> fetch(tv::Result<http::Request> req) {
  if (!req) return std::unexpected(req.error());
  auto resp = http::send(*req);
  if (!resp) return std::unexpected(resp.error());
  auto ok = ok_or_bail(std::move(*resp));
  if (!ok) return std::unexpected(ok.error());
  return ok->template json<T>();
}

// For requests whose reply body is of no interest. It is not decoded, so an empty body on success
// is no error.
tv::Result<void> send_checked(tv::Result<http::Request> req) {
  if (!req) return std::unexpected(req.error());
  auto resp = http::send(*req);
  if (!resp) return std::unexpected(resp.error());
  auto ok = ok_or_bail(std::move(*resp));
  if (!ok) return std::unexpected(ok.error());
  return {};
}

}  // namespace

std::string pct(std::string_view text) { return url::encode_component(text); }

// One reading of the store gives the pair, the address and the live flag together, so a change of
// mode in the middle of a request cannot send live keys to the paper address or the reverse.
tv::Result<Resolved> resolve() {
  Store s = load();
  const auto& pair = active_slot(s);
  if (!pair) return tv::fail(std::string(NOT_CONNECTED));
  return Resolved{*pair, s.paper_mode ? paper_base() : live_base(), !s.paper_mode};
}

tv::Result<http::Request> authed_get(std::string url, const Pair& pair) { return build("GET", std::move(url), pair); }

tv::Result<http::Request> authed_post(std::string url, const Pair& pair, const json::Value& body) {
  auto req = build("POST", std::move(url), pair);
  // Reached only if build accepted the pair; otherwise its error is returned unchanged.
  if (req) req->json_body(json::write(body));
  return req;
}

tv::Result<http::Request> authed_delete(std::string url, const Pair& pair) {
  return build("DELETE", std::move(url), pair);
}

// Passes a success through and turns anything else into a message, taken from the first source
// that has one: the "message" field of a JSON body, the first 160 characters of the body, or the
// status itself, as in "Alpaca returned 404 Not Found".
tv::Result<http::Response> ok_or_bail(http::Response response) {
  if (response.ok()) return response;
  // The body may hold any bytes; this makes it valid UTF-8, which first_scalars relies on.
  std::string text = lossy_utf8(response.body);
  std::string message;
  if (auto v = json::parse(text); v && v->is_object()) {
    if (auto m = v->get("message").string(); m && !m->empty()) message = std::string(*m);
  }
  if (message.empty() && !text.empty()) message = first_scalars(text, 160);
  if (message.empty()) {
    auto reason = http::reason_phrase(response.status);
    message = fmt::format("Alpaca returned {} {}", response.status,
                          reason.empty() ? std::string_view("<unknown status code>") : reason);
  }
  return tv::fail(humanize(std::move(message)));
}

// The search ignores case and replaces the whole message; other messages come back unchanged.
std::string humanize(std::string message) {
  std::string lower = message;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("wash trade") != std::string::npos) return "You have an open order on this symbol. Cancel it first.";
  return message;
}

// An empty text gives 0 without a log line, because that is how a missing field arrives here.
// Other text that does not parse is logged and also gives 0, so one odd field does not fail the
// whole reply.
double num(std::string_view text) {
  if (auto v = parse_number(text)) return *v;
  if (!text.empty()) logging::warn(LOG, "unparseable number from Alpaca: {} — using 0", debug_quote(text));
  return 0;
}

tv::Result<Account> account() {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  auto raw = fetch<RawAccount>(authed_get(acct->trading_base + "/v2/account", acct->pair));
  if (!raw) return std::unexpected(raw.error());
  Account a;
  a.status = raw->status;
  // A reply without a currency is taken to be in US dollars.
  a.currency = raw->currency.empty() ? "USD" : raw->currency;
  a.equity = num(raw->equity);
  a.cash = num(raw->cash);
  a.buying_power = num(raw->buying_power);
  a.paper = !acct->live;
  return a;
}

tv::Result<std::vector<Position>> positions() {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  auto raw = fetch<std::vector<RawPosition>>(authed_get(acct->trading_base + "/v2/positions", acct->pair));
  if (!raw) return std::unexpected(raw.error());
  std::vector<Position> out;
  out.reserve(raw->size());
  for (const auto& r : *raw) {
    Position p;
    p.symbol = r.symbol;
    p.side = r.side;
    p.qty = num(r.qty);
    p.avg_entry = num(r.avg_entry_price);
    p.current_price = num(r.current_price);
    p.market_value = num(r.market_value);
    p.unrealized_pl = num(r.unrealized_pl);
    // Handed on as received, without being multiplied by 100.
    p.unrealized_plpc = num(r.unrealized_plpc);
    out.push_back(std::move(p));
  }
  return out;
}

tv::Result<std::vector<Order>> orders() {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  // Without a limit the broker answers at most 50 open orders; 500 is its maximum page.
  auto raw =
      fetch<std::vector<RawOrder>>(authed_get(acct->trading_base + "/v2/orders?status=open&limit=500", acct->pair));
  if (!raw) return std::unexpected(raw.error());
  std::vector<Order> out;
  out.reserve(raw->size());
  for (const auto& r : *raw) out.push_back(to_order(r, acct->live));
  return out;
}

// ---- orders ----

std::string number_text(double v) {
  // Fixed notation avoids an exponent, so 0.00001 stays "0.00001". The largest double needs 309
  // digits and the smallest ones fewer than 330 characters, so 400 bytes are enough.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

tv::Result<Order> place_order(const Resolved& acct, std::string_view symbol, std::string_view side, double qty,
                              std::string_view order_type, std::optional<double> limit_price,
                              std::string_view tif) {
  // Keys in alphabetical order, as the broker's order body is written.
  json::Value::Object body;
  if (limit_price) body.push_back({"limit_price", number_text(*limit_price)});
  body.push_back({"qty", number_text(qty)});
  body.push_back({"side", std::string(side)});
  body.push_back({"symbol", std::string(symbol)});
  body.push_back({"time_in_force", std::string(tif)});
  body.push_back({"type", std::string(order_type)});
  // Uses the account it was given and does not resolve again, so the order and the live flag on
  // the result belong to the same account.
  auto raw = fetch<RawOrder>(authed_post(acct.trading_base + "/v2/orders", acct.pair, json::Value(std::move(body))));
  if (!raw) return std::unexpected(raw.error());
  return to_order(*raw, acct.live);
}

// An empty, "." or ".." segment would address the collection itself: DELETE /v2/positions closes every position.
bool names_one_item(std::string_view segment) { return !segment.empty() && segment != "." && segment != ".."; }

tv::Result<void> cancel_order(std::string_view id) {
  if (!names_one_item(id)) return tv::fail("invalid order id");
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  // Encoding turns a slash in the id into %2F, so the id stays a single path segment.
  return send_checked(authed_delete(acct->trading_base + "/v2/orders/" + pct(id), acct->pair));
}

// Sends no quantity, so the request is for the whole position. An accepted request returns success
// without details of the resulting order.
tv::Result<void> close_position(std::string_view symbol) {
  if (!names_one_item(symbol)) return tv::fail("invalid symbol");
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  return send_checked(authed_delete(acct->trading_base + "/v2/positions/" + pct(symbol), acct->pair));
}

// The arguments are checked before the account is resolved and the prompt is shown, so the user is
// not asked to confirm an order that these checks would refuse.
tv::Result<Order> place_order_command(std::string symbol, std::string side, double qty, std::string order_type,
                                      std::optional<double> limit_price, std::string tif) {
  if (side != "buy" && side != "sell") return tv::fail("invalid side");
  if (order_type != "market" && order_type != "limit") return tv::fail("invalid order type");
  // isfinite is needed because NaN compares false with everything and would pass the test for qty
  // <= 0.
  if (!std::isfinite(qty) || qty <= 0) return tv::fail("invalid quantity");
  if (order_type == "limit" && (!limit_price || !std::isfinite(*limit_price) || *limit_price <= 0))
    return tv::fail("invalid limit price");
  // One reading of the credentials: the order goes to the account the user confirmed, whatever changes meanwhile.
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  // Only live orders ask. The order is sent after the answer, with the account resolved before the
  // question.
  if (acct->live &&
      !shell::confirm("Confirm live order", fmt::format("Place a LIVE {} order: {} {}. This uses real money.", side,
                                                        number_text(qty), symbol)))
    return tv::fail("Live order cancelled");
  return place_order(*acct, symbol, side, qty, order_type, limit_price, tif);
}

// ---- quotes ----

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
// The parts are optional because a reply may lack some of them, such as a trade for a thinly
// traded stock.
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
  auto raw = fetch<RawSnapshot>(authed_get(data_base() + "/v2/stocks/" + pct(ticker) + "/snapshot?feed=iex", acct->pair));
  if (!raw) return std::unexpected(raw.error());
  double day = raw->dailyBar ? raw->dailyBar->c : 0;
  double prev = raw->prevDailyBar ? raw->prevDailyBar->c : 0;
  double trade = raw->latestTrade ? raw->latestTrade->p : 0;
  Quote q;
  q.symbol = std::string(ticker);
  // Without a usable trade the daily bar's figure stands in: trade 0 and day 101.5 give 101.5.
  q.last = trade > 0 ? trade : day;
  q.bid = raw->latestQuote ? raw->latestQuote->bp : 0;
  q.ask = raw->latestQuote ? raw->latestQuote->ap : 0;
  // Guards the division. With day 102 and prev 100 the change is 2 and the percentage 2.
  if (prev > 0) {
    q.change = day - prev;
    q.change_pct = q.change / prev * 100;
  }
  return q;
}

// ---- time ----

namespace detail {

namespace {
// Days since the start of Unix time in the Gregorian calendar, computed without the system's time
// zone or locale. The arguments have to form a valid date, which parse_rfc3339 checks first.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before. The leap day
  // then comes last and does not shift the months.
  y -= m <= 2;
  // An era is 400 years or 146097 days. Subtracting 399 makes the division round down for negative
  // years too.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For 1 January the shifted month is 10, so this is (153 * 10 + 2) / 5 + 1 - 1 = 306, the days
  // from March to December.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the distance from the March-based origin to the Unix epoch. For the epoch day
  // itself, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n digits and fails when the text is too short, so callers need no bounds check for
// it. On failure, out may hold a partial value.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

// Returns Unix seconds in UTC. The whole text has to match; a fraction of a second is checked and
// then dropped.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test stands before the reads at fixed positions; 19 characters reach to the end of
  // the seconds.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || !(s[10] == 'T' || s[10] == 't' || s[10] == ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  static constexpr int MDAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12) return std::nullopt;
  // 2000 is a leap year and 1900 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int mdays = MDAYS[mo - 1] + (mo == 2 && leap ? 1 : 0);
  if (d < 1 || d > mdays || h > 23 || mi > 59 || se > 60) return std::nullopt;
  if (se == 60) se = 59;  // a leap second counts as the second before it
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  // A time without a zone is refused, since it would not name a definite moment.
  if (i >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // "-05:00" gives -18000. The offset is subtracted at the end, so 09:30 there becomes 14:30
    // UTC.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
}

// The UTC date seven days before now_unix; 604800 is 7 * 86400.
std::string bars_start_date(std::int64_t now_unix) {
  std::int64_t t = now_unix - 604800;
  // Rounds down for times before the epoch as well: t = -1 gives (-1 - 86399) / 86400 = -1, the
  // day before, where plain division would give 0.
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  // civil_from_days
  days += 719468;
  // From here days_from_civil is run backwards: the era first, then the year within it, the day of
  // the year and the month, all counted from March.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp is 0 for March, so 9 becomes December and 10 becomes January. The next line moves January
  // and February into the following calendar year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

}  // namespace detail

// ---- stock bars ----

namespace {
// Replaces the system clock in tests; null means the real time.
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
                      json::field("l", &B::l), json::field("c", &B::c), json::field("v", &B::v, json::Default));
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

// One-minute bars from the start date on, oldest first as the request asks, without sorting here.
// A bar whose time does not parse is left out, and an empty range gives an empty list, not an
// error.
tv::Result<std::vector<databento::Candle>> bars(std::string_view ticker) {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  std::string url = data_base() + "/v2/stocks/" + pct(ticker) + "/bars?timeframe=1Min&start=" +
                    detail::bars_start_date(now_unix()) + "&limit=10000&feed=iex&sort=asc";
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

// Asks for a single bar, newest first. Unlike in bars, a missing bar or an unreadable time is an
// error here, because there is nothing else to return.
tv::Result<databento::Candle> latest_bar(std::string_view ticker) {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  auto raw = fetch<HistBars>(authed_get(
      data_base() + "/v2/stocks/" + pct(ticker) + "/bars?timeframe=1Min&limit=1&feed=iex&sort=desc", acct->pair));
  if (!raw) return std::unexpected(raw.error());
  if (!raw->bars || raw->bars->empty()) return tv::fail("no recent bar");
  const HistBar& b = raw->bars->front();
  auto t = detail::parse_rfc3339(b.t);
  if (!t) return tv::fail("invalid bar time: {}", debug_quote(b.t));
  return to_candle(b, *t);
}

// ---- live stock-trade stream ----

namespace detail {

// Doubles the wait after a session of at most 29 seconds and goes back to 500 ms after a longer
// one. From 500, repeated short sessions give 1000, 2000, 4000, 8000 and then 15000.
int next_delay(int previous_ms, std::int64_t session_seconds) {
  return session_seconds <= 29 ? std::min(previous_ms * 2, 15000) : 500;
}

// Goes through the messages of one frame in order. Trades are passed to emit, an error message
// ends the frame and comes back as text, and anything else, including a frame that is not a JSON
// array, is skipped. Trades ahead of an error have already been handed on.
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
    // Written as a negated comparison so that NaN is refused as well.
    if (!(price > 0) || symbol.empty()) continue;
    auto stamp = msg.get("t").string();
    if (!stamp) continue;
    auto time = parse_rfc3339(*stamp);
    if (!time) continue;
    double size = msg.get("s").number().value_or(0);
    Steady instant = now();
    // At most one trade per 40 ms: of trades arriving at 0, 39 and 40 ms, the first and third
    // pass. The one between is dropped, not kept for later, and does not restart the interval.
    if (last_emit &&
        std::chrono::duration_cast<std::chrono::milliseconds>(instant - *last_emit).count() < 40)
      continue;
    last_emit = instant;
    emit(TradeTick{std::move(symbol), price, size, *time});
  }
  return std::nullopt;
}

// "stock:XYZ" gives "XYZ"; a key with another prefix or without a colon gives no value, so no
// stream is started for it.
std::optional<std::string> stream_ticker(std::string_view symbol_key) {
  auto colon = symbol_key.find(':');
  if (colon == std::string_view::npos || symbol_key.substr(0, colon) != "stock") return std::nullopt;
  return std::string(symbol_key.substr(colon + 1));
}

}  // namespace detail

namespace {

// Shared by the stream thread and whoever stops it. mu guards stopped and conn, and cv cuts the
// wait between attempts short. A set stopped is not cleared; a new stream gets a new task.
struct StreamTask {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::shared_ptr<ws::Connection> conn;
  std::thread thread;
};

// Never destroyed, so a stream still running at exit is not torn down under its thread.
std::mutex& STREAM_MU = *new std::mutex;
std::shared_ptr<StreamTask>& STREAM = *new std::shared_ptr<StreamTask>;

std::mutex& TUNING_MU = *new std::mutex;
testing::StreamTuning& TUNING = *new testing::StreamTuning;

// Returns a copy, so the lock is not held for the length of a session and a change takes effect at
// the next connection attempt.
testing::StreamTuning tuning() {
  std::lock_guard lock(TUNING_MU);
  return TUNING;
}

// Runs `f` unless the stream was stopped; a stopped stream emits and logs nothing more.
template <class F>
void unless_stopped(StreamTask& task, F&& f) {
  // Held while f runs, so once stop_stream has set stopped nothing more can be emitted through
  // here. f must not lock task.mu or call stop_stream, or it would wait for itself.
  std::lock_guard lock(task.mu);
  if (!task.stopped) f();
}

std::string stream_url() {
  // The override is written as an http(s) loopback URL like every other endpoint.
  std::string base = endpoints::base(ENDPOINT_STREAM, "https://stream.data.alpaca.markets");
  // The scheme is swapped for its WebSocket counterpart; 8 and 7 are the lengths of the two
  // prefixes. Trailing slashes go so that the path added below does not begin with a double one.
  if (base.starts_with("https://")) base = "wss://" + base.substr(8);
  else if (base.starts_with("http://")) base = "ws://" + base.substr(7);
  while (base.ends_with('/')) base.pop_back();
  return base + "/v2/iex";
}

// Runs one session from connecting to disconnecting. An orderly close, or a stop before it began,
// returns success; everything else returns the reason, which stream_main logs.
std::expected<void, std::string> run_stream(StreamTask& task, const Pair& pair, const std::string& ticker,
                                            const testing::StreamTuning& tune) {
  auto conn = std::make_shared<ws::Connection>();
  {
    std::lock_guard lock(task.mu);
    if (task.stopped) return {};
    // Published before open, so stop_stream can reach a connection that is still being set up.
    task.conn = conn;
  }
  // Clears the shared pointer on every way out from here, so a later stop does not try to cancel a
  // finished connection.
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
  // Both messages go out without waiting for an answer. If the broker refuses either with an error
  // message, the read loop below receives it and ends the session.
  if (auto r = conn->send_text(auth.str()); !r) return std::unexpected(r.error());
  if (auto r = conn->send_text(sub.str()); !r) return std::unexpected(r.error());

  // Sent once both requests are on their way, before a reply has been read.
  unless_stopped(task, [&] {
    logging::info(LOG, "trade stream open ({})", ticker);
    shell::emit("alpaca-stream", json::quote("up"));
  });

  // Declared outside the loop so that the 40 ms limit holds across frames; each new connection
  // starts afresh.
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

// Reconnects until stopped, also after an orderly close by the broker. The pair and ticker are the
// thread's own copies, so later changes to the store do not reach a running stream.
void stream_main(std::shared_ptr<StreamTask> task, Pair pair, std::string ticker) {
  int delay = 500;
  for (;;) {
    auto tune = tuning();
    auto clock = tune.clock ? tune.clock : [] { return std::chrono::steady_clock::now(); };
    auto started = clock();
    auto result = run_stream(*task, pair, ticker, tune);
    {
      // Tests stopped first, so the read error caused by a deliberate stop is neither logged nor
      // announced as "down".
      std::lock_guard lock(task->mu);
      if (task->stopped) return;
      if (!result) logging::warn(LOG, "trade stream down: {}", result.error());
      shell::emit("alpaca-stream", json::quote("down"));
    }
    auto lasted = std::chrono::duration_cast<std::chrono::seconds>(clock() - started);
    // delay carries over from one round to the next, so the wait grows only while sessions keep
    // ending early.
    delay = detail::next_delay(delay, lasted.count());
    if (tune.on_backoff) tune.on_backoff(delay);
    auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(delay * tune.delay_scale));
    std::unique_lock lock(task->mu);
    // The condition is tested under the lock before sleeping, so a stop that comes just before the
    // wait is not missed, and one during it ends the thread at once.
    if (task->cv.wait_for(lock, wait, [&] { return task->stopped; })) return;
  }
}

}  // namespace

// When this returns after finding a stream, its thread has ended. It must not be called from the
// stream thread, which would then join itself. With no stream it does nothing.
void stop_stream() {
  std::shared_ptr<StreamTask> task;
  {
    std::lock_guard lock(STREAM_MU);
    // Taken out under the lock and joined outside it, so a second caller finds nothing and returns
    // instead of joining the same thread.
    task = std::move(STREAM);
    STREAM.reset();
  }
  if (!task) return;
  std::shared_ptr<ws::Connection> conn;
  {
    std::lock_guard lock(task->mu);
    task->stopped = true;
    // Copied under the lock because the thread may drop its own reference at any moment; the copy
    // keeps the connection alive for the cancel below.
    conn = task->conn;
  }
  task->cv.notify_all();
  // Wakes a thread blocked in the connection, which the condition variable cannot reach. Without
  // it the join could last until the next message or the idle timeout.
  if (conn) conn->cancel();
  if (task->thread.joinable()) task->thread.join();
}

void start_stream(std::string ticker) {
  // The old stream ends even if no new one follows because the active slot is empty.
  stop_stream();
  Store s = load();
  const auto& pair = active_slot(s);
  if (!pair) return;
  auto task = std::make_shared<StreamTask>();
  // The thread holds its own reference to the task, so the task outlives the thread's work
  // whatever happens to STREAM.
  task->thread = std::thread(stream_main, task, *pair, std::move(ticker));
  std::lock_guard lock(STREAM_MU);
  STREAM = std::move(task);
}

namespace testing {
void set_stream_tuning(StreamTuning t) {
  std::lock_guard lock(TUNING_MU);
  TUNING = std::move(t);
}
}  // namespace testing


// ---- commands ----

tv::Result<void> set_creds_command(std::string key, std::string secret, bool paper) {
  // The pair travels in request headers, where a line break would add a header of its own.
  if (has_control(key) || has_control(secret))
    return tv::fail("The Alpaca key and secret must not contain control characters.");
  // A declined or unsaved pair is a failure: answering success would let the page switch to the brokerage
  // on whatever pair was stored before.
  if (!paper &&
      !shell::confirm("Confirm live account", "Connect a LIVE Alpaca account? Orders placed on it use real money."))
    return tv::fail("The live account was not connected: the confirmation was declined.");
  // Unlike store, this reports a failed keychain write to the caller.
  return store_pair(std::move(key), std::move(secret), paper);
}

// A key for anything but a stock is ignored, and a stream already running goes on.
void stream_start_command(std::string_view symbol_key) {
  if (auto ticker = detail::stream_ticker(symbol_key)) start_stream(std::move(*ticker));
}

void disconnect_command() {
  // The stream goes first because its thread has its own copy of the pair and would keep
  // reconnecting with it after the store is cleared.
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

namespace testing {
void set_now_unix(std::int64_t (*now)()) { NOW_UNIX.store(now); }
// Returns to the state of a fresh start: the next load reads the keychain again, and an absent
// entry is logged once more.
void reset_credentials() {
  std::lock_guard lock(CACHE_MU);
  CACHE.reset();
  SESSION_ONLY = false;
  ABSENT_SAID = false;
}
}  // namespace testing

}  // namespace alpaca
