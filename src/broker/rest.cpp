// The REST client (authorised requests, the broker's error text, its decimal numbers) and the account reads.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/endpoints/endpoints.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/url/url.hpp"
#include "src/broker/alpaca.hpp"
#include "src/broker/internal.hpp"

namespace alpaca {

namespace {

// resolve() returns this text as its error, and account(), positions() and orders() pass it on
// unchanged.
constexpr std::string_view NOT_CONNECTED = "No Alpaca account connected.";
// build() puts this limit on every request it makes, whatever the method.
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(15);

std::string paper_base() {
  return endpoints::base(ENDPOINT_PAPER, "https://paper-api.alpaca.markets");
}
std::string live_base() {
  return endpoints::base(ENDPOINT_LIVE, "https://api.alpaca.markets");
}

// Fails before a request exists, so a bad credential comes back as an error and nothing is sent.
// The authed_ helpers below differ only in the method and, for POST, the body.
tv::Result<http::Request> build(std::string method, std::string url, const Pair& pair) {
  // A line break in a header value would add a header of the sender's choosing.
  if (has_control(pair.key) || has_control(pair.secret))
    return tv::fail(
        "The stored Alpaca key or secret contains a control character; connect the account again.");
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
  // Walks the input one sequence at a time: a well-formed sequence is copied whole, and anything
  // else costs one byte and yields one U+FFFD. The result is valid UTF-8, which first_scalars()
  // relies on.
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the sequence length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A length
    // of 0 marks a byte that cannot start a sequence, such as a stray continuation byte 0x80.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // The length is checked against the end of the input before the continuation bytes are read,
    // so a sequence cut off at the end counts as invalid.
    bool ok = len > 0 && i + len <= in.size();
    if (ok && len > 1) {
      for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(in[i + k]) & 0xc0) != 0x80) ok = false;
      if (ok) {
        auto c1 = static_cast<unsigned char>(in[i + 1]);
        std::uint32_t cp = 0;
        if (len == 2) cp = ((c & 0x1f) << 6) | (c1 & 0x3f);
        if (len == 3) cp = ((c & 0x0f) << 12) | ((c1 & 0x3f) << 6) | (in[i + 2] & 0x3f);
        if (len == 4)
          cp = ((c & 0x07) << 18) | ((c1 & 0x3f) << 12) | ((in[i + 2] & 0x3f) << 6) | (in[i + 3] & 0x3f);
        // Correct bit patterns are not enough: overlong forms, surrogates and values above
        // U+10FFFF are refused too. For example 0xC0 0xAF decodes to 0x2F, which fits in one byte,
        // so it is invalid as two.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
          ok = false;
      }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Only the lead byte is skipped, so the bytes after it are judged afresh. In 0xE2 0x28 the
      // first byte becomes U+FFFD and the second survives as "(".
      ++i;
    }
  }
  return out;
}

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_scalars(const std::string& s, std::size_t n) {
  // Counts characters while stepping in bytes, so a cut never falls inside a sequence. With "é€"
  // (2 and 3 bytes) and n = 1 the result is the 2 bytes of "é".
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter as well: std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Accepts an optional sign followed by inf, infinity or nan in any case, or by a decimal with
// optional fraction and exponent. The whole text must match: "1.5e3" gives 1500, ".5" and "5." are
// accepted, while "1,000" and "1.5 " give nullopt.
std::optional<double> parse_number(std::string_view text) {
  std::string_view t = text;
  bool neg = false;
  // The sign is taken off here and applied at the end, because std::from_chars does not accept a
  // leading plus.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (iequals(t, "inf") || iequals(t, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // The text is scanned by hand before the conversion to enforce the grammar and to learn the sign
  // of the exponent, which is needed when the value is out of range.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++frac_digits;
  }
  // At least one digit is required on either side of the point, which rejects "", "-", "." and
  // "e5".
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool exp_positive = true;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_positive = t[i++] == '+';
    std::size_t d = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++d;
    if (d == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double v = 0;
  // On a range error std::from_chars leaves v untouched and does not say which end was passed. The
  // exponent's sign settles it: "1e999" becomes infinity and "1e-999" becomes 0.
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
  // Amounts stay text until account() passes them through num(), so a missing amount ends up as 0
  // without a warning.
  std::string status, currency, equity, cash, buying_power;
};
inline constexpr auto tv_json_fields(std::type_identity<RawAccount>) {
  using R = RawAccount;
  return json::fields("RawAccount", json::field("status", &R::status, json::Default),
                      json::field("currency", &R::currency, json::Default),
                      json::field("equity", &R::equity, json::Default),
                      json::field("cash", &R::cash, json::Default),
                      json::field("buying_power", &R::buying_power, json::Default));
}

struct RawPosition {
  std::string symbol, qty, side, avg_entry_price, current_price, market_value, unrealized_pl, unrealized_plpc;
};
inline constexpr auto tv_json_fields(std::type_identity<RawPosition>) {
  using R = RawPosition;
  // The symbol is the one key listed without json::Default; the other keys fall back to an empty
  // string.
  return json::fields("RawPosition", json::field("symbol", &R::symbol),
                      json::field("qty", &R::qty, json::Default),
                      json::field("side", &R::side, json::Default),
                      json::field("avg_entry_price", &R::avg_entry_price, json::Default),
                      json::field("current_price", &R::current_price, json::Default),
                      json::field("market_value", &R::market_value, json::Default),
                      json::field("unrealized_pl", &R::unrealized_pl, json::Default),
                      json::field("unrealized_plpc", &R::unrealized_plpc, json::Default));
}

}  // namespace

std::string data_base() {
  return endpoints::base(ENDPOINT_DATA, "https://data.alpaca.markets");
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f)
          out += fmt::format("\\u{{{:x}}}", u);
        else
          out += c;
    }
  }
  return out + "\"";
}
// The order itself does not say which account it belongs to, so the caller passes `live` in.
Order to_order(const RawOrder& r, bool live) {
  Order o;
  o.id = r.id;
  o.symbol = r.symbol;
  o.side = r.side;
  o.order_type = r.type;
  o.status = r.status;
  o.qty = num(r.qty);
  o.filled_qty = num(r.filled_qty);
  // A limit price that was not sent stays unset instead of becoming 0, which keeps "no limit"
  // distinct from a limit of zero.
  if (r.limit_price) o.limit_price = num(*r.limit_price);
  o.live = live;
  return o;
}

// Takes the result of an authed_ helper directly: if the request could not be built, its error is
// returned and nothing is sent. On success the response body is dropped.
tv::Result<void> send_checked(tv::Result<http::Request> req) {
  if (!req) return std::unexpected(req.error());
  auto resp = http::send(*req);
  if (!resp) return std::unexpected(resp.error());
  auto ok = ok_or_bail(std::move(*resp));
  if (!ok) return std::unexpected(ok.error());
  return {};
}

std::string pct(std::string_view text) {
  return url::encode_component(text);
}

// Loads the store on every call, so a change of account or mode applies from the next request. The
// base URL and the live flag come from the same paper_mode value and therefore cannot disagree.
tv::Result<Resolved> resolve() {
  Store s = load();
  const auto& pair = active_slot(s);
  if (!pair) return tv::fail(std::string(NOT_CONNECTED));
  return Resolved{*pair, s.paper_mode ? paper_base() : live_base(), !s.paper_mode};
}

tv::Result<http::Request> authed_get(std::string url, const Pair& pair) {
  return build("GET", std::move(url), pair);
}

tv::Result<http::Request> authed_post(std::string url, const Pair& pair, const json::Value& body) {
  auto req = build("POST", std::move(url), pair);
  // The body is attached only when build() succeeded; otherwise its error goes back as it is.
  if (req) req->json_body(json::write(body));
  return req;
}

tv::Result<http::Request> authed_delete(std::string url, const Pair& pair) {
  return build("DELETE", std::move(url), pair);
}

// Passes a successful response through and turns any other into an error text. The sources are
// tried in order: a non-empty "message" in a JSON object, then the start of the raw body, then the
// status code with its reason. A body of {"message":""} therefore shows up as that raw text.
tv::Result<http::Response> ok_or_bail(http::Response response) {
  if (response.ok()) return response;
  // Cleaned before use because the body may hold any bytes, and first_scalars() expects valid
  // UTF-8.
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

// The lower-case copy serves only the search; a message that does not match is returned in its own
// case. A match replaces the whole message.
std::string humanize(std::string message) {
  std::string lower = message;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("wash trade") != std::string::npos)
    return "You have an open order on this symbol. Cancel it first.";
  return message;
}

// Never fails: empty text gives 0 silently, and unreadable text gives 0 with a warning. Callers
// cannot tell either from a real zero, and "nan" or "inf" come through as such.
double num(std::string_view text) {
  if (auto v = parse_number(text)) return *v;
  if (!text.empty()) logging::warn(LOG, "unparseable number from Alpaca: {} — using 0", debug_quote(text));
  return 0;
}

// Each step returns its error at once, so an Account is returned only when both the credentials
// and the broker's reply were read.
tv::Result<Account> account() {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  auto raw = fetch<RawAccount>(authed_get(acct->trading_base + "/v2/account", acct->pair));
  if (!raw) return std::unexpected(raw.error());
  Account a;
  a.status = raw->status;
  a.currency = raw->currency.empty() ? "USD" : raw->currency;
  a.equity = num(raw->equity);
  a.cash = num(raw->cash);
  a.buying_power = num(raw->buying_power);
  // Taken from the mode that chose the URL, not from the broker's reply.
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
  // An unreadable number does not drop its position; num() puts 0 in that field and the rest is
  // kept.
  for (const auto& r : *raw) {
    Position p;
    p.symbol = r.symbol;
    p.side = r.side;
    p.qty = num(r.qty);
    p.avg_entry = num(r.avg_entry_price);
    p.current_price = num(r.current_price);
    p.market_value = num(r.market_value);
    p.unrealized_pl = num(r.unrealized_pl);
    p.unrealized_plpc = num(r.unrealized_plpc);
    out.push_back(std::move(p));
  }
  return out;
}

tv::Result<std::vector<Order>> orders() {
  auto acct = resolve();
  if (!acct) return std::unexpected(acct.error());
  // Without a limit the broker answers at most 50 open orders; 500 is its maximum page.
  auto raw = fetch<std::vector<RawOrder>>(
      authed_get(acct->trading_base + "/v2/orders?status=open&limit=500", acct->pair));
  if (!raw) return std::unexpected(raw.error());
  std::vector<Order> out;
  out.reserve(raw->size());
  // All orders carry the flag from the resolve() that chose the URL, so a mode change during the
  // request cannot mislabel them.
  for (const auto& r : *raw) out.push_back(to_order(r, acct->live));
  return out;
}

}  // namespace alpaca
