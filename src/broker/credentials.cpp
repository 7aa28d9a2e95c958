// The brokerage key pairs: the keychain record, the session cache and the paper/live switch.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/json/writer.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/log/log.hpp"
#include "src/broker/alpaca.hpp"
#include "src/broker/internal.hpp"

namespace alpaca {

namespace {

// Never destroyed: pool and stream threads may still read them while the process exits.
std::mutex& CACHE_MU = *new std::mutex;
std::optional<Store>& CACHE = *new std::optional<Store>;
// Serialises the read-modify-write sequences so two credential changes at once cannot lose one another.
std::mutex& WRITES = *new std::mutex;

}  // namespace

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

const std::optional<Pair>& active_slot(const Store& s) {
  return s.paper_mode ? s.paper : s.live;
}

namespace {

// An absent entry is how every installation without brokerage keys starts: it is said once, at Info, and the
// keychain is still read again at the next load (a pair may be stored later).
std::atomic<bool> ABSENT_SAID{false};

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
    if (!ABSENT_SAID.exchange(true))
      logging::info(LOG, "load: keychain read failed: {}", "no entry in the credential store");
    return {true, false, {}};
  }
  // The parser's text is left out of the line: it could quote part of the secret.
  auto parsed = json::read<Store>(**got);
  if (!parsed) {
    logging::warn(LOG, "load: stored credential did not parse (older format?); reconnect to fix");
    return {true, false, {}};
  }
  logging::info(LOG, "load: read keychain (paper={} live={})", parsed->paper.has_value(),
                parsed->live.has_value());
  return {true, true, std::move(*parsed)};
}

// The cache holds pairs given while the store could not be read; they are never written over the stored
// record, which may hold the other pair.
bool& SESSION_ONLY = *new bool(false);

}  // namespace

Store load() {
  std::lock_guard lock(CACHE_MU);
  if (CACHE) return *CACHE;
  auto got = read_keychain();
  if (got.parsed) CACHE = got.store;
  return got.store;
}

void save(Store s) {
  bool session_only;
  {
    std::lock_guard lock(CACHE_MU);
    session_only = SESSION_ONLY;
  }
  if (!session_only) {
    if (auto r = keychain::set(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, json::write(s)); !r)
      logging::warn(LOG, "keychain write failed: {}", r.error().message);
  }
  std::lock_guard lock(CACHE_MU);
  CACHE = std::move(s);
}

// The connect command's store: nothing changes unless the keychain took the pair, so a connect that the page
// is told failed never leaves the session on a pair that the next start would not have.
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

void store(std::string key, std::string secret, bool paper) {
  std::lock_guard writes(WRITES);
  std::optional<Store> base;
  {
    std::lock_guard lock(CACHE_MU);
    if (CACHE && !SESSION_ONLY) base = *CACHE;
  }
  if (!base) {
    auto got = read_keychain();
    if (got.answered) base = std::move(got.store);
    std::lock_guard lock(CACHE_MU);
    if (base && SESSION_ONLY && CACHE) {
      // The store answers again: this session's pairs go over what it holds.
      if (CACHE->paper) base->paper = CACHE->paper;
      if (CACHE->live) base->live = CACHE->live;
      SESSION_ONLY = false;
    } else if (!base) {
      // Writing now would replace the stored record with one that lacks the other pair.
      logging::warn(LOG, "keychain unavailable; the keys are kept for this session only");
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
  CACHE = Store{};
  SESSION_ONLY = false;
}

AlpacaStatus status() {
  Store s = load();
  return {s.paper.has_value(), s.live.has_value(), s.paper_mode};
}

tv::Result<void> set_mode(bool paper) {
  std::lock_guard writes(WRITES);
  Store s = load();
  if (!(paper ? s.paper : s.live)) return tv::fail("No {} keys stored.", paper ? "paper" : "live");
  s.paper_mode = paper;
  save(std::move(s));
  return {};
}

bool is_connected() {
  Store s = load();
  return s.paper.has_value() || s.live.has_value();
}

namespace testing {
void reset_credentials() {
  std::lock_guard lock(CACHE_MU);
  CACHE.reset();
  SESSION_ONLY = false;
  ABSENT_SAID = false;
}
}  // namespace testing

}  // namespace alpaca
