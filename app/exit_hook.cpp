#include "app/exit_hook.hpp"

#include <array>
#include <mutex>

namespace app::exit_hook {
namespace {
std::mutex STEPS_MUTEX;
std::array<std::function<void()>, 3> STEPS;
}  // namespace

void provide(Step step, std::function<void()> fn) {
  std::lock_guard lock(STEPS_MUTEX);
  STEPS[static_cast<std::size_t>(step)] = std::move(fn);
}

void run() {
  for (std::size_t i = 0; i < STEPS.size(); ++i) {
    std::function<void()> fn;
    {
      // No lock is held while a stop runs: each takes its own service's lock.
      std::lock_guard lock(STEPS_MUTEX);
      fn = STEPS[i];
    }
    if (fn) fn();
  }
}

void reset() {
  std::lock_guard lock(STEPS_MUTEX);
  for (auto& s : STEPS) s = nullptr;
}

}  // namespace app::exit_hook
