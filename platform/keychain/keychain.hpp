#pragma once
// Credential store: generic passwords addressed by (service, account). The default store is the Secret
// Service (libsecret; items carry the attributes service and account). Unit tests install an in-memory store:
//   auto mem = std::make_shared<keychain::MemoryStore>();
//   keychain::set_store(mem);                 // every module's keychain::get/set now uses it
//   mem->fail_reads = true;                   // simulate a locked / unavailable store
// get(): a value when stored; std::nullopt when the entry is absent; an error when the store cannot answer.
// There is never a plaintext fallback. Secrets are never logged.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/error.hpp"

namespace keychain {

class Store {
 public:
  virtual ~Store() = default;
  virtual tv::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
  virtual tv::Result<void> set(std::string_view service, std::string_view account,
                               std::string_view secret) = 0;
  virtual tv::Result<void> remove(std::string_view service, std::string_view account) = 0;
};

class MemoryStore : public Store {
 public:
  tv::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  tv::Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
  tv::Result<void> remove(std::string_view service, std::string_view account) override;

  // Test controls and inspection.
  bool fail_reads = false;
  bool fail_writes = false;
  int reads = 0;
  int writes = 0;
  std::optional<std::string> peek(std::string_view service, std::string_view account);

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// The Secret Service over libsecret.
std::shared_ptr<Store> secret_service();

// The store every module uses (the Secret Service unless a test installed another).
void set_store(std::shared_ptr<Store> store);
std::shared_ptr<Store> store();

// Shorthands on store().
tv::Result<std::optional<std::string>> get(std::string_view service, std::string_view account);
tv::Result<void> set(std::string_view service, std::string_view account, std::string_view secret);
tv::Result<void> remove(std::string_view service, std::string_view account);

}  // namespace keychain
