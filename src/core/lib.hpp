#pragma once
// The command registry: 53 command names with their mode (sync: on the caller's thread, answered before
// dispatch returns; task: a task on the pool) and argument kinds, and the binding of each name to its
// module's handler. The table is in command_table.cpp, argument reading in arguments.cpp, dispatch and
// binding in registry.cpp.
//
// A module binds its handlers in `void <module>::register_commands()` (call it from src/core/commands.cpp):
//   lib::bind("load_history", [](std::string symbol) -> tv::Result<std::vector<Candle>> { ... });
//   lib::bind("set_ai_enabled", [](bool enabled) { config::set_ai_enabled(enabled); });
//   lib::bind("alpaca_place_order", [](std::string symbol, std::string side, double qty, std::string type,
//                                      std::optional<double> limit, std::string tif) -> tv::Result<Order>
//                                      {...});
// Parameters come in the table's argument order, already read and checked, as these C++ types:
//   string -> std::string, boolean -> bool, number -> double, optional number -> std::optional<double>,
//   u32 -> std::uint32_t, list of strings -> std::vector<std::string>, bytes -> std::vector<std::uint8_t>,
//   list of Candle / ChatMessage -> std::vector<YourRecord> (read with json::decode), any JSON ->
//   json::Value.
// The handler returns void (answer null), a value T, tv::Result<T> or tv::Result<void>; values are written
// with json::write (json::Raw passes pre-written JSON through). A failure's message is the rejection text.
// Commands not bound answer "{name} is not available yet". Handlers get no application handle: they use
// shell::emit / shell::confirm and platform/dirs directly.
//
// The shell calls lib::dispatch for every command from a page (commands::register_all() first).
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/shell/bulk.hpp"

namespace lib {

// How a command runs: `sync` on the calling (main) thread, answered before dispatch returns; `task` on the
// pool.
enum class Mode { sync, task };
// The JSON value an argument holds. `optional_number` may be null or absent; `strings` is a list of strings;
// `candles` and `chat_messages` are lists of those records; `any` is any JSON, passed on unchanged.
enum class Kind {
  string,
  boolean,
  number,
  optional_number,
  u32,
  strings,
  bytes,
  candles,
  chat_messages,
  any
};
// The subsystem that owns a command (the numbers are the subsystems' own).
enum class Subsystem { shell = 1, market_data = 2, ai = 4, world_events = 5, brokerage = 6 };

// The kind's name as written above ("optional_number").
std::string_view kind_name(Kind kind);

struct Arg {
  std::string_view key;
  Kind kind;
};

struct Command {
  std::string_view name;
  Mode mode;
  std::vector<Arg> args;
  Subsystem subsystem;
};

// The 53 commands, in table order.
const std::vector<Command>& commands();
const Command* find_command(std::string_view name);

// An answer: the JSON text of the value, or the rejection message.
using Answer = std::expected<std::string, std::string>;

// Runs one call. `on_answer` is called exactly once: for S commands before dispatch returns, on this thread;
// for A commands from a pool task. Unknown names answer "Command {} not found". With `on_table`, a command
// whose answer is a list of flat numeric records (load_history's bars) hands that list to `on_table` as
// values instead of writing its JSON text; a rejection still goes to `on_answer`.
void dispatch(std::string_view name, std::string args_json, std::string window_label,
              std::function<void(Answer)> on_answer, std::function<void(shell::bulk::Table)> on_table = {});

// Tests: dispatch and wait for the answer.
Answer call(std::string_view name, std::string_view args_json = "{}");

// Names of the table that have no handler bound yet.
std::vector<std::string> unbound_commands();

// --- binding
// -----------------------------------------------------------------------------------------------------

// Argument values as the registry read them, one per table argument.
struct ArgValue {
  json::Value value;                 // every kind but bytes (null when absent)
  std::vector<std::uint8_t> bytes;   // kind bytes
  bool present = false;              // the key was in the call's object
  std::optional<std::string> error;  // reader error found while reading (bytes)
};

// Receives the read argument values in table order; answers JSON text or the rejection message.
using Handler = std::function<tv::Result<std::string>(std::vector<ArgValue>& args)>;

// Installs a handler on already-read argument values (the typed bind below wraps this). Aborts the process if
// `name` is not in the table.
void bind_raw(std::string_view name, Handler handler);

// The same answer as a table of values (bind installs one beside the text handler for lists of numeric
// records).
using TableHandler = std::function<tv::Result<shell::bulk::Table>(std::vector<ArgValue>& args)>;
void bind_table(std::string_view name, TableHandler handler);

namespace detail {
template <class T>
struct fn_traits : fn_traits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
  using ret = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...)> {
  using ret = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using ret = R;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, tv::Error>> : std::true_type {};

// Bind-time checks against the table; abort with a clear message on a mismatch.
void check_arity(std::string_view name, std::size_t params);
void check_kind(std::string_view name, std::size_t index, std::string_view cpp_type_hint);

// "invalid args `{key}` for command `{name}`: {reader error}", or the missing-key text, for argument `index`.
tv::Error arg_error(std::string_view name, std::size_t index, std::string_view reader_error);
tv::Error missing_arg(std::string_view name, std::size_t index);
bool may_be_absent(std::string_view name, std::size_t index);

template <class T>
constexpr std::string_view type_hint() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_same_v<T, double>)
    return "number";
  else if constexpr (std::is_same_v<T, std::optional<double>>)
    return "optional_number";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return "strings";
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
    return "bytes";
  else if constexpr (std::is_same_v<T, json::Value>)
    return "any";
  else if constexpr (json::detail::is_vector<T>::value)
    return "records";
  else
    return "unknown";
}

template <class R>
tv::Result<std::string> answer_of(R&& r) {
  using U = std::remove_cvref_t<R>;
  if constexpr (is_result<U>::value) {
    if (!r) return std::unexpected(std::move(r.error()));
    if constexpr (std::is_void_v<typename U::value_type>)
      return std::string("null");
    else
      return json::write(*r);
  } else {
    return json::write(r);
  }
}

// Records whose every field is a number (or an optional one) can travel as a table of values.
template <class M>
constexpr bool table_number = std::is_arithmetic_v<M> && !std::is_same_v<M, bool>;
template <class M>
struct table_field : std::bool_constant<table_number<M>> {};
template <class M>
struct table_field<std::optional<M>> : std::bool_constant<table_number<M>> {};

template <class T>
constexpr bool table_record() {
  if constexpr (json::record<T> && !json::custom_writer<T>) {
    constexpr auto rec = tv_json_fields(std::type_identity<T>{});
    return std::apply(
        [](const auto&... f) {
          return (table_field<typename std::remove_cvref_t<decltype(f)>::member_type>::value && ...);
        },
        rec.list);
  } else {
    return false;
  }
}

template <class R>
struct table_answer : std::false_type {};
template <class T>
struct table_answer<std::vector<T>> : std::bool_constant<table_record<T>()> {
  using row = T;
};
template <class T>
struct table_answer<std::expected<std::vector<T>, tv::Error>> : table_answer<std::vector<T>> {};

// What JSON.parse reads from the writer's text for a field: the double (integers rounded to the nearest),
// null (absent or not finite) as NaN.
template <class M>
double table_value(const M& v) {
  if constexpr (json::detail::is_optional<M>::value) {
    return v ? table_value(*v) : std::numeric_limits<double>::quiet_NaN();
  } else {
    double d = static_cast<double>(v);
    return std::isfinite(d) ? d : std::numeric_limits<double>::quiet_NaN();
  }
}

template <class T>
shell::bulk::Table to_table(std::vector<T> rows) {
  static constexpr auto rec = tv_json_fields(std::type_identity<T>{});
  shell::bulk::Table t;
  std::apply([&](const auto&... f) { (t.keys.emplace_back(f.key), ...); }, rec.list);
  t.values.reserve(rows.size() * t.keys.size());
  for (const T& r : rows)
    std::apply([&](const auto&... f) { (t.values.push_back(table_value(r.*(f.member))), ...); }, rec.list);
  auto kept = std::make_shared<const std::vector<T>>(std::move(rows));
  t.text = [kept] { return json::write(*kept); };
  return t;
}

// Reads argument I into slot I, in order; the first failure stops the reading.
template <std::size_t I, class Slots>
std::optional<tv::Error> read_args(std::string_view name, std::vector<ArgValue>& args, Slots& slots) {
  if constexpr (I == std::tuple_size_v<Slots>) {
    return std::nullopt;
  } else {
    using T = typename std::tuple_element_t<I, Slots>::value_type;
    ArgValue& a = args[I];
    if (a.error) return arg_error(name, I, *a.error);
    if (!a.present && !may_be_absent(name, I)) return missing_arg(name, I);
    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      std::get<I>(slots) = std::move(a.bytes);
    } else {
      auto d = json::decode<T>(a.value);
      if (!d) return arg_error(name, I, d.error().message);
      std::get<I>(slots) = std::move(*d);
    }
    return read_args<I + 1>(name, args, slots);
  }
}

template <class T>
struct slots_of;
template <class... A>
struct slots_of<std::tuple<A...>> {
  using type = std::tuple<std::optional<A>...>;
};
}  // namespace detail

// Typed binding; see the header comment.
template <class F>
void bind(std::string_view name, F handler) {
  using traits = detail::fn_traits<std::decay_t<F>>;
  using Args = typename traits::args;
  using R = typename traits::ret;
  constexpr std::size_t N = std::tuple_size_v<Args>;
  detail::check_arity(name, N);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (detail::check_kind(name, I, detail::type_hint<std::tuple_element_t<I, Args>>()), ...);
  }
  (std::make_index_sequence<N>{});
  auto h = std::make_shared<std::decay_t<F>>(std::move(handler));
  bind_raw(name, [h, cmd = std::string(name)](std::vector<ArgValue>& args) -> tv::Result<std::string> {
    typename detail::slots_of<Args>::type slots;
    if (auto err = detail::read_args<0>(cmd, args, slots)) return std::unexpected(std::move(*err));
    return [&]<std::size_t... I>(std::index_sequence<I...>)->tv::Result<std::string> {
      if constexpr (std::is_void_v<R>) {
        (*h)(std::move(*std::get<I>(slots))...);
        return std::string("null");
      } else {
        return detail::answer_of((*h)(std::move(*std::get<I>(slots))...));
      }
    }
    (std::make_index_sequence<N>{});
  });
  if constexpr (detail::table_answer<std::remove_cvref_t<R>>::value) {
    bind_table(name,
               [h, cmd = std::string(name)](std::vector<ArgValue>& args) -> tv::Result<shell::bulk::Table> {
                 typename detail::slots_of<Args>::type slots;
                 if (auto err = detail::read_args<0>(cmd, args, slots))
                   return std::unexpected(std::move(*err));
                 auto r = [&]<std::size_t... I>(std::index_sequence<I...>) {
                   return (*h)(std::move(*std::get<I>(slots))...);
                 }
                 (std::make_index_sequence<N>{});
                 if constexpr (detail::is_result<std::remove_cvref_t<R>>::value) {
                   if (!r) return std::unexpected(std::move(r.error()));
                   return detail::to_table(std::move(*r));
                 } else {
                   return detail::to_table(std::move(r));
                 }
               });
  }
}

}  // namespace lib
