#pragma once
// What the shell's files share among themselves; not part of its interface (see shell.hpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell/shell.hpp"

namespace shell {

// ---- state (shell.cpp) ----

struct View {
  std::string label;
  GtkWindow* window = nullptr;
  GtkWidget* frame = nullptr;  // event box carrying the resize edges of an undecorated window
  WebKitWebView* web = nullptr;
  std::map<std::string, int, std::less<>> listens;
  GdkEvent* last_press = nullptr;
  bool decorated = true;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool close_pending = false;
  int last_width = 0, last_height = 0;
  // Events waiting for the page, in order, as [name, payload text] pairs; sent as one call at a time.
  std::string outbox;
  std::size_t outbox_count = 0;
  bool in_flight = false;
  gint64 last_sent = 0;
  guint send_timer = 0;
  gint64 last_crash = 0;  // when the page's process last ended unasked (monotonic us)
};

struct Shell {
  Context ctx;
  Options opts;
  WebKitWebContext* web_context = nullptr;
  std::string key;
  std::vector<std::unique_ptr<View>> views;
  std::map<std::string, CommandHandler, std::less<>> plugins;
  int exit_code = 0;
  bool restart = false;
  bool quitting = false;
  std::optional<bool> software_gl;  // probed with the first window
  std::string self_exe;
  GMainContext* main_context = nullptr;
  std::thread::id main_thread;
};

extern Shell* S;

View* view_of(WebKitWebView* web);
View* view_by_label(std::string_view label);
// Runs `fn` on the main loop's thread.
void on_main(std::function<void()> fn);
bool on_main_thread();
// True while the view shows a page of our own scheme.
bool shows_our_page(WebKitWebView* web);

// ---- events (events.cpp) ----

struct QueuedEvent {
  std::string event;
  std::string payload;
  std::string target;  // empty: every window
};
// Queues an event for the listening pages; any thread.
void queue_event(QueuedEvent e);

// ---- windows (window.cpp) ----

std::expected<View*, std::string> create_window(const WindowConfig& cfg);
void destroy_view(View* v);
// Asks a listening page first; a page that does not listen, or asked already, has its window closed.
void request_close(View* v);

// ---- the application scheme and scheme answers (scheme.cpp) ----

void on_app_scheme(WebKitURISchemeRequest* req, gpointer);
void finish(WebKitURISchemeRequest* req, int status, std::string body, const char* type, bool cors);

// ---- the bridge (bridge.cpp) ----

// A fresh per-launch key (64 hex digits).
std::string random_key();
void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer);

// ---- built-in plug-ins (builtin_plugins.cpp) ----

// The rejection of a plug-in command that this platform does not have.
std::string not_supported(std::string_view group, std::string_view command);
void window_plugin(Call call, Reply reply);
void webview_plugin(Call call, Reply reply);
void event_plugin(Call call, Reply reply);
void app_plugin(Call call, Reply reply);

}  // namespace shell
