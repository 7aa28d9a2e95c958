#pragma once
// What the brokerage module's files share among themselves; not part of its interface (see alpaca.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/http/http.hpp"
#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "src/broker/alpaca.hpp"

namespace alpaca {

inline constexpr std::string_view LOG = "alpaca";

// ---- credentials ----

// True for a control character other than tab: such a key cannot travel in a request header.
bool has_control(std::string_view s);
// The pair of the current mode, if stored.
const std::optional<Pair>& active_slot(const Store& s);
// Stores a pair only if the keychain takes it (the connect command's store).
tv::Result<void> store_pair(std::string key, std::string secret, bool paper);

// ---- REST client ----

std::string data_base();
// The text in double quotes with control characters escaped, for log lines and messages.
std::string debug_quote(std::string_view s);

// ---- records as the broker sends them: every listed key a string; a missing one reads as "" ----

struct RawOrder {
  std::string id, symbol, side, qty, type, status, filled_qty;
  std::optional<std::string> limit_price;
};
inline constexpr auto tv_json_fields(std::type_identity<RawOrder>) {
  using R = RawOrder;
  return json::fields(
      "RawOrder", json::field("id", &R::id, json::Default), json::field("symbol", &R::symbol, json::Default),
      json::field("side", &R::side, json::Default), json::field("qty", &R::qty, json::Default),
      json::field("type", &R::type, json::Default), json::field("status", &R::status, json::Default),
      json::field("filled_qty", &R::filled_qty, json::Default), json::field("limit_price", &R::limit_price));
}

Order to_order(const RawOrder& r, bool live);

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

// Sends and checks the status; the body is not read.
tv::Result<void> send_checked(tv::Result<http::Request> req);

}  // namespace alpaca
