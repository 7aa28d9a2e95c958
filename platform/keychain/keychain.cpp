/*
 * Stores and fetches secrets under a (service, account) pair, through one process-wide store that
 * callers reach by the free functions at the end. Each of those asks store() for the current
 * store, which is created on first use, and then calls it with STORE_MU already released. One
 * implementation keeps a map in memory and can be told to fail; the other makes blocking libsecret
 * calls and turns a GError into a tv::Error. Both report an absent entry as a successful empty
 * optional, so an error means that the store itself failed.
 */
#include "platform/keychain/keychain.hpp"

#include <libsecret/secret.h>

namespace keychain {

// --- in-memory store
// ------------------------------------------------------------------------------------------

tv::Result<std::optional<std::string>> MemoryStore::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  // Counted before the failure check, so a simulated failure still shows up as an attempted read.
  ++reads;
  if (fail_reads) return tv::fail("credential store unavailable");
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

tv::Result<void> MemoryStore::set(std::string_view service, std::string_view account,
                                  std::string_view secret) {
  std::lock_guard lock(mu_);
  ++writes;
  if (fail_writes) return tv::fail("credential store unavailable");
  // Inserts a new entry or overwrites the secret already held for the pair.
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

// Shares fail_writes with set() but leaves the writes counter alone. Removing an absent entry
// succeeds.
tv::Result<void> MemoryStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (fail_writes) return tv::fail("credential store unavailable");
  items_.erase({std::string(service), std::string(account)});
  return {};
}

// Looks into the map without touching the reads counter and regardless of fail_reads, so a test
// can inspect the contents while failures are simulated.
std::optional<std::string> MemoryStore::peek(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

// --- Secret Service
// -------------------------------------------------------------------------------------------

namespace {

// Items are matched by their two attributes alone: DONT_MATCH_NAME leaves the schema name out of
// the search. The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.tickvane.desktop.Password",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, {}}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of `e`, so the message is copied before the error is freed. A null error or
// message gives the text in `what`.
tv::Error take_error(GError* e, const char* what) {
  tv::Error err(e && e->message ? std::string(e->message) : std::string(what));
  if (e) g_error_free(e);
  return err;
}

class SecretServiceStore : public Store {
 public:
  tv::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
    // The views need not end in a NUL, which the C interface relies on, hence the owned copies.
    // The attribute pairs in the call are variadic and must end with nullptr.
    std::string s(service), a(account);
    GError* error = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                            a.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error, "keychain read failed"));
    if (!pw) return std::optional<std::string>();
    // Copied first, because the buffer belongs to libsecret and has to go back through
    // secret_password_free.
    std::string out(pw);
    secret_password_free(pw);
    return std::optional<std::string>(std::move(out));
  }

  tv::Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
    std::string s(service), a(account), v(secret);
    std::string label = s + " " + a;
    GError* error = nullptr;
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                   &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    // A failure without a GError is still reported, with the fallback text.
    if (!ok || error) return std::unexpected(take_error(error, "keychain write failed"));
    return {};
  }

  tv::Result<void> remove(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    GError* error = nullptr;
    // The boolean result is ignored: false without an error means that nothing matched, which
    // counts as success here too.
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                               nullptr);
    if (error) return std::unexpected(take_error(error, "keychain delete failed"));
    return {};
  }
};

// Never destroyed: pool threads may read keys while the process exits.
std::mutex& STORE_MU = *new std::mutex;
// Read and replaced only under STORE_MU; null until the first store() or set_store().
std::shared_ptr<Store>& STORE = *new std::shared_ptr<Store>;

}  // namespace

std::shared_ptr<Store> secret_service() {
  return std::make_shared<SecretServiceStore>();
}

// Installing null makes the next store() call create the default again.
void set_store(std::shared_ptr<Store> s) {
  std::lock_guard lock(STORE_MU);
  STORE = std::move(s);
}

// Hands out a shared pointer, so a store replaced by set_store() in the middle of a call lives
// until that call returns.
std::shared_ptr<Store> store() {
  std::lock_guard lock(STORE_MU);
  if (!STORE) STORE = secret_service();
  return STORE;
}

tv::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) {
  return store()->get(service, account);
}
tv::Result<void> set(std::string_view service, std::string_view account, std::string_view secret) {
  return store()->set(service, account, secret);
}
tv::Result<void> remove(std::string_view service, std::string_view account) {
  return store()->remove(service, account);
}

}  // namespace keychain
