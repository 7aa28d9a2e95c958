/*
 * Takes a command from its name and JSON text to an answer. A fixed table lists the commands with
 * their argument names and kinds, and modules bind handlers to its entries at start-up. dispatch()
 * looks up the entry, reads the JSON into one slot per declared argument and runs the handler, on
 * the caller's thread or through task::spawn depending on the entry's mode. Errors and exceptions
 * from handlers come back as text. The rest implements the shell's own commands (logging, opening
 * links and folders, saving snapshots) and the start-up step.
 */
#include "src/core/lib.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <simdjson.h>

#include "platform/dirs/dirs.hpp"
#include "platform/json/dom.hpp"
#include "platform/log/log.hpp"
#include "platform/task/task.hpp"
#include "src/core/config.hpp"

extern char** environ;

namespace lib {
namespace {

using K = Kind;
using M = Mode;

// The order of an entry's arguments fixes the slot each one gets in read_args() and so the index
// the checks at the bottom use. The vector is built once and never changes, which lets tasks keep
// plain pointers to its entries.
const std::vector<Command>& table() {
  static const std::vector<Command> t = {
      {"data_keys_present", M::S, {}, 1},
      {"log_event", M::S, {{"level", K::string}, {"message", K::string}}, 1},
      {"open_external", M::S, {{"url", K::string}}, 1},
      {"open_logs", M::S, {}, 1},
      {"save_snapshot", M::S, {{"bytes", K::bytes}, {"name", K::string}}, 1},
      {"set_ai_enabled", M::S, {{"enabled", K::boolean}}, 1},
      {"set_databento_key", M::S, {{"key", K::string}}, 1},
      {"set_kronos_url", M::S, {{"url", K::string}}, 1},
      {"set_llm_config", M::S, {{"url", K::string}, {"model", K::string}}, 1},
      {"set_llm_key", M::S, {{"key", K::string}}, 1},
      {"set_polygon_key", M::S, {{"key", K::string}}, 1},
      {"databento_recent_bars", M::S, {{"symbol", K::string}}, 2},
      {"databento_stream_start", M::S, {{"symbols", K::strings}}, 2},
      {"databento_stream_stop", M::S, {}, 2},
      {"latest_bar", M::A, {{"symbol", K::string}}, 2},
      {"load_delta", M::A, {{"symbol", K::string}}, 2},
      {"load_history", M::A, {{"symbol", K::string}}, 2},
      {"probe_databento", M::A, {}, 2},
      {"probe_polygon", M::A, {}, 2},
      {"search_symbols", M::A, {{"query", K::string}}, 2},
      {"agent_chat", M::A, {{"messages", K::chat_messages}}, 4},
      {"list_models", M::A, {}, 4},
      {"load_forecast", M::A, {{"candles", K::candles}, {"horizon", K::u32}}, 4},
      {"model_fit", M::S, {{"model", K::string}}, 4},
      {"ollama_available", M::A, {}, 4},
      {"probe_backtest", M::A, {}, 4},
      {"probe_kronos", M::A, {}, 4},
      {"probe_llm", M::A, {}, 4},
      {"pull_model", M::A, {{"model", K::string}}, 4},
      {"recommended_models", M::A, {}, 4},
      {"run_analysis", M::A, {{"contract", K::string}, {"context", K::string}}, 4},
      {"run_backtest",
       M::A,
       {{"symbol", K::string}, {"years", K::u32}, {"back", K::u32}, {"tfMin", K::u32}, {"params", K::any}},
       4},
      {"run_bundled_model", M::A, {{"model", K::string}, {"quant", K::string}}, 4},
      {"runtime_status", M::S, {}, 4},
      {"search_models", M::A, {{"query", K::string}}, 4},
      {"stop_bundled_model", M::S, {}, 4},
      {"load_calendar", M::A, {}, 5},
      {"load_events", M::A, {}, 5},
      {"load_flights", M::A, {}, 5},
      {"alpaca_account", M::A, {}, 6},
      {"alpaca_cancel_order", M::A, {{"id", K::string}}, 6},
      {"alpaca_close_position", M::A, {{"symbol", K::string}}, 6},
      {"alpaca_connected", M::S, {}, 6},
      {"alpaca_disconnect", M::S, {}, 6},
      {"alpaca_orders", M::A, {}, 6},
      {"alpaca_place_order",
       M::A,
       {{"symbol", K::string},
        {"side", K::string},
        {"qty", K::number},
        {"orderType", K::string},
        {"limitPrice", K::optional_number},
        {"tif", K::string}},
       6},
      {"alpaca_positions", M::A, {}, 6},
      {"alpaca_quote", M::A, {{"symbol", K::string}}, 6},
      {"alpaca_set_mode", M::S, {{"paper", K::boolean}}, 6},
      {"alpaca_status", M::S, {}, 6},
      {"alpaca_stream_start", M::S, {{"symbol", K::string}}, 6},
      {"alpaca_stream_stop", M::S, {}, 6},
      {"set_alpaca_creds", M::A, {{"key", K::string}, {"secret", K::string}, {"paper", K::boolean}}, 6},
  };
  return t;
}

// The mutex guards both maps but is not held while a handler runs. The shared pointers make that
// possible: a call under way keeps its handler alive even if the name is bound anew.
struct Handlers {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Handler>, std::less<>> map;
  std::map<std::string, std::shared_ptr<TableHandler>, std::less<>> tables;
};
// Never destroyed: detached tasks may still dispatch while the process exits.
Handlers& handlers() {
  static Handlers* h = new Handlers;
  return *h;
}

// Meant for mistakes in the program's own bindings, which stop the process at once. Bad input from
// a caller is returned as an error instead.
[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "command registry: %s\n", text.c_str());
  std::abort();
}

const Command& must_find(std::string_view name) {
  const Command* c = find_command(name);
  if (!c) die("no command named " + std::string(name));
  return *c;
}

// --- reading the arguments -------------------------------------------------------------------------------------

namespace od = simdjson::ondemand;

// `depth` counts the arrays and objects around `v`; a deeper text is refused before it can exhaust the stack.
tv::Result<json::Value> to_value(od::value v, std::size_t depth = 0) {
  od::json_type t;
  if (v.type().get(t)) return tv::fail("invalid JSON");
  switch (t) {
    case od::json_type::array: {
      // Only containers are checked, before they are entered. In [[1]] the outer array is at depth
      // 0, the inner one at 1, and the number at 2 passes without a check.
      if (depth >= json::MAX_DEPTH) return tv::fail(json::depth_message());
      od::array arr;
      if (v.get_array().get(arr)) return tv::fail("invalid JSON");
      json::Value::Array out;
      for (auto el : arr) {
        od::value x;
        if (el.get(x)) return tv::fail("invalid JSON");
        auto cv = to_value(x, depth + 1);
        if (!cv) return cv;
        out.push_back(std::move(*cv));
      }
      return json::Value(std::move(out));
    }
    case od::json_type::object: {
      if (depth >= json::MAX_DEPTH) return tv::fail(json::depth_message());
      od::object obj;
      if (v.get_object().get(obj)) return tv::fail("invalid JSON");
      // Members are appended in the order of the text, so a key that occurs twice within a nested
      // object is kept twice.
      json::Value::Object out;
      for (auto f : obj) {
        std::string_view key;
        if (f.unescaped_key().get(key)) return tv::fail("invalid JSON");
        // The view points into the parser's buffer, and the finished tree outlives the parser, so
        // the key has to be copied.
        std::string k(key);
        auto cv = to_value(f.value(), depth + 1);
        if (!cv) return cv;
        out.push_back(json::Member{std::move(k), std::move(*cv)});
      }
      return json::Value(std::move(out));
    }
    case od::json_type::number: {
      // The number keeps its kind: 5 becomes a signed integer, 18446744073709551615 does not fit
      // int64 and becomes unsigned, and 1.5 becomes a double. Reading all of them as double would
      // lose digits above 2^53.
      od::number_type nt;
      if (v.get_number_type().get(nt)) return tv::fail("invalid JSON");
      if (nt == od::number_type::signed_integer) {
        std::int64_t i;
        if (v.get_int64().get(i)) return tv::fail("invalid JSON");
        return json::Value(i);
      }
      if (nt == od::number_type::unsigned_integer) {
        std::uint64_t u;
        if (v.get_uint64().get(u)) return tv::fail("invalid JSON");
        return json::Value(u);
      }
      double d;
      if (v.get_double().get(d)) return tv::fail("invalid JSON");
      return json::Value(d);
    }
    case od::json_type::string: {
      std::string_view s;
      if (v.get_string().get(s)) return tv::fail("invalid JSON");
      return json::Value(std::string(s));
    }
    case od::json_type::boolean: {
      bool b;
      if (v.get_bool().get(b)) return tv::fail("invalid JSON");
      return json::Value(b);
    }
    case od::json_type::null:
      // type() goes by the first character only, so the rest of the word still has to be checked.
      if (!v.is_null()) return tv::fail("invalid JSON");
      return json::Value();
  }
  return tv::fail("invalid JSON");
}

// bytes: an array of integers 0..255, read without building a tree (snapshots reach 32 MiB).
void read_bytes(od::value v, ArgValue& out) {
  // A value too deep to read is reported as such, not as a wrong type.
  auto type_error = [&](od::value x, std::string_view expected) {
    // A tree is built only here, for the one value that is refused, so that the message can
    // describe it.
    auto cv = to_value(x);
    if (!cv) return cv.error().message;
    return "invalid type: " + json::describe(*cv) + ", expected " + std::string(expected);
  };
  od::json_type t;
  if (v.type().get(t)) {
    out.error = "invalid JSON";
    return;
  }
  if (t != od::json_type::array) {
    out.error = type_error(v, "a sequence");
    return;
  }
  od::array arr;
  if (v.get_array().get(arr)) {
    out.error = "invalid JSON";
    return;
  }
  // The first bad element ends the loop and leaves the bytes read so far in out, so the error has
  // to be looked at before the bytes.
  for (auto el : arr) {
    od::value x;
    if (el.get(x) || x.type().get(t)) {
      out.error = "invalid JSON";
      return;
    }
    if (t == od::json_type::number) {
      od::number_type nt;
      if (x.get_number_type().get(nt)) {
        out.error = "invalid JSON";
        return;
      }
      if (nt == od::number_type::signed_integer) {
        std::int64_t i = 0;
        if (x.get_int64().get(i)) {
          out.error = "invalid JSON";
          return;
        }
        // The range is tested before the cast, which would turn 256 into 0 and -1 into 255 without
        // notice.
        if (i < 0 || i > 255) {
          out.error = "invalid value: integer `" + std::to_string(i) + "`, expected u8";
          return;
        }
        out.bytes.push_back(static_cast<std::uint8_t>(i));
        continue;
      }
      // A number is reported as unsigned only when it is too big for int64, so it is out of range
      // without a further test.
      if (nt == od::number_type::unsigned_integer) {
        std::uint64_t u = 0;
        if (x.get_uint64().get(u)) {
          out.error = "invalid JSON";
          return;
        }
        out.error = "invalid value: integer `" + std::to_string(u) + "`, expected u8";
        return;
      }
    }
    // Reached by elements that are not numbers and by numbers that are not integers, such as 1.5.
    out.error = type_error(x, "u8");
    return;
  }
}

// Returns one slot per declared argument, in table order. Text that cannot be parsed sets failure
// and spoils the whole call; a single unreadable value only marks its own slot, and a missing key
// leaves its slot not present.
std::vector<ArgValue> read_args(const Command& c, const std::string& args_json, std::optional<std::string>& failure) {
  std::vector<ArgValue> args(c.args.size());
  // A command without arguments never looks at its text, so even malformed JSON is accepted there.
  if (c.args.empty()) return args;
  std::string_view text = args_json;
  auto first_non_blank = text.find_first_not_of(" \t\r\n");
  if (first_non_blank == std::string_view::npos) return args;  // no object: every key missing
  // simdjson may read a little past the end of its input, so it gets a copy with padding. Copy,
  // parser and document must all outlive the loop, since the values point into them.
  simdjson::padded_string padded(text);
  od::parser parser;
  od::document doc;
  if (parser.iterate(padded).get(doc)) {
    failure = "invalid JSON";
    return args;
  }
  od::object obj;
  if (doc.get_object().get(obj)) return args;  // not an object: every key missing
  for (auto f : obj) {
    std::string_view key;
    if (f.unescaped_key().get(key)) {
      failure = "invalid JSON";
      return args;
    }
    std::size_t i = 0;
    while (i < c.args.size() && c.args[i].key != key) ++i;
    if (i == c.args.size()) continue;  // keys not read by the command are ignored
    ArgValue& a = args[i];
    // A repeated key starts its slot afresh and the last one wins: {"key":"a","key":"b"} reads as
    // "b". Without the reset, an earlier error would stay and byte arrays would be joined.
    a = ArgValue{};
    a.present = true;
    if (c.args[i].kind == K::bytes) {
      read_bytes(f.value(), a);
    } else {
      auto v = to_value(f.value());
      if (!v) a.error = v.error().message;
      else a.value = std::move(*v);
    }
  }
  return args;
}

// The handler is copied out under the lock and called without it, so slow handlers do not block
// each other and a handler may itself use the registry.
Answer execute(const Command& c, const std::string& args_json) {
  std::shared_ptr<Handler> h;
  {
    std::lock_guard lock(handlers().mu);
    auto it = handlers().map.find(c.name);
    if (it != handlers().map.end()) h = it->second;
  }
  // The command is in the table but nothing is bound to it; an unknown name is answered earlier,
  // in dispatch().
  if (!h) return std::unexpected(std::string(c.name) + " is not available yet");
  std::optional<std::string> failure;
  std::vector<ArgValue> args = read_args(c, args_json, failure);
  // Unparsable text belongs to no single argument, so the message names the first one, index 0.
  if (failure) return std::unexpected(detail::arg_error(c.name, 0, *failure).message);
  try {
    auto r = (*h)(args);
    if (!r) return std::unexpected(std::move(r.error().message));
    return std::move(*r);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Same steps as execute(), but the handler comes in by reference: the caller's lambda holds the
// shared pointer that keeps it alive.
std::expected<shell::bulk::Table, std::string> execute_table(const Command& c, const TableHandler& h,
                                                             const std::string& args_json) {
  std::optional<std::string> failure;
  std::vector<ArgValue> args = read_args(c, args_json, failure);
  if (failure) return std::unexpected(detail::arg_error(c.name, 0, *failure).message);
  try {
    auto r = h(args);
    if (!r) return std::unexpected(std::move(r.error().message));
    return std::move(*r);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// --- processes ----------------------------------------------------------------------------------------------------

std::string os_error(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

// Starts `argv` (PATH lookup, no shell) with standard streams on /dev/null.
tv::Result<pid_t> start_process(const std::vector<std::string>& argv) {
  // The array borrows pointers from argv, which must stay unchanged until the spawn returns. The
  // closing null pointer marks its end.
  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno. On success the caller owns the
  // pid and has to wait for it, or a zombie process remains.
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return tv::fail(os_error(rc));
  return pid;
}

// Collects the exit status on a thread of its own, so the child leaves no zombie and the caller
// does not wait. The child is never killed; the thread lasts as long as it does.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Waits a bounded time for the launcher: some browsers keep xdg-open alive until they exit, and this runs on
// the main thread.
tv::Result<void> run_launcher(const std::vector<std::string>& argv) {
  auto pid = start_process(argv);
  if (!pid) return std::unexpected(pid.error());
  // The child is polled every 10 ms for up to 5 s. An exit within that time decides the result:
  // status 0 is success, any other status or a signal is an error.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(*pid, &st, WNOHANG);
    if (r == *pid) {
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
      if (WIFEXITED(st)) return tv::fail("{} failed with exit status: {}", argv[0], WEXITSTATUS(st));
      return tv::fail("{} failed with signal: {}", argv[0], WTERMSIG(st));
    }
    if (r < 0 && errno != EINTR) return tv::fail(os_error(errno));
    // A launcher still running at the deadline counts as success and is handed to a background
    // thread for reaping.
    if (std::chrono::steady_clock::now() > deadline) {
      reap_later(*pid);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// --- shell commands -------------------------------------------------------------------------------------------

void log_event(const std::string& level, const std::string& message) {
  // Levels other than "warn" and "error" are written as info, so "debug" is not lost.
  logging::Level l = level == "warn" ? logging::Level::warn : level == "error" ? logging::Level::error : logging::Level::info;
  logging::write(l, "webview", logging::escape_controls(message));
}

tv::Result<void> open_external(const std::string& u) {
  if (!u.starts_with("https://") && !u.starts_with("http://")) return tv::fail("refusing to open a non-web URL");
  return run_launcher({"xdg-open", u});
}

tv::Result<void> open_logs() {
  auto dir = dirs::app_log();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  auto pid = start_process({"xdg-open", dir->string()});
  if (!pid) return std::unexpected(pid.error());
  // Unlike open_external(), this does not wait for the launcher, so only a failure to start it is
  // reported.
  reap_later(*pid);
  return {};
}

}  // namespace

// The file stem of the last path component, as the snapshot's file name takes it (empty when there is none).
std::string snapshot_stem(std::string_view name) {
  // "a/b/shot.final.png" splits into a, b and shot.final.png and gives "shot.final". Only the last
  // component is used, so "../x.png" gives "x" and the result never contains a slash.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    std::string_view part = name.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  // A name ending in ".." has no file part; the empty result makes save_snapshot() use its default
  // name.
  if (parts.empty() || parts.back() == "..") return {};
  std::string_view file = parts.back();
  auto dot = file.rfind('.');
  // A dot in first place is part of the name, not an extension: ".hidden" stays whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(file);
  return std::string(file.substr(0, dot));
}

tv::Result<std::string> save_snapshot(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  // The length test comes first because the four signature bytes are read right after it. The
  // upper limit is 32 * 1024 * 1024 bytes, and a file of exactly that size still passes.
  if (bytes.size() < 4 || bytes.size() > 33'554'432 || bytes[0] != 0x89 || bytes[1] != 0x50 || bytes[2] != 0x4E ||
      bytes[3] != 0x47)
    return tv::fail("snapshot must be a PNG under 32 MB");
  std::string stem = snapshot_stem(name);
  // A JSON string can carry a NUL character, and c_str() would silently cut the path there.
  if (stem.find('\0') != std::string::npos) return tv::fail("file name contained an unexpected NUL byte");
  if (stem.empty()) stem = "snapshot";
  auto pics = dirs::pictures();
  if (!pics) return tv::fail("unknown path");
  std::filesystem::path folder = *pics / "tickvane";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tv::fail(os_error(ec.value()));
  // The extension is always .png, so "chart.jpg" is saved as chart.png.
  std::filesystem::path file = folder / (stem + ".png");
  // O_TRUNC replaces an earlier snapshot of the same name.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tv::fail(os_error(errno));
  std::size_t off = 0;
  // write() may take fewer bytes than offered, so the loop goes on from the offset reached; an
  // interrupted call is simply repeated.
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno.
      int e = errno;
      ::close(fd);
      return tv::fail(os_error(e));
    }
    off += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result decides too.
  if (::close(fd) != 0) return tv::fail(os_error(errno));
  // Reveal: open the folder (a failure to start the file manager is ignored).
  if (auto pid = start_process({"xdg-open", folder.string()})) reap_later(*pid);
  return file.string();
}

const std::vector<Command>& commands() { return table(); }

// Matches the exact name. The pointer stays valid for the life of the process, which dispatch()
// relies on when it hands it to a task.
const Command* find_command(std::string_view name) {
  for (const Command& c : table())
    if (c.name == name) return &c;
  return nullptr;
}

// In mode S the callback has run before this returns, on the caller's thread; in mode A the work
// goes to task::spawn and the callback comes from there. An unknown name is answered at once in
// either case.
void dispatch(std::string_view name, std::string args_json, std::string window_label,
              std::function<void(Answer)> on_answer, std::function<void(shell::bulk::Table)> on_table) {
  (void)window_label;
  const Command* c = find_command(name);
  if (!c) {
    on_answer(std::unexpected("Command " + std::string(name) + " not found"));
    return;
  }
  std::shared_ptr<TableHandler> table;
  // The table form is used only if the caller can take one and the command has one bound;
  // otherwise the text handler answers.
  if (on_table) {
    std::lock_guard lock(handlers().mu);
    if (auto it = handlers().tables.find(c->name); it != handlers().tables.end()) table = it->second;
  }
  if (table) {
    // The lambda owns everything it needs, since it may run after dispatch() has returned. A
    // result goes to on_table and an error to on_answer, never to both.
    auto run = [c, table, args = std::move(args_json), cb = std::move(on_answer), tb = std::move(on_table)] {
      auto r = execute_table(*c, *table, args);
      if (r) tb(std::move(*r));
      else cb(std::unexpected(std::move(r.error())));
    };
    if (c->mode == Mode::S) run();
    else task::spawn(std::move(run));
    return;
  }
  if (c->mode == Mode::S) {
    on_answer(execute(*c, args_json));
    return;
  }
  task::spawn([c, args = std::move(args_json), cb = std::move(on_answer)] { cb(execute(*c, args)); });
}

// Blocking form of dispatch(). It passes no table callback, so the answer always comes from the
// text handler.
Answer call(std::string_view name, std::string_view args_json) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> result;
  dispatch(name, std::string(args_json), "main", [&](Answer a) {
    // Notifying under the lock keeps the waiting thread from returning, and destroying the
    // condition variable, while it is still in use here.
    std::lock_guard lock(mu);
    result = std::move(a);
    cv.notify_all();
  });
  // Locked only after dispatch(): a mode S command answers on this same thread, and its callback
  // would deadlock on a mutex already held. The wait then finds the result in place and returns at
  // once.
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

// Looks at text handlers only, so a command bound solely in table form is still listed.
std::vector<std::string> unbound_commands() {
  std::vector<std::string> out;
  std::lock_guard lock(handlers().mu);
  for (const Command& c : table())
    if (!handlers().map.contains(c.name)) out.emplace_back(c.name);
  return out;
}

void bind_raw(std::string_view name, Handler handler) {
  const Command& c = must_find(name);
  std::lock_guard lock(handlers().mu);
  handlers().map[std::string(c.name)] = std::make_shared<Handler>(std::move(handler));
  // A table form belongs to the handler it was bound with; a new text handler replaces both.
  handlers().tables.erase(std::string(c.name));
}

// Has to follow bind_raw() for the same name, because that call removes the table form.
void bind_table(std::string_view name, TableHandler handler) {
  const Command& c = must_find(name);
  std::lock_guard lock(handlers().mu);
  handlers().tables[std::string(c.name)] = std::make_shared<TableHandler>(std::move(handler));
}

namespace detail {

// Stops the process if a handler's parameter count differs from the table; save_snapshot, for one,
// must take exactly two.
void check_arity(std::string_view name, std::size_t params) {
  const Command& c = must_find(name);
  if (c.args.size() != params)
    die(fmt::format("handler for {} takes {} parameters, the command has {} arguments", name, params, c.args.size()));
}

// Compares the table's kind with the type name the caller reports for a parameter. The index is
// not range-checked, so the count must have been verified with check_arity() first.
void check_kind(std::string_view name, std::size_t index, std::string_view hint) {
  const Command& c = must_find(name);
  std::string_view want;
  switch (c.args[index].kind) {
    case K::string: want = "string"; break;
    case K::boolean: want = "boolean"; break;
    case K::number: want = "number"; break;
    case K::optional_number: want = "optional_number"; break;
    case K::u32: want = "u32"; break;
    case K::strings: want = "strings"; break;
    case K::bytes: want = "bytes"; break;
    // Both are lists of records and share one name, so this check cannot tell a handler for
    // candles from one for chat messages.
    case K::candles:
    case K::chat_messages: want = "records"; break;
    case K::any: want = "any"; break;
  }
  if (want != hint)
    die(fmt::format("handler for {}: parameter {} (`{}`) must be the C++ type for {}, not {}", name, index,
                    c.args[index].key, want, hint));
}

// For a bad symbol the text reads "invalid args `symbol` for command `load_history`: ..." followed
// by the reader's message. An index past the last argument gives an empty key instead of reading
// out of range.
tv::Error arg_error(std::string_view name, std::size_t index, std::string_view reader_error) {
  const Command& c = must_find(name);
  std::string_view key = index < c.args.size() ? c.args[index].key : std::string_view();
  return tv::Error(fmt::format("invalid args `{}` for command `{}`: {}", key, name, reader_error));
}

tv::Error missing_arg(std::string_view name, std::size_t index) {
  const Command& c = must_find(name);
  std::string_view key = c.args[index].key;
  return arg_error(name, index, fmt::format("command {} missing required key {}", name, key));
}

// In the table this holds for limitPrice of alpaca_place_order alone.
bool may_be_absent(std::string_view name, std::size_t index) {
  return must_find(name).args[index].kind == K::optional_number;
}

}  // namespace detail

void register_commands() {
  bind("log_event", [](std::string level, std::string message) { log_event(level, message); });
  bind("open_external", [](const std::string& u) { return open_external(u); });
  bind("open_logs", [] { return open_logs(); });
  bind("save_snapshot",
       [](const std::vector<std::uint8_t>& bytes, const std::string& name) { return save_snapshot(bytes, name); });
}

// Logging starts before the keys are loaded, because loading may already write a warning. If the
// log folder or the logger fails, the error is returned and no keys are loaded.
tv::Result<void> setup() {
  auto dir = dirs::app_log();
  if (!dir) return std::unexpected(dir.error());
  logging::Options o;
  o.dir = *dir;
  if (auto r = logging::start(o); !r) return r;
  logging::info("app_lib", "tickvane {} started", dirs::APP_VERSION);
  config::load_keys_from_keychain();
  return {};
}

}  // namespace lib
