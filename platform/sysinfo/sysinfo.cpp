/*
 * Reads facts about the machine and starts other programs in two ways. run resolves a name through
 * find_on_path, starts the tool with posix_spawn, drains both output pipes against one deadline
 * and waits for the child itself. spawn forks on Spawner's single thread instead and hands the
 * caller a pid to look after. That pid goes to kill_and_wait or reap_if_exited, and must not be
 * used again once reaped, since the system may give the number to another process.
 */
#include "platform/sysinfo/sysinfo.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace osproc {
namespace {

constexpr std::size_t OUTPUT_CAP = 1 << 20;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A thread that lives as long as the process: children started from it get a parent-death signal that fires
// only when the process ends (the signal follows the thread that forked).
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner();  // never destroyed: the thread must outlive static destructors
    return *s;
  }
  // Queues fn for the spawner thread and blocks until it has run; an exception from fn comes back
  // through the future. Calling this from inside a job would deadlock, as the one thread would
  // wait for itself.
  template <class F>
  auto submit(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> job(std::move(fn));
    auto fut = job.get_future();
    {
      std::lock_guard lk(mu_);
      jobs_.emplace_back([&job] { job(); });
    }
    cv_.notify_one();
    return fut.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lk(mu_);
          cv_.wait(lk, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

std::optional<std::uint64_t> total_memory_bytes() {
  struct ::sysinfo si {};
  if (::sysinfo(&si) != 0) return std::nullopt;
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 give 17179869184 bytes.
  // Widening before the multiplication avoids overflow where unsigned long has 32 bits.
  return static_cast<std::uint64_t>(si.totalram) * static_cast<std::uint64_t>(si.mem_unit ? si.mem_unit : 1);
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  if (program.empty()) return std::nullopt;
  auto usable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path p(program);
    if (usable(p)) return p;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // Walks the entries in order. An empty one means the current directory, so "/a::/b" tries /a,
  // then ., then /b.
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::filesystem::path p = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
    p /= program;
    if (usable(p)) return p;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<RunResult> run(std::string_view program, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
  auto exe = find_on_path(program);
  if (!exe) return std::nullopt;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    return std::nullopt;
  }
  std::string exe_s = exe->string();
  std::vector<char*> argv;
  argv.push_back(exe_s.data());
  // argv needs writable char pointers, so the arguments are copied. The copy must not change once
  // its pointers are taken, and must live until posix_spawn returns.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child leader of a new group whose id is its pid, so kill(-pid) below also
  // reaches descendants that stay in the group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe_s.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or the reads below would never see end of file.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return std::nullopt;
  }

  RunResult res;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* bufs[2] = {&res.out, &res.err};
  // Both pipes are polled together, so a tool that fills one while the other is quiet does not
  // hang. The time left is cut to whole milliseconds: 0.4 ms counts as 0 and times out.
  while (fds[0] >= 0 || fds[1] >= 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      res.timed_out = true;
      break;
    }
    pollfd p[2];
    int n = 0;
    int idx[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      p[n] = {fds[i], POLLIN, 0};
      // idx maps a poll slot back to its stream: with standard output closed, slot 0 is standard
      // error and idx[0] is 1.
      idx[n++] = i;
    }
    int pr = ::poll(p, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        std::string& b = *bufs[idx[k]];
        // Past the cap bytes are still read but dropped, so the child does not stall on a full
        // pipe. With 1048000 bytes held, a read of 8192 adds 576.
        if (b.size() < OUTPUT_CAP) b.append(buf, std::min<std::size_t>(got, OUTPUT_CAP - b.size()));
      } else if (got == 0 || errno != EINTR) {
        close_fd(fds[idx[k]]);
      }
    }
  }
  close_fd(fds[0]);
  close_fd(fds[1]);
  int st = 0;
  if (res.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return res;
  }
  // Output closed: wait for the exit, still within the limit.
  for (;;) {
    // A tool may close its output and keep running, so its exit is polled every 5 ms under the
    // same deadline.
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return res;
    if (std::chrono::steady_clock::now() >= deadline) {
      res.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return res;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(st)) {
    res.exited = true;
    res.exit_code = WEXITSTATUS(st);
  }
  return res;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // Stray continuation bytes, C0, C1 and F5 upward match no case and keep len 0. The narrowed
    // second byte rejects overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c == 0xE0)
      len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
      len = 3;
    else if (c == 0xED)
      len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF)
      len = 3;
    else if (c == 0xF0)
      len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
      len = 4;
    else if (c == 0xF4)
      len = 4, hi = 0x8F;
    std::size_t good = 1;  // bytes of a valid prefix
    if (len > 0) {
      for (; good < len && i + good < n; ++good) {
        unsigned char b = p[i + good];
        unsigned char l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
      }
    }
    if (len > 0 && good == len) {
      out.append(s.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    // Skips the valid prefix as one unit: E2 82 41 gives one U+FFFD for the first two bytes, then
    // A.
    i += good;
  }
  return out;
}

tv::Result<pid_t> spawn(const SpawnOptions& o) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls are made.
  std::string exe = o.exe.string();
  std::vector<std::string> args = o.args;
  std::vector<std::string> env = o.env;
  std::vector<char*> argv, envp;
  argv.push_back(exe.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  return Spawner::instance().submit([&]() -> tv::Result<pid_t> {
    int report[2];
    // Close-on-exec makes this pipe the success signal: a working execve closes the child's end
    // and the parent reads 0 bytes, while a failed one sends errno.
    if (::pipe2(report, O_CLOEXEC) != 0) return tv::fail(os_error(errno));
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
      int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      return tv::fail(os_error(e));
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no death signal would come; the changed
      // parent pid shows it.
      if (::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      int keep = report[1];
      // Close every inherited descriptor but the error report (close-on-exec closes that one).
      bool closed = true;
      // With keep at 7 this closes 3 to 6 and then 8 upward; with keep at 3 the first range is
      // empty and skipped. If close_range fails, the loop closes descriptors one by one.
      if (keep > 3 && ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U) != 0)
        closed = false;
      if (closed && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U) != 0) closed = false;
      if (!closed) {
        for (int fd = 3; fd < 4096; ++fd)
          if (fd != keep) ::close(fd);
      }
      // The signal mask survives execve, so signals blocked in the forking thread would stay
      // blocked in the new program.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      int e = errno;
      [[maybe_unused]] ssize_t w = ::write(keep, &e, sizeof e);
      ::_exit(127);
    }
    ::close(report[1]);
    int child_err = 0;
    ssize_t got;
    while ((got = ::read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // The child never became the program, so it is reaped here and the caller gets no pid.
    if (got == static_cast<ssize_t>(sizeof child_err)) {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return tv::fail(os_error(child_err));
    }
    return pid;
  });
}

void kill_and_wait(pid_t pid) {
  // kill with 0 would hit the caller's own group and with -1 nearly every process, so such values
  // stop here.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}

bool reap_if_exited(pid_t pid) {
  if (pid <= 0) return false;
  int st = 0;
  pid_t w;
  while ((w = ::waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
  }
  // False covers both a child still running and a waitpid error, such as a pid already reaped.
  return w == pid;
}

std::vector<std::string> filtered_environment(bool (*keep)(std::string_view name)) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    if (keep(kv.substr(0, eq))) out.emplace_back(kv);
  }
  return out;
}

}  // namespace osproc
