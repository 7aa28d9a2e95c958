/*
 * Starts external programs directly from an argument list, with standard streams on /dev/null, and
 * turns their outcome into a result. run_launcher polls the child it started for about five
 * seconds; one still running then counts as success and goes to reap_later, so that it leaves no
 * zombie.
 */
#include "src/core/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace lib::process {

// For example, 2 gives "No such file or directory (os error 2)".
std::string os_error(int e) {
  return fmt::format("{} (os error {})", std::strerror(e), e);
}

tv::Result<pid_t> start(const std::vector<std::string>& argv) {
  std::vector<char*> cargv;
  // The pointers borrow from argv, which must be non-empty and stay unchanged until the spawn
  // returns.
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return tv::fail(os_error(rc));
  return pid;
}

void reap_later(pid_t pid) {
  // The blocking wait gets its own detached thread, keeping the caller free.
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Waits a bounded time for the launcher: some browsers keep xdg-open alive until they exit, and this runs on
// the main thread.
tv::Result<void> run_launcher(const std::vector<std::string>& argv) {
  auto pid = start(argv);
  if (!pid) return std::unexpected(pid.error());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int st = 0;
    // With WNOHANG, 0 means still running and falls through to the sleep.
    pid_t r = ::waitpid(*pid, &st, WNOHANG);
    if (r == *pid) {
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
      if (WIFEXITED(st)) return tv::fail("{} failed with exit status: {}", argv[0], WEXITSTATUS(st));
      return tv::fail("{} failed with signal: {}", argv[0], WTERMSIG(st));
    }
    if (r < 0 && errno != EINTR) return tv::fail(os_error(errno));
    if (std::chrono::steady_clock::now() > deadline) {
      reap_later(*pid);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lib::process
