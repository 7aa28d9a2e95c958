// The windows: a GTK window around each web view, its resize band when undecorated, its signals, closing.
#include <string>

#include "platform/log/log.hpp"
#include "platform/shell/gl_probe.hpp"
#include "platform/shell/internal.hpp"
#include "platform/shell/shell.hpp"

namespace shell {

// Builds each window with its web view and turns GTK and WebKit signals into view state and events
// for the page. create_window connects the handlers with a raw View pointer, starts the load and
// then gives the view to S->views. From there on_configure and on_window_state track size and
// state, and request_close lets a listening page decide about closing. Every destruction ends in
// on_destroy, which frees the view and ends the loop after the last window, so a View pointer must
// not be used once its window is destroyed.
bool app_relative_url(std::string_view url) {
  if (url.empty() || url.size() > 2048) return false;
  // Two leading slashes would name another host instead of a path.
  if (url.starts_with("//") || url.starts_with("\\")) return false;
  // Rejects control characters, spaces and backslashes. The cast keeps UTF-8 bytes above 0x7f from
  // counting as negative where char is signed.
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x21 || c == '\\') return false;
  auto colon = url.find(':');
  auto delim = url.find_first_of("/?#");
  // A colon before any slash, question mark or hash would end a scheme. "data:x" is refused, while
  // "a/b:c" passes because its slash at 1 comes before the colon at 3.
  return colon == std::string_view::npos || (delim != std::string_view::npos && delim < colon);
}

namespace {

// Serves both as the margin around the page and as the hit-test width in edge_at; the two must
// agree, or part of the visible band would not resize.
constexpr int RESIZE_BAND = 5;
constexpr std::string_view RESIZED_EVENT = "tickvane://resized";
constexpr std::string_view CLOSE_REQUESTED_EVENT = "tickvane://close-requested";

}  // namespace

// The destroy signal runs on_destroy before this returns, and that frees the View, so the caller's
// pointer is dead afterwards.
void destroy_view(View* v) {
  if (v && v->window) gtk_widget_destroy(GTK_WIDGET(v->window));
}

// Destroys the window at once when the page has no close listener or an earlier request is still
// pending; otherwise it only queues the question. The caller must not touch the view afterwards,
// since it may be gone.
void request_close(View* v) {
  auto it = v->listens.find(CLOSE_REQUESTED_EVENT);
  bool listened = it != v->listens.end() && it->second > 0;
  if (!listened || v->close_pending) {
    destroy_view(v);
    return;
  }
  v->close_pending = true;
  queue_event({std::string(CLOSE_REQUESTED_EVENT), "null", v->label});
  // A page that does not answer within five seconds cannot keep its window open.
  std::string label = v->label;
  // The timer carries a copy of the label, not the View pointer, because the window may be
  // destroyed before it fires; the lookup then finds nothing.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 5,
      [](gpointer p) -> gboolean {
        auto* l = static_cast<std::string*>(p);
        if (View* w = view_by_label(*l); w && w->close_pending) w->close_pending = false;
        return G_SOURCE_REMOVE;
      },
      new std::string(label), [](gpointer p) { delete static_cast<std::string*>(p); });
}

namespace {

// Coordinates are relative to the widget. In one 800 wide, x from 0 to 4 is the left band and from
// 795 the right. The returned edge means something only when hit is true, since a point inside
// also falls through to east.
GdkWindowEdge edge_at(GtkWidget* w, double x, double y, bool& hit) {
  int wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  bool l = x < RESIZE_BAND, r = x >= wd - RESIZE_BAND, t = y < RESIZE_BAND, b = y >= ht - RESIZE_BAND;
  hit = l || r || t || b;
  // Corners are tested before sides: the point (2, 3) is both top and left and must resize both
  // ways.
  if (t && l) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (t && r) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (b && l) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (b && r) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (t) return GDK_WINDOW_EDGE_NORTH;
  if (b) return GDK_WINDOW_EDGE_SOUTH;
  if (l) return GDK_WINDOW_EDGE_WEST;
  return GDK_WINDOW_EDGE_EAST;
}

const char* cursor_name(GdkWindowEdge e) {
  switch (e) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    default:
      return "e-resize";
  }
}

// The margins uncover the event box under the page, which is what receives the pointer there. A
// maximised window gets none, so the page fills it; a decorated one has no frame and is left
// alone.
void set_band(View* v) {
  if (!v->frame) return;
  int band = v->maximized ? 0 : RESIZE_BAND;
  GtkWidget* w = GTK_WIDGET(v->web);
  gtk_widget_set_margin_start(w, band);
  gtk_widget_set_margin_end(w, band);
  gtk_widget_set_margin_top(w, band);
  gtk_widget_set_margin_bottom(w, band);
}

gboolean on_frame_motion(GtkWidget* w, GdkEventMotion* ev, gpointer) {
  bool hit = false;
  GdkWindowEdge e = edge_at(w, ev->x, ev->y, hit);
  GdkWindow* gw = gtk_widget_get_window(w);
  if (!gw) return FALSE;
  // Away from the edge the cursor is null, which makes the window use its parent's cursor again.
  GdkCursor* c = hit ? gdk_cursor_new_from_name(gtk_widget_get_display(w), cursor_name(e)) : nullptr;
  gdk_window_set_cursor(gw, c);
  if (c) g_object_unref(c);
  return FALSE;
}

gboolean on_frame_press(GtkWidget* w, GdkEventButton* ev, gpointer data) {
  auto* v = static_cast<View*>(data);
  // Only a single press of the primary button starts a drag; GTK reports the second press of a
  // double click as another event type.
  if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS || v->maximized) return FALSE;
  bool hit = false;
  GdkWindowEdge e = edge_at(w, ev->x, ev->y, hit);
  if (!hit) return FALSE;
  // The window manager takes over the drag from here and needs root coordinates and the time of
  // the press.
  gtk_window_begin_resize_drag(v->window, e, static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                               static_cast<gint>(ev->y_root), ev->time);
  return TRUE;
}

// GTK owns the event only during the signal, so a copy is kept and replaced on the next press;
// on_destroy frees the last one. Returning FALSE lets the page have the press too.
gboolean on_web_press(GtkWidget*, GdkEvent* ev, gpointer data) {
  auto* v = static_cast<View*>(data);
  if (v->last_press) gdk_event_free(v->last_press);
  v->last_press = gdk_event_copy(ev);
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    // Native file drop is off: a file dropped on the page would otherwise replace it with the file. (Frames
    // are governed by the page's policy; the bridge answers only our own top-level page anyway.)
    std::string_view u = uri ? uri : "";
    if (u.empty() || u.starts_with("file:") || u.starts_with("ipc:")) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Links and scripts that ask for a new window get none.
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* web, WebKitLoadEvent e, gpointer) {
  // Until the commit the old page is still showing and its listeners still count.
  if (e != WEBKIT_LOAD_COMMITTED) return;
  // A new page starts with no listeners.
  if (View* v = view_of(web)) {
    v->listens.clear();
    // Events still queued were meant for the page that is gone; the count must be cleared with
    // them.
    v->outbox.clear();
    v->outbox_count = 0;
    v->close_pending = false;
  }
}

// A page whose process ended unasked leaves a blank window: load it again, unless it ended as quickly before.
void on_web_process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* v = static_cast<View*>(data);
  if (S->quitting || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded the memory limit"
                                                                       : "its process crashed";
  gint64 now = g_get_monotonic_time();
  // Times are in microseconds. A first crash reloads; another 20 seconds later leaves the window
  // blank, which stops a page that crashes on load from looping; one 40 seconds after the last
  // reloads again. The time is stored even without a reload, so the gap runs from the latest
  // crash.
  bool again = v->last_crash == 0 || now - v->last_crash > 30 * G_USEC_PER_SEC;
  v->last_crash = now;
  logging::error("shell", "the page of window \"{}\" stopped ({}){}", v->label, why,
                 again ? "; loading it again" : "");
  if (again) webkit_web_view_reload(web);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  auto* v = static_cast<View*>(data);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v->window));
  // GTK reports logical units; the page is told device pixels, so 800 by 600 at scale 2 becomes
  // 1600 by 1200.
  int w = ev->width * scale, h = ev->height * scale;
  // A configure event also comes when the window only moves, and that must not reach the page as a
  // resize.
  if (w != v->last_width || h != v->last_height) {
    v->last_width = w;
    v->last_height = h;
    queue_event({std::string(RESIZED_EVENT),
                 "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}", v->label});
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* v = static_cast<View*>(data);
  // Fullscreen counts as maximised, so the band goes away and resize drags are refused there too.
  v->maximized = ev->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
  v->minimized = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  v->focused = ev->new_window_state & GDK_WINDOW_STATE_FOCUSED;
  set_band(v);
  if (ev->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    // No real size equals zero, so the next configure event is queued even if the size did not
    // change.
    v->last_width = v->last_height = 0;  // the page re-reads its maximised flag on the next resize event
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  auto it = v->listens.find(CLOSE_REQUESTED_EVENT);
  // Tests the same conditions as request_close, so that call only asks the page here and does not
  // destroy the window during its own delete signal. FALSE lets GTK go on and destroy it.
  if (it == v->listens.end() || it->second <= 0 || v->close_pending) return FALSE;
  request_close(v);
  return TRUE;
}

// The page closed itself, so it is not asked again.
void on_web_close(WebKitWebView* web, gpointer) {
  if (View* v = view_of(web)) destroy_view(v);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* v = static_cast<View*>(data);
  if (v->last_press) gdk_event_free(v->last_press);
  // Removed before the view is freed, so the timer cannot fire for a view that is gone.
  if (v->send_timer) g_source_remove(v->send_timer);
  auto& vs = S->views;
  for (auto it = vs.begin(); it != vs.end(); ++it) {
    if (it->get() == v) {
      // Erasing the owning pointer deletes the view; v is not used after this.
      vs.erase(it);
      break;
    }
  }
  // The flag is shared with request_exit and request_restart, so the loop is told to quit once,
  // whichever comes first.
  if (vs.empty() && !S->quitting) {
    S->quitting = true;
    gtk_main_quit();
  }
}

}  // namespace

// Labels must be unique because views are looked up and events addressed by them. The returned
// pointer is borrowed: S->views owns the view until on_destroy erases it.
std::expected<View*, std::string> create_window(const WindowConfig& cfg) {
  if (view_by_label(cfg.label))
    return std::unexpected("a window with label `" + cfg.label + "` already exists");
  auto view = std::make_unique<View>();
  View* v = view.get();
  v->label = cfg.label;
  v->decorated = cfg.decorations;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const char* allow[] = {"tickvane://localhost/*", nullptr};
  std::string src = bridge_script(S->key, cfg.label, S->opts.automation);
  // The script contains the bridge key, so the allow list and the top-frame setting limit where it
  // runs. Starting at document start puts the bridge in place before the page's own scripts.
  WebKitUserScript* script =
      webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The probe runs for the first window only; later ones reuse its result.
  if (!S->software_gl) S->software_gl = software_gl();
  if (*S->software_gl)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The context, content manager and automation flag can be set only at construction, hence
  // g_object_new.
  v->web = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", S->web_context, "user-content-manager", ucm, "settings", settings,
      "is-controlled-by-automation", S->opts.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  // The same colour as the frame's #0b0e14, as 0.043 * 255 is about 11, or 0x0b; it shows until
  // the page paints.
  GdkRGBA bg{0.043, 0.055, 0.078, 1.0};
  webkit_web_view_set_background_color(v->web, &bg);

  v->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(v->window, cfg.title.c_str());
  gtk_window_set_default_size(v->window, cfg.width, cfg.height);
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    GdkGeometry geo{};
    geo.min_width = cfg.min_width;
    geo.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(v->window, nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  if (cfg.center) gtk_window_set_position(v->window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(v->window, cfg.decorations ? TRUE : FALSE);
  if (S->ctx.window_icon_rgba.size() == 32 * 32 * 4) {
    // The pixbuf uses these bytes in place, with no copy and no free function, so the context must
    // keep them unchanged. A row is 32 * 4 = 128 bytes.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(S->ctx.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(v->window, icon);
    g_object_unref(icon);
  }

  if (!cfg.decorations) {
    // An undecorated window has no frame to resize by: a thin band around the page starts resize drags.
    v->frame = gtk_event_box_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(v->frame), "tickvane-frame");
    gtk_widget_add_events(v->frame, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(v->frame, "motion-notify-event", G_CALLBACK(on_frame_motion), v);
    g_signal_connect(v->frame, "button-press-event", G_CALLBACK(on_frame_press), v);
    gtk_container_add(GTK_CONTAINER(v->frame), GTK_WIDGET(v->web));
    gtk_container_add(GTK_CONTAINER(v->window), v->frame);
    set_band(v);
  } else {
    gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->web));
  }

  g_signal_connect(v->web, "button-press-event", G_CALLBACK(on_web_press), v);
  g_signal_connect(v->web, "decide-policy", G_CALLBACK(on_decide_policy), v);
  g_signal_connect(v->web, "load-changed", G_CALLBACK(on_load_changed), v);
  g_signal_connect(v->web, "close", G_CALLBACK(on_web_close), v);
  g_signal_connect(v->web, "web-process-terminated", G_CALLBACK(on_web_process_terminated), v);
  g_signal_connect(v->window, "configure-event", G_CALLBACK(on_configure), v);
  g_signal_connect(v->window, "window-state-event", G_CALLBACK(on_window_state), v);
  g_signal_connect(v->window, "delete-event", G_CALLBACK(on_delete), v);
  g_signal_connect(v->window, "destroy", G_CALLBACK(on_destroy), v);

  // Leading slashes are dropped because one is added below: "/index.html" and "index.html" give
  // the same address, and an empty url gives the root.
  std::string url = cfg.url;
  while (!url.empty() && url.front() == '/') url.erase(url.begin());
  std::string uri = std::string(APP_ORIGIN) + "/" + url;
  webkit_web_view_load_uri(v->web, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(v->window));
  // Moving the owner leaves the View at its address, so the pointers given to the signal handlers
  // stay valid.
  S->views.push_back(std::move(view));
  return v;
}

}  // namespace shell
