// The four commands that give the page what a web page cannot do by itself: a line in the application log, a
// web page in the user's browser, the log folder in the file manager, a chart image saved as a PNG.
#include "src/core/shell_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "platform/dirs/dirs.hpp"
#include "platform/log/log.hpp"
#include "src/core/lib.hpp"
#include "src/core/process.hpp"

namespace lib {
namespace {

void log_event(const std::string& level, const std::string& message) {
  logging::Level l = level == "warn"    ? logging::Level::warn
                     : level == "error" ? logging::Level::error
                                        : logging::Level::info;
  logging::write(l, "webview", logging::escape_controls(message));
}

tv::Result<void> open_external(const std::string& u) {
  if (!u.starts_with("https://") && !u.starts_with("http://"))
    return tv::fail("refusing to open a non-web URL");
  return process::run_launcher({"xdg-open", u});
}

tv::Result<void> open_logs() {
  auto dir = dirs::app_log();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  auto pid = process::start({"xdg-open", dir->string()});
  if (!pid) return std::unexpected(pid.error());
  process::reap_later(*pid);
  return {};
}

}  // namespace

// The file stem of the last path component, as the snapshot's file name takes it (empty when there is none).
std::string snapshot_stem(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  if (parts.empty() || parts.back() == "..") return {};
  std::string_view file = parts.back();
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file);
  return std::string(file.substr(0, dot));
}

tv::Result<std::string> save_snapshot(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  if (bytes.size() < 4 || bytes.size() > 33'554'432 || bytes[0] != 0x89 || bytes[1] != 0x50 ||
      bytes[2] != 0x4E || bytes[3] != 0x47)
    return tv::fail("snapshot must be a PNG under 32 MB");
  std::string stem = snapshot_stem(name);
  if (stem.find('\0') != std::string::npos) return tv::fail("file name contained an unexpected NUL byte");
  if (stem.empty()) stem = "snapshot";
  auto pics = dirs::pictures();
  if (!pics) return tv::fail("unknown path");
  std::filesystem::path folder = *pics / "tickvane";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tv::fail(process::os_error(ec.value()));
  std::filesystem::path file = folder / (stem + ".png");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tv::fail(process::os_error(errno));
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return tv::fail(process::os_error(e));
    }
    off += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return tv::fail(process::os_error(errno));
  // Reveal: open the folder (a failure to start the file manager is ignored).
  if (auto pid = process::start({"xdg-open", folder.string()})) process::reap_later(*pid);
  return file.string();
}

void register_commands() {
  bind("log_event", [](std::string level, std::string message) { log_event(level, message); });
  bind("open_external", [](const std::string& u) { return open_external(u); });
  bind("open_logs", [] { return open_logs(); });
  bind("save_snapshot", [](const std::vector<std::uint8_t>& bytes, const std::string& name) {
    return save_snapshot(bytes, name);
  });
}

}  // namespace lib
