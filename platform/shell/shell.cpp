// The shell's state and life: building GTK and WebKit, the start-up windows, the loop, exit and restart,
// events from the back end and the confirmation dialog.
#include "platform/shell/shell.hpp"

#include <glib-unix.h>
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/shell/host.hpp"
#include "platform/shell/internal.hpp"

namespace shell {

Shell* S = nullptr;

View* view_of(WebKitWebView* web) {
  for (auto& v : S->views)
    if (v->web == web) return v.get();
  return nullptr;
}
View* view_by_label(std::string_view label) {
  for (auto& v : S->views)
    if (v->label == label) return v.get();
  return nullptr;
}

void on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      S ? S->main_context : nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool on_main_thread() {
  return S && std::this_thread::get_id() == S->main_thread;
}

bool shows_our_page(WebKitWebView* web) {
  const char* uri = webkit_web_view_get_uri(web);
  return uri && std::string_view(uri).starts_with(std::string(APP_ORIGIN) + "/");
}

namespace {

void ensure_windows();

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  // The driver may ask before the loop's first idle turn.
  ensure_windows();
  View* v = view_by_label(S->ctx.windows.empty() ? "main" : S->ctx.windows.front().label);
  return v ? v->web : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, S->ctx.identity.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

bool WINDOWS_CREATED = false;

void ensure_windows() {
  if (WINDOWS_CREATED) return;
  WINDOWS_CREATED = true;
  for (const auto& cfg : S->ctx.windows) {
    auto made = create_window(cfg);
    if (!made) {
      std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
      std::exit(101);
    }
  }
}

gboolean on_ready(gpointer) {
  ensure_windows();
  if (S->opts.setup) {
    auto ok = S->opts.setup();
    if (!ok) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   ok.error().c_str());
      std::exit(101);
    }
  }
  // Said once the setup has opened the log.
  if (S->software_gl.value_or(false))
    logging::info("shell", "the display's OpenGL renders in software: pages are drawn without compositing");
  return G_SOURCE_REMOVE;
}

gboolean on_signal(gpointer) {
  request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

// ---- public
// -------------------------------------------------------------------------------------------------

const Context& context() {
  return S->ctx;
}

std::expected<void, std::string> build(Context ctx, Options opts) {
  if (S) return std::unexpected("the shell is already built");
  // A large answer passes through buffers of a few MB (bars, their text, the packed form), each freed once
  // sent. Left to itself the allocator maps such buffers afresh for every answer, and memory touched for the
  // first time costs several times the work done on it (a month of bars: 30-40 ms against 5); kept in the
  // heap, they are reused.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // On a machine with 16 GB or more the script engine lets a page's heap grow to about three times what was
  // live at its last collection before collecting again, and a page holding a month of bars for each of eight
  // charts then swings by most of a gigabyte between collections. Twice what was live is plenty. The web
  // processes take this from our environment when they start; a value already set wins.
  g_setenv("JSC_heapGrowthMaxIncrease", "1", FALSE);
  // The collections the engine starts as the heap grows are young-generation ones, and it collects the whole
  // heap only once what outlived them adds up to about what was live before: with eight live charts it went
  // many minutes without one, its floor rising some 16 MB a minute while what was live stayed near 250 MB.
  // Collecting the whole heap each time holds it within twice what is live; the marking runs on the engine's
  // own threads beside the page.
  g_setenv("JSC_alwaysDoFullCollection", "1", FALSE);
  // On Linux the engine suspends a thread with a signal (its collector's helper threads do so during runs),
  // and a suspension that lands in code of its first WebAssembly compiler now and then corrupts the running
  // module: the script interpreter's runs ended in "Out of bounds memory access", an aborted assertion of the
  // interpreter or other numbers. With that compiler off, WebAssembly runs in the engine's interpreter until
  // its optimising compiler takes over, and the same runs stayed correct.
  g_setenv("JSC_useBBQJIT", "0", FALSE);
  g_set_prgname(ctx.identity.identifier.c_str());
  g_set_application_name(ctx.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  S = new Shell();
  S->ctx = std::move(ctx);
  S->opts = std::move(opts);
  S->key = random_key();
  S->main_context = g_main_context_default();
  S->main_thread = std::this_thread::get_id();
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) S->self_exe.assign(exe, static_cast<std::size_t>(n));

  // The page's storage lives under the application's own data and cache folders.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* cache_home = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string data_dir = (data_home && *data_home ? std::string(data_home)
                                                  : std::string(home ? home : "/tmp") + "/.local/share") +
                         "/" + S->ctx.identity.identifier + "/webview";
  std::string cache_dir =
      (cache_home && *cache_home ? std::string(cache_home) : std::string(home ? home : "/tmp") + "/.cache") +
      "/" + S->ctx.identity.identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The engine checks its web process's footprint every 30 s by reading /proc/self/smaps on the page's main
  // thread: with eight live charts that is some 6,600 mappings, 70-110 ms a check, a hitch in the charts
  // twice a minute. The page's memory is bounded by its own design; the engine's check is kept as a rare
  // safety net.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, 3600);
  S->web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                   "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(S->web_context, "tickvane", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(S->web_context, "ipc", on_ipc_scheme, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(S->web_context);
  for (const char* scheme : {"tickvane", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
  if (S->opts.automation) {
    webkit_web_context_set_automation_allowed(S->web_context, TRUE);
    g_signal_connect(S->web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  // The resize band around an undecorated page takes the page's background colour.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "eventbox.tickvane-frame { background-color: #0b0e14; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  S->plugins.emplace("window", window_plugin);
  S->plugins.emplace("webview", webview_plugin);
  S->plugins.emplace("event", event_plugin);
  S->plugins.emplace("app", app_plugin);
  for (auto& p : S->opts.plugins) {
    if (p.handle) S->plugins[p.group] = p.handle;
  }
  // Without the dialog plug-in the back end's confirmations are refused.
  set_host({.emit = [](std::string_view e, std::string payload) { emit_event(e, std::move(payload)); },
            .confirm = {}});
  for (auto& p : S->opts.plugins)
    if (p.on_build) p.on_build();
  return {};
}

int run(const std::function<void()>& exit_hook) {
  if (!S) return 101;
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_idle_add(on_ready, nullptr);
  gtk_main();
  if (exit_hook) exit_hook();
  if (S->restart && !S->self_exe.empty()) {
    std::vector<char*> argv;
    for (auto& a : S->opts.argv) argv.push_back(a.data());
    if (argv.empty()) argv.push_back(S->self_exe.data());
    argv.push_back(nullptr);
    execv(S->self_exe.c_str(), argv.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return S->exit_code;
}

void request_exit(int code) {
  on_main([code] {
    if (S->quitting) return;
    S->exit_code = code;
    S->quitting = true;
    gtk_main_quit();
  });
}

void request_restart() {
  on_main([] {
    if (S->quitting) return;
    S->restart = true;
    S->quitting = true;
    gtk_main_quit();
  });
}

void emit_event(std::string_view event, std::string payload_json) {
  if (!S) return;
  queue_event({std::string(event), std::move(payload_json), {}});
}

bool confirm_dialog(std::string_view title, std::string_view text) {
  if (!S || on_main_thread()) return false;
  auto answer = std::make_shared<std::promise<bool>>();
  auto fut = answer->get_future();
  on_main([answer, title = std::string(title), text = std::string(text)] {
    if (S->views.empty() || S->quitting) {
      answer->set_value(false);
      return;
    }
    GtkWidget* d = gtk_message_dialog_new(S->views.front()->window, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_OK_CANCEL, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    auto* keep = new std::shared_ptr<std::promise<bool>>(answer);
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer p) {
          try {
            (*static_cast<std::shared_ptr<std::promise<bool>>*>(p))->set_value(response == GTK_RESPONSE_OK);
          } catch (const std::future_error&) {
          }
          gtk_widget_destroy(GTK_WIDGET(dlg));
        }),
        keep, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<std::promise<bool>>*>(p); },
        G_CONNECT_DEFAULT);
    gtk_widget_show_all(d);
  });
  return fut.get();
}

}  // namespace shell
