/*
 * Holds one process-wide host as an immutable snapshot that set_host swaps whole. Callers take a
 * reference under the lock and run the callback after releasing it.
 */
#include "platform/shell/host.hpp"

#include <memory>
#include <mutex>

namespace shell {
namespace {
std::mutex HOST_MUTEX;
std::shared_ptr<const Host> HOST = std::make_shared<const Host>();

std::shared_ptr<const Host> current() {
  std::lock_guard lock(HOST_MUTEX);
  // The shared pointer keeps this host alive through a callback even if another replaces it.
  return HOST;
}
}  // namespace

void set_host(Host host) {
  auto next = std::make_shared<const Host>(std::move(host));
  std::lock_guard lock(HOST_MUTEX);
  HOST = std::move(next);
}

void emit(std::string_view event, std::string payload_json) {
  auto host = current();
  if (host->emit) host->emit(event, std::move(payload_json));
}

bool confirm(std::string_view title, std::string_view text) {
  auto host = current();
  return host->confirm ? host->confirm(title, text) : false;
}

}  // namespace shell
