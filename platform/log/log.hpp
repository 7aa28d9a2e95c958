#pragma once
// Levelled logging with a target. Lines read "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC) and go to
// standard output, the log file and the web-view sink; the filter is Info (debug/trace are dropped).
//
//   logging::info("app_lib", "load_history {}: {} bars from polygon", symbol, n);
//   logging::warn("databento", "live stream down: {}", err.message);
//   logging::write(logging::Level::error, "webview", text);
// Nothing is written before logging::start() (called by the setup step). Tests may start it without a file:
//   logging::start({.dir = {}, .to_stdout = false}); logging::set_webview_sink([](auto line, auto lvl)
//   {...});
// The shell connects the web view with logging::set_webview_sink(fn) (fn runs on the logging thread; post
// it). Never log a secret.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/json/error.hpp"

namespace logging {

enum class Level { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

std::string_view level_name(Level l);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Options {
  std::filesystem::path dir;           // log directory; empty: no file
  std::string file_stem = "tickvane";  // file is <dir>/<stem>.log
  std::uint64_t max_file_bytes = 5'000'000;
  bool to_stdout = true;
};

// Creates the directory, opens the file for appending (a file already at or over the maximum is started
// anew).
tv::Result<void> start(Options options);
// Closes the file and drops every record from now on (tests).
void stop();

// Web-view destination: called with the line (no line feed) and its level, after stdout and the file.
void set_webview_sink(std::function<void(std::string_view line, Level level)> sink);

// One record; dropped when below Info or before start().
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}

// The line for a record at Unix time `unix_seconds` (exposed for tests).
std::string format_line(std::int64_t unix_seconds, Level level, std::string_view target,
                        std::string_view message);

// Control characters (C0, DEL, C1, U+2028, U+2029) as visible escapes (\n, \r, \t, \u001b ...), so text from
// outside cannot forge a second log line.
std::string escape_controls(std::string_view text);

}  // namespace logging
