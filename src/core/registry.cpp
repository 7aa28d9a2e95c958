// Dispatch of one call (find the command, read its arguments, run it at once or on the pool, answer once) and
// the binding of handlers to the table's names.
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/task/task.hpp"
#include "src/core/arguments.hpp"
#include "src/core/lib.hpp"

namespace lib {
namespace {

// Keeps the handlers bound to command names and carries each call from a name and JSON text to an
// answer. Binding fills two maps, text and table form, under one mutex. dispatch finds the
// command, prefers the table form when the caller can take tables, and runs it inline for
// Mode::sync or as a task otherwise. execute and execute_table read the arguments, call the
// handler and turn its errors into text. The detail functions compare a handler's signature with
// its command and end the process on a mismatch, so binding mistakes show up early.
struct Handlers {
  std::mutex mu;
  // Handlers are shared so that a call can copy the pointer under the lock and keep its handler
  // alive even if a rebind replaces the entry meanwhile.
  std::map<std::string, std::shared_ptr<Handler>, std::less<>> map;
  std::map<std::string, std::shared_ptr<TableHandler>, std::less<>> tables;
};
// Never destroyed: detached tasks may still dispatch while the process exits.
Handlers& handlers() {
  static Handlers* h = new Handlers;
  return *h;
}

// For mistakes in the bindings themselves. A bad call from outside gets an error answer instead;
// see dispatch.
[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "command registry: %s\n", text.c_str());
  std::abort();
}

const Command& must_find(std::string_view name) {
  const Command* c = find_command(name);
  if (!c) die("no command named " + std::string(name));
  return *c;
}

Answer execute(const Command& c, const std::string& args_json) {
  std::shared_ptr<Handler> h;
  {
    // Held for the lookup only. The handler runs unlocked, so a slow one blocks nobody and one
    // that dispatches or binds again does not deadlock.
    std::lock_guard lock(handlers().mu);
    auto it = handlers().map.find(c.name);
    if (it != handlers().map.end()) h = it->second;
  }
  // The command exists but has no text handler; unbound_commands lists such names.
  if (!h) return std::unexpected(std::string(c.name) + " is not available yet");
  std::optional<std::string> failure;
  std::vector<ArgValue> args = read_args(c, args_json, failure);
  if (failure) return std::unexpected(detail::arg_error(c.name, 0, *failure).message);
  // A std::exception becomes an error answer; if it escaped, on_answer would not be called and a
  // caller blocked in call would wait on.
  try {
    auto r = (*h)(args);
    if (!r) return std::unexpected(std::move(r.error().message));
    return std::move(*r);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Takes the handler from dispatch, which has already looked it up and keeps it alive, so no lock
// is needed here.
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

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::string:
      return "string";
    case Kind::boolean:
      return "boolean";
    case Kind::number:
      return "number";
    case Kind::optional_number:
      return "optional_number";
    case Kind::u32:
      return "u32";
    case Kind::strings:
      return "strings";
    case Kind::bytes:
      return "bytes";
    case Kind::candles:
      return "candles";
    case Kind::chat_messages:
      return "chat_messages";
    case Kind::any:
      return "any";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets the compiler
  // warn when a new Kind is not handled.
  return "unknown";
}

// Unknown names and sync commands are answered on the caller's thread before this returns, other
// commands from a task. When the table form runs, success goes to on_table and failure to
// on_answer, never both.
void dispatch(std::string_view name, std::string args_json, std::string window_label,
              std::function<void(Answer)> on_answer, std::function<void(shell::bulk::Table)> on_table) {
  (void)window_label;
  const Command* c = find_command(name);
  if (!c) {
    on_answer(std::unexpected("Command " + std::string(name) + " not found"));
    return;
  }
  std::shared_ptr<TableHandler> table;
  // An empty on_table means the caller cannot take a table, so the text handler is used even where
  // a table form is bound.
  if (on_table) {
    std::lock_guard lock(handlers().mu);
    if (auto it = handlers().tables.find(c->name); it != handlers().tables.end()) table = it->second;
  }
  if (table) {
    // dispatch may return before the task runs, so the lambda owns its text, callbacks and
    // handler. The command is held by bare pointer and must outlive the task.
    auto run = [c, table, args = std::move(args_json), cb = std::move(on_answer), tb = std::move(on_table)] {
      auto r = execute_table(*c, *table, args);
      if (r)
        tb(std::move(*r));
      else
        cb(std::unexpected(std::move(r.error())));
    };
    if (c->mode == Mode::sync)
      run();
    else
      task::spawn(std::move(run));
    return;
  }
  if (c->mode == Mode::sync) {
    on_answer(execute(*c, args_json));
    return;
  }
  task::spawn([c, args = std::move(args_json), cb = std::move(on_answer)] { cb(execute(*c, args)); });
}

// Blocks until the answer arrives. It passes no on_table, so the text handler is the one that
// runs.
Answer call(std::string_view name, std::string_view args_json) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> result;
  dispatch(name, std::string(args_json), "main", [&](Answer a) {
    std::lock_guard lock(mu);
    result = std::move(a);
    // Notified with mu still held: the waiter cannot return and destroy cv, which lives on its
    // stack, before this call is done.
    cv.notify_all();
  });
  // Locked only after dispatch: a sync command answers inside dispatch on this same thread and
  // takes mu there. The predicate then finds the result already set and does not wait.
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

// Looks at text handlers only, so a command with just a table form is still listed.
std::vector<std::string> unbound_commands() {
  std::vector<std::string> out;
  std::lock_guard lock(handlers().mu);
  for (const Command& c : commands())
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

// Call it after bind_raw for the same name, since bind_raw drops the table form.
void bind_table(std::string_view name, TableHandler handler) {
  const Command& c = must_find(name);
  std::lock_guard lock(handlers().mu);
  handlers().tables[std::string(c.name)] = std::make_shared<TableHandler>(std::move(handler));
}

namespace detail {

void check_arity(std::string_view name, std::size_t params) {
  const Command& c = must_find(name);
  if (c.args.size() != params)
    die(fmt::format("handler for {} takes {} parameters, the command has {} arguments", name, params,
                    c.args.size()));
}

// Compares the kind in the command table with the hint for the C++ parameter type. The index is
// used unchecked, so the parameter count must already match (check_arity).
void check_kind(std::string_view name, std::size_t index, std::string_view hint) {
  const Command& c = must_find(name);
  std::string_view want;
  switch (c.args[index].kind) {
    case Kind::string:
      want = "string";
      break;
    case Kind::boolean:
      want = "boolean";
      break;
    case Kind::number:
      want = "number";
      break;
    case Kind::optional_number:
      want = "optional_number";
      break;
    case Kind::u32:
      want = "u32";
      break;
    case Kind::strings:
      want = "strings";
      break;
    case Kind::bytes:
      want = "bytes";
      break;
    case Kind::candles:
    case Kind::chat_messages:
      // Both record lists share one hint, so this check does not tell candles from chat messages.
      want = "records";
      break;
    case Kind::any:
      want = "any";
      break;
  }
  if (want != hint)
    die(fmt::format("handler for {}: parameter {} (`{}`) must be the C++ type for {}, not {}", name, index,
                    c.args[index].key, want, hint));
}

tv::Error arg_error(std::string_view name, std::size_t index, std::string_view reader_error) {
  const Command& c = must_find(name);
  // execute passes index 0 even for a command without arguments; the key is then left blank
  // instead of read out of range.
  std::string_view key = index < c.args.size() ? c.args[index].key : std::string_view();
  return tv::Error(fmt::format("invalid args `{}` for command `{}`: {}", key, name, reader_error));
}

// For key `k` of command `x` the text is "invalid args `k` for command `x`: command x missing
// required key k". The index must be valid.
tv::Error missing_arg(std::string_view name, std::size_t index) {
  const Command& c = must_find(name);
  std::string_view key = c.args[index].key;
  return arg_error(name, index, fmt::format("command {} missing required key {}", name, key));
}

bool may_be_absent(std::string_view name, std::size_t index) {
  return must_find(name).args[index].kind == Kind::optional_number;
}

}  // namespace detail

}  // namespace lib
