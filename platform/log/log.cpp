/*
 * Formats log records and hands each one, under a single mutex, to standard output, a size-limited
 * file and an optional sink, in that order. start() must succeed before write() lets anything
 * through, and stop() closes the file and forgets the sink. The file's size is tracked in memory,
 * so write() can tell without asking the file system when the next line would pass the limit; the
 * old file is then deleted and a new one begun.
 */
#include "platform/log/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "platform/url/url.hpp"

namespace logging {
namespace {

// `mu` guards every other field, and it stays held while a record is written out.
struct State {
  std::mutex mu;
  bool started = false;
  Options options;
  std::filesystem::path file_path;
  std::FILE* file = nullptr;
  std::uint64_t size = 0;
  std::function<void(std::string_view, Level)> sink;
};

State& state() {
  static State* s = new State();  // never destroyed: records may come from threads that outlive main
  return *s;
}

// Set while this thread runs the sink. A sink that logs would otherwise re-enter write() and block
// on the mutex its own thread holds; such records are dropped instead.
thread_local bool IN_SINK = false;

// The caller holds the mutex. The size is read from disk so that bytes already in an appended file
// count towards the limit; if it cannot be read, counting starts at 0.
tv::Result<void> open_file(State& s, const char* mode) {
  s.file = std::fopen(s.file_path.c_str(), mode);
  if (!s.file) return tv::fail(std::error_code(errno, std::generic_category()).message());
  std::error_code ec;
  auto n = std::filesystem::file_size(s.file_path, ec);
  s.size = ec ? 0 : n;
  return {};
}

}  // namespace

std::string_view level_name(Level l) {
  switch (l) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  // Reached only by a value outside the enumeration.
  return "INFO";
}

tv::Result<void> start(Options options) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.file) {
    std::fclose(s.file);
    s.file = nullptr;
  }
  s.options = std::move(options);
  // Stays false until the directory and file are ready, so after a failed start records are
  // dropped.
  s.started = false;
  if (!s.options.dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(s.options.dir, ec);
    if (ec) return tv::fail(ec.message());
    s.file_path = s.options.dir / (s.options.file_stem + ".log");
    auto n = std::filesystem::file_size(s.file_path, ec);
    if (!ec && n >= s.options.max_file_bytes) std::filesystem::remove(s.file_path, ec);
    if (auto r = open_file(s, "ab"); !r) return r;
  }
  s.started = true;
  return {};
}

void stop() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  s.started = false;
  s.sink = nullptr;
}

void set_webview_sink(std::function<void(std::string_view line, Level level)> sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(sink);
}

// For example, second 0 with target "app", level info and message "hi" gives
// "[1970-01-01][00:00:00][app][INFO] hi". tm_year counts from 1900 and tm_mon from 0, hence the
// additions.
std::string format_line(std::int64_t unix_seconds, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

void write(Level level, std::string_view target, std::string_view message) {
  // Higher numbers are less severe: debug (4) is above info (3) and is dropped.
  if (level > Level::info || IN_SINK) return;
  State& s = state();
  auto now = std::chrono::system_clock::now();
  std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A URL's user-info is a password more often than not.
  std::string line = format_line(secs, level, target, url::redact_userinfo(message));
  std::lock_guard lock(s.mu);
  if (!s.started) return;
  line.push_back('\n');
  if (s.options.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (s.file) {
    // With a limit of 100, a 20-byte line after 80 bytes still fits, but after 90 it starts a new
    // file. The test for a non-empty file lets a line longer than the whole limit be written to an
    // empty one.
    if (s.size > 0 && s.size + line.size() > s.options.max_file_bytes) {
      std::fclose(s.file);
      s.file = nullptr;
      std::error_code ec;
      std::filesystem::remove(s.file_path, ec);
      (void)open_file(s, "wb");
    }
    // Checked again because the reopening above may have failed and left no file.
    if (s.file) {
      s.size += std::fwrite(line.data(), 1, line.size(), s.file);
      std::fflush(s.file);
    }
  }
  line.pop_back();
  if (s.sink) {
    // The sink runs with the mutex held, so it must not call start(), stop() or
    // set_webview_sink().
    IN_SINK = true;
    s.sink(line, level);
    IN_SINK = false;
  }
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and pass for C0 controls.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\u{:04x}", c);
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      // Everything else is copied byte by byte, including backslashes, other UTF-8 sequences and
      // truncated ones.
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace logging
