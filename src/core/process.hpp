#pragma once
// Starting helper programs (the desktop's opener) without a shell, and not leaving them as zombies.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/json/error.hpp"

namespace lib::process {

// "{strerror} (os error {e})".
std::string os_error(int e);

// Starts `argv` (PATH lookup, no shell) with standard streams on /dev/null.
tv::Result<pid_t> start(const std::vector<std::string>& argv);

// Waits for `pid` on a thread of its own.
void reap_later(pid_t pid);

// Runs a launcher and waits a bounded time for its exit status (see process.cpp).
tv::Result<void> run_launcher(const std::vector<std::string>& argv);

}  // namespace lib::process
