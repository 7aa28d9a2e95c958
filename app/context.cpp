/*
 * Assembles the startup context for the shell from build-time constants and generated data.
 * build_context is the entry point: it turns the host list into the content-security policy, joins
 * command manifests and grants into one permission object, and adds the window, update address,
 * key and embedded assets. Two kinds of name tie the parts together: window labels are repeated in
 * the grants, and permission strings are built on the manifest identifiers, so a rename has to be
 * made in both places. No function here keeps state between calls, so a second context is built
 * from scratch.
 */
#include "app/context.hpp"

#include "app/generated.hpp"
#ifndef TICKVANE_NO_ENDPOINTS
#include "platform/endpoints/endpoints.hpp"
#endif

namespace app {
namespace {

using Strings = std::vector<std::string>;

// Maps commands to the permission names that allow them, one for one and in the same order, so a
// default set can be written as plain command names.
Strings allow_all(const Strings& commands) {
  Strings out;
  for (const auto& c : commands) out.push_back(shell::allow_permission(c));
  return out;
}

// The left list comes in by value, so the append works on a copy. The manifest rows pass the same
// default list here and then to allow_all; extending it in place would turn the extra commands
// into defaults too. Duplicates are kept.
Strings concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The values are bare host names, because content_security_policy adds the scheme and the wildcard
// itself; a setting that already carried a scheme would give a malformed source.
PolicyHosts policy_hosts() {
  return {
      .calendar_widget = TICKVANE_HOST_CALENDAR_WIDGET,
      .basemap = TICKVANE_HOST_BASEMAP,
      .radar = TICKVANE_HOST_RADAR,
      .radar_api = TICKVANE_HOST_RADAR_API,
      .weather_api = TICKVANE_HOST_WEATHER_API,
      .events_api = TICKVANE_HOST_EVENTS_API,
      .ipc_http = "ipc.localhost",
  };
}

// An origin has to stand under the directive for the way it is used: images under img-src, fetches
// under connect-src. A host used both ways, such as the basemap, is therefore listed in both.
std::string content_security_policy(const PolicyHosts& h, std::string_view loader_sha256) {
  auto https = [](const std::string& host) { return "https://" + host; };
  auto sub = [](const std::string& host) { return "https://*." + host; };
  // default-src covers fetch kinds without a line of their own, such as media, while base-uri has
  // no such fallback. 'wasm-unsafe-eval' lets WebAssembly compile without permitting JavaScript
  // eval. The digest admits an inline script by its exact bytes, so a loader that differs from it
  // by one byte is refused.
  std::vector<std::string> d = {
      "default-src 'self'",
      "script-src 'self' 'wasm-unsafe-eval' 'sha256-" + std::string(loader_sha256) + "' " +
          https(h.calendar_widget),
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob: " + https(h.basemap) + " " + sub(h.basemap) + " " + sub(h.radar),
      "font-src 'self' data:",
      "connect-src 'self' ipc: http://" + h.ipc_http + " " + https(h.weather_api) + " " +
          https(h.events_api) + " " + https(h.radar_api) + " " + sub(h.radar) + " " + https(h.basemap) + " " +
          sub(h.basemap),
      // 'self' as well: the indicator worker is a module script among the page's own assets.
      "worker-src 'self' blob:",
      "frame-src " + https(h.calendar_widget),
      "object-src 'none'",
      "base-uri 'self'",
  };
  // The separator goes before an entry once there is text, so nothing leads or trails: a and b
  // become "a; b".
  std::string out;
  for (const auto& x : d) out += (out.empty() ? "" : "; ") + x;
  return out;
}

// A row holds an identifier, its commands and the permissions of its default set. Where a default
// should not cover the whole plug-in, the commands are split into a default and an other list; the
// latter reach a window through separate entries in grants().
std::vector<shell::PermissionManifest> permission_manifests() {
  const Strings app_default = {"version",           "name",           "shell_version",
                               "identifier",        "bundle_type",    "supports_multiple_windows",
                               "register_listener", "remove_listener"};
  // Known to core:app but outside its default, and grants() adds none of them.
  const Strings app_other = {
      "app_show",         "app_hide", "default_window_icon", "set_app_theme", "fetch_data_store_identifiers",
      "remove_data_store"};
  const Strings event_all = {"listen", "unlisten", "emit", "emit_to"};
  const Strings image_all = {"new", "from_bytes", "from_path", "rgba", "size"};
  // Names such as new, set_icon and set_enabled recur in other lists. The row's identifier keeps
  // them apart, so set_icon being a default for menus does not make it one for windows.
  const Strings menu_all = {"new",
                            "append",
                            "prepend",
                            "insert",
                            "remove",
                            "remove_at",
                            "items",
                            "get",
                            "popup",
                            "create_default",
                            "set_as_app_menu",
                            "set_as_window_menu",
                            "text",
                            "set_text",
                            "is_enabled",
                            "set_enabled",
                            "set_accelerator",
                            "set_as_windows_menu_for_nsapp",
                            "set_as_help_menu_for_nsapp",
                            "is_checked",
                            "set_checked",
                            "set_icon"};
  const Strings path_all = {"resolve_directory", "resolve", "normalize", "join",
                            "dirname",           "extname", "basename",  "is_absolute"};
  // This close is a default of core:resources; the window's close is not, and has its own grant.
  const Strings resources_all = {"close"};
  const Strings tray_all = {"new",
                            "get_by_id",
                            "remove_by_id",
                            "set_icon",
                            "set_menu",
                            "set_tooltip",
                            "set_title",
                            "set_visible",
                            "set_temp_dir_path",
                            "set_icon_as_template",
                            "set_icon_with_as_template",
                            "set_show_menu_on_left_click"};
  const Strings webview_default = {"get_all_webviews", "webview_position", "webview_size",
                                   "internal_toggle_devtools"};
  const Strings webview_other = {"create_webview_window",
                                 "create_webview",
                                 "webview_close",
                                 "set_webview_size",
                                 "set_webview_position",
                                 "set_webview_focus",
                                 "set_webview_zoom",
                                 "reparent",
                                 "print",
                                 "clear_all_browsing_data",
                                 "set_webview_background_color"};
  // These are queries, except internal_toggle_maximize, which acts on the window.
  const Strings window_default = {"get_all_windows",    "scale_factor",
                                  "inner_position",     "outer_position",
                                  "inner_size",         "outer_size",
                                  "is_fullscreen",      "is_minimized",
                                  "is_maximized",       "is_focused",
                                  "is_decorated",       "is_resizable",
                                  "is_maximizable",     "is_minimizable",
                                  "is_closable",        "is_visible",
                                  "is_enabled",         "title",
                                  "current_monitor",    "primary_monitor",
                                  "monitor_from_point", "available_monitors",
                                  "cursor_position",    "theme",
                                  "is_always_on_top",   "activity_name",
                                  "scene_identifier",   "internal_toggle_maximize"};
  // Of these, grants() adds seven, from closing to unmaximizing. A page that starts to use
  // another, say set_title, needs core:window:allow-set-title there as well.
  const Strings window_other = {"close",
                                "destroy",
                                "maximize",
                                "minimize",
                                "start_dragging",
                                "toggle_maximize",
                                "unmaximize",
                                "create",
                                "center",
                                "request_user_attention",
                                "set_resizable",
                                "set_maximizable",
                                "set_minimizable",
                                "set_closable",
                                "set_title",
                                "show",
                                "hide",
                                "set_decorations",
                                "set_shadow",
                                "set_always_on_top",
                                "set_always_on_bottom",
                                "set_size",
                                "set_min_size",
                                "set_max_size",
                                "set_position",
                                "set_fullscreen",
                                "set_focus",
                                "set_icon",
                                "set_skip_taskbar",
                                "set_cursor_grab",
                                "set_cursor_visible",
                                "set_cursor_icon",
                                "set_cursor_position",
                                "set_ignore_cursor_events",
                                "start_resize_dragging",
                                "set_progress_bar",
                                "set_title_bar_style",
                                "set_theme",
                                "set_enabled",
                                "set_background_color"};
  const Strings dialog_all = {"open", "save", "message", "ask", "confirm"};
  const Strings log_all = {"log"};
  const Strings process_all = {"exit", "restart"};
  const Strings updater_all = {"check", "download", "install", "download_and_install"};

  // The nine core rows have a default set. The four after them have an empty one, so grants()
  // names each process and updater permission singly.
  std::vector<shell::PermissionManifest> m = {
      {"core:app", concat(app_default, app_other), allow_all(app_default)},
      {"core:event", event_all, allow_all(event_all)},
      {"core:image", image_all, allow_all(image_all)},
      {"core:menu", menu_all, allow_all(menu_all)},
      {"core:path", path_all, allow_all(path_all)},
      {"core:resources", resources_all, allow_all(resources_all)},
      {"core:tray", tray_all, allow_all(tray_all)},
      {"core:webview", concat(webview_default, webview_other), allow_all(webview_default)},
      {"core:window", concat(window_default, window_other), allow_all(window_default)},
      {"dialog", dialog_all, {}},
      {"log", log_all, {}},
      {"process", process_all, {}},
      {"updater", updater_all, {}},
  };
  // Gathers core:app:default through core:window:default. A new core: row joins the umbrella set
  // by itself; a row without that prefix stays out.
  Strings core_default;
  for (const auto& x : m)
    if (x.identifier.starts_with("core:")) core_default.push_back(x.identifier + ":default");
  // Done after the loop, since inserting into m while iterating over it would invalidate the
  // iterators. The row has no commands of its own, just references to the nine defaults.
  m.insert(m.begin(), shell::PermissionManifest{"core", {}, core_default});
  return m;
}

// One grant gives both windows the same rights. core:default brings in the nine plug-in defaults,
// and the other entries are commands outside a default set. The window controls are needed because
// main has no native decorations, so moving, minimizing and closing it fall to the page.
std::vector<shell::Grant> grants() {
  return {{
      .windows = {"main", std::string(EDITOR_LABEL)},
      .permissions =
          {
              "core:default",
              "core:window:allow-close",
              "core:window:allow-destroy",
              "core:window:allow-maximize",
              "core:window:allow-minimize",
              "core:window:allow-start-dragging",
              "core:window:allow-toggle-maximize",
              "core:window:allow-unmaximize",
              "core:webview:allow-create-webview-window",
              "process:allow-exit",
              "process:allow-restart",
              "updater:allow-check",
              "updater:allow-download",
              "updater:allow-install",
              "updater:allow-download-and-install",
          },
  }};
}

// The array has static storage, so the view stays valid for the whole run.
std::string_view calendar_loader_sha256() {
  return generated::CALENDAR_LOADER_SHA256;
}
// build_context appends UPDATE_PATH, which begins with a slash, so a base ending in one would give
// a double slash.
std::string_view update_base_url() {
  return TICKVANE_UPDATE_BASE;
}
std::string_view update_public_key() {
  return TICKVANE_UPDATE_PUBKEY;
}

shell::Context build_context() {
  shell::Context ctx;
  ctx.identity = {std::string(PRODUCT_NAME), std::string(VERSION), std::string(IDENTIFIER)};
  // The label must match the one in grants(), or the window falls outside the grant. It opens at
  // 1440 by 900 and can be shrunk to 1100 by 700.
  ctx.windows.push_back({
      .label = "main",
      .url = "index.html",
      .title = std::string(PRODUCT_NAME),
      .width = 1440,
      .height = 900,
      .min_width = 1100,
      .min_height = 700,
      .center = true,
      .decorations = false,
      .drag_drop = false,
  });
  ctx.csp = content_security_policy(policy_hosts(), calendar_loader_sha256());
  // The grants refer to names that the manifests define, so both go in together.
  ctx.permissions = shell::Permissions(permission_manifests(), grants());
#ifndef TICKVANE_NO_ENDPOINTS
  ctx.updater.endpoints = {endpoints::base("UPDATER", update_base_url()) + std::string(UPDATE_PATH)};
#else
  // The endpoints header is left out under the same macro, so the two conditions must change
  // together.
  ctx.updater.endpoints = {std::string(update_base_url()) + std::string(UPDATE_PATH)};
#endif
  ctx.updater.pubkey = std::string(update_public_key());
  ctx.assets = generated::assets();
  ctx.window_icon_rgba = generated::window_icon_rgba();
  // The editor is not in ctx.windows; its label is declared here, and the grant for
  // create-webview-window covers opening it later.
  ctx.runtime_window_labels = {std::string(EDITOR_LABEL)};
  return ctx;
}

}  // namespace app
