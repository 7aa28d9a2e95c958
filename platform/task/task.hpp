#pragma once
// A task pool that never starves: task::spawn(fn) runs fn on an idle worker, or on a new worker when every
// worker is busy (a 30-minute download never delays a quick probe). Idle workers leave after a while.
//
//   task::spawn([req = std::move(req)] { auto r = http::send(req); ... });
// Tasks are detached; an exception escaping fn is caught and logged. Blocking inside a task is fine.
#include <cstddef>
#include <functional>

namespace task {

void spawn(std::function<void()> fn);

// Tests: blocks until no spawned task is queued or running.
void wait_idle();

// Number of worker threads alive now (tests).
std::size_t worker_count();

}  // namespace task
