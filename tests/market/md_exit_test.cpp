#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "tests/fakes/http_server.hpp"

extern char** environ;

namespace {

// Runs the child, which returns from main while market-data tasks are still running; it must end with status
// 0 every time, never by a signal.
TEST(MarketDataExit, TasksRunningThroughExitNeverCrashIt) {
  fakes::HttpServer gone;
  gone.start();
  const std::string dead = gone.base();
  gone.stop();
  for (int run = 0; run < 30; ++run) {
    const char* argv[] = {MD_EXIT_CHILD, dead.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, MD_EXIT_CHILD, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "run " << run << " died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;
  }
}

}  // namespace
