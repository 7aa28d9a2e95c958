#pragma once
// System facts and outside programs: installed memory, running a tool with an argument vector and a time
// limit (never through a shell), and starting a long-running child that dies with the program.
//
//   auto mem = osproc::total_memory_bytes();
//   auto r = osproc::run("nvidia-smi", {"--query-gpu=name"}, std::chrono::seconds(5));
//   if (r && r->success()) use(r->out);
//   auto child = osproc::spawn({.exe = path, .args = {...}, .env = osproc::filtered_environment(keep)});
//   osproc::kill_and_wait(*child);
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"

namespace osproc {

// Total installed physical memory in bytes; none when the system does not say.
std::optional<std::uint64_t> total_memory_bytes();

// The first executable regular file named `program` on $PATH (a name with '/' is taken as a path).
std::optional<std::filesystem::path> find_on_path(std::string_view program);

struct RunResult {
  bool exited = false;     // ended by exit (not by a signal)
  int exit_code = -1;      // when exited
  bool timed_out = false;  // killed at the time limit
  std::string out;         // raw bytes of standard output (capped)
  std::string err;         // raw bytes of standard error (capped)
  bool success() const { return exited && exit_code == 0 && !timed_out; }
};

// Runs `program` (looked up on $PATH) with exactly `args`, standard input from /dev/null and both output
// streams captured (each capped at 1 MiB). A run past `limit` is killed with its whole process group and
// reported as timed out. None when the program cannot be found or started.
std::optional<RunResult> run(std::string_view program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit);

// UTF-8 text with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

struct SpawnOptions {
  std::filesystem::path exe;
  std::vector<std::string> args;  // argv[1...]
  std::vector<std::string> env;   // complete environment, "NAME=value"
};

// Starts `exe` in a process group of its own with standard streams on /dev/null, no inherited descriptors,
// and the given environment. The child is killed if this process dies (it is started from a thread that lives
// as long as the process). Fails with the operating system's text when it cannot be started.
tv::Result<pid_t> spawn(const SpawnOptions& options);

// SIGKILL to the child's process group and the child, then waits for it (errors ignored).
void kill_and_wait(pid_t pid);

// True when the child has ended and was reaped now (waitpid without blocking).
bool reap_if_exited(pid_t pid);

// The variables of the current environment whose names `keep` accepts, as "NAME=value".
std::vector<std::string> filtered_environment(bool (*keep)(std::string_view name));

// "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace osproc
