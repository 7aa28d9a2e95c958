/*
 * Exercises the process-wide task pool through its free functions: one test forces it to grow
 * while workers are blocked, the other checks that idle workers are picked up again.
 */
#include "platform/task/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A task that blocks (as a 30-minute model pull does) must not hold back a quick one.
TEST(Task, AQuickTaskRunsWhileLongOnesBlock) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, quick_done = false;
  for (int i = 0; i < 20; ++i)
    task::spawn([&] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    });
  task::spawn([&] {
    std::lock_guard lock(mu);
    quick_done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    // EXPECT, not ASSERT: an early return would skip the release and destroy locals that twenty
    // blocked tasks still use by reference.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return quick_done; }));
    release = true;
    cv.notify_all();
  }
  task::wait_idle();
  EXPECT_GE(task::worker_count(), 21u);
}

TEST(Task, IdleWorkersAreReusedAndExceptionsStayInside) {
  task::wait_idle();
  std::atomic<int> n{0};
  task::spawn([] { throw std::runtime_error("boom"); });
  task::wait_idle();
  std::size_t before = task::worker_count();
  for (int round = 0; round < 50; ++round) {
    task::spawn([&] { ++n; });
    task::wait_idle();
  }
  EXPECT_EQ(n.load(), 50);
  // Fifty spawns, one after another, may add at most one worker.
  EXPECT_LE(task::worker_count(), before + 1);
}

}  // namespace
