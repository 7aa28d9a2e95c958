/*
 * Runs queued functions on detached threads that share one Pool under its mutex. spawn either
 * claims a waiting worker or starts a new one, and worker_loop takes tasks from the queue until it
 * has been idle for IDLE_EXIT.
 */
#include "platform/task/task.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace task {
namespace {

constexpr auto IDLE_EXIT = std::chrono::seconds(30);

// Whenever mu is free, workers equals available + running + queue.size(). Changes must keep that
// sum, or spawn could count on a worker that is not there.
struct Pool {
  std::mutex mu;
  std::condition_variable work;
  std::condition_variable idle_cv;
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;
  std::size_t available = 0;  // idle workers not yet claimed by a queued task
  std::size_t running = 0;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: detached workers may outlive main
  return *p;
}

void worker_loop() {
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  for (;;) {
    while (p.queue.empty()) {
      // A timeout can coincide with a new task, so the queue is checked again before leaving.
      if (p.work.wait_for(lock, IDLE_EXIT) == std::cv_status::timeout && p.queue.empty()) {
        --p.available;
        --p.workers;
        return;
      }
    }
    auto fn = std::move(p.queue.front());
    p.queue.pop_front();
    ++p.running;
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "task failed\n");
    }
    // Destroys the captures outside the lock and before the task counts as finished for wait_idle.
    fn = nullptr;
    lock.lock();
    --p.running;
    ++p.available;
    if (p.running == 0 && p.queue.empty()) p.idle_cv.notify_all();
  }
}

}  // namespace

void spawn(std::function<void()> fn) {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  p.queue.push_back(std::move(fn));
  if (p.available > 0) {
    --p.available;
    p.work.notify_one();
    return;
  }
  ++p.workers;
  std::thread(worker_loop).detach();
}

void wait_idle() {
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  p.idle_cv.wait(lock, [&] { return p.running == 0 && p.queue.empty(); });
}

std::size_t worker_count() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  return p.workers;
}

}  // namespace task
