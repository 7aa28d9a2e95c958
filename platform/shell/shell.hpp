#pragma once
// The desktop shell: GTK 3 windows with WebKitGTK web views, the application URL scheme serving the embedded
// files, the command bridge, application-wide events, window controls and the plug-ins.
//
// Bridge: a page calls POST ipc://localhost/<command> with the JSON arguments as the body and the per-launch
// key in the X-Tickvane-Key header. The key is injected only into the top-level frame of our own scheme; a
// call is answered only when the key matches, the Origin is our own scheme and the calling web view shows our
// own page. A call gets exactly one answer: 200 with the JSON text, or 400 with the rejection message.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/bulk.hpp"
#include "platform/shell/context.hpp"

namespace shell {

inline constexpr std::string_view APP_ORIGIN = "tickvane://localhost";
inline constexpr std::string_view IPC_ORIGIN = "ipc://localhost";

// The answer of one call; any thread, exactly once. A reply dropped without an answer rejects the call.
class Reply {
 public:
  struct State;
  Reply() = default;
  explicit Reply(std::shared_ptr<State> s) : state_(std::move(s)) {}
  void ok(std::string json) const;
  // The same answer as ok(table.text()); a large table goes to the page packed without its text being
  // written.
  void ok(bulk::Table table) const;
  void reject(std::string message) const;
  bool valid() const { return state_ != nullptr; }

 private:
  std::shared_ptr<State> state_;
};

struct Call {
  std::string command;  // the program's command name, or the plug-in's own command ("minimize")
  std::string args;     // JSON object text ("{}" when the page sent nothing)
  std::string label;    // the calling window
};

using CommandHandler = std::function<void(Call call, Reply reply)>;

struct Plugin {
  std::string group;  // "updater" handles "plugin:updater|*"
  CommandHandler handle;
  std::function<void()> on_build;  // after the shell is built, before the loop runs
};

struct Options {
  bool automation = false;  // lets WebKitWebDriver drive the windows; nothing else changes
  std::vector<Plugin> plugins;
  std::function<std::expected<void, std::string>()> setup;  // after window `main` is created
  CommandHandler commands;                                  // the program's own commands
  std::vector<std::string> argv;                            // for a restart
};

// Initialises GTK and WebKit, registers the schemes and the built-in plug-ins. Fails without a display.
std::expected<void, std::string> build(Context ctx, Options opts);
// Runs the event loop on this thread. When it ends, runs `exit_hook`, then restarts the process if asked.
// Returns the exit status.
int run(const std::function<void()>& exit_hook);

const Context& context();

// Ends the loop (exit status `code`), or ends it and starts the program again.
void request_exit(int code);
void request_restart();

// Delivers an event to every window listening to it, in call order. Any thread. (Back-end modules use
// shell::emit of host.hpp, which the shell routes here.)
void emit_event(std::string_view event, std::string payload_json);
// Native yes/no dialog; blocks the calling worker until answered. False on the main thread or with no window.
bool confirm_dialog(std::string_view title, std::string_view text);

// Pure helpers, exposed for tests.
std::string js_string(std::string_view text);  // a double-quoted JavaScript string literal
std::string percent_decode(std::string_view text);
// The bridge object injected into every top-level page of our own scheme.
std::string bridge_script(std::string_view key, std::string_view label, bool automation);
bool app_relative_url(std::string_view url);

}  // namespace shell
