// The built-in plug-ins the page calls as plugin:<group>|<command>: window, webview, event and app.
#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/json/dom.hpp"
#include "platform/json/parse.hpp"
#include "platform/shell/internal.hpp"
#include "platform/shell/shell.hpp"

namespace shell {

namespace {

// ---- argument helpers
// ---------------------------------------------------------------------------------------

struct Args {
  simdjson::dom::parser parser;
  // The element points into the parser's document, so it is valid only while this Args lives and
  // the parser is not given another text.
  simdjson::dom::element root;
  bool ok = false;
  // Anything but a JSON object leaves ok false, and each lookup below then finds nothing. The
  // scheme handler has already refused bodies that do not parse, so on that path this catches
  // valid JSON such as an array.
  explicit Args(const std::string& text) { ok = !json::parse_dom(parser, text, root) && root.is_object(); }
  // The reader's message when `key` is present but not a string.
  std::optional<std::string> not_string(const char* key, const std::string& command) {
    simdjson::dom::element e;
    // An absent key is no error here, it is left to the caller's own lookup. A JSON null counts as
    // present and is reported.
    if (!ok || root[key].get(e) || e.is_string()) return std::nullopt;
    // The value goes back to text and through the other reader, because describe takes that
    // reader's type.
    auto v = json::parse(simdjson::minify(e));
    return "invalid args `" + std::string(key) + "` for command `" + command +
           "`: invalid type: " + (v ? json::describe(*v) : std::string("value")) + ", expected a string";
  }
  // Absent and wrongly typed look the same here, so callers that must tell them apart run
  // not_string first.
  std::optional<std::string> str(const char* key) {
    std::string_view s;
    if (!ok || root[key].get_string().get(s)) return std::nullopt;
    return std::string(s);
  }
  // The value of any type as compact JSON text; an explicit null comes back as the text null, not
  // as nullopt.
  std::optional<std::string> raw(const char* key) {
    simdjson::dom::element e;
    if (!ok || root[key].get(e)) return std::nullopt;
    return simdjson::minify(e);
  }
  std::optional<double> num(const char* key) {
    double d;
    if (!ok || root[key].get_double().get(d)) return std::nullopt;
    return d;
  }
  std::optional<std::string> nested_str(const char* obj, const char* key) {
    std::string_view s;
    // The lookups chain their errors, so a missing or non-object `obj` ends as nullopt just like a
    // missing key.
    if (!ok || root[obj][key].get_string().get(s)) return std::nullopt;
    return std::string(s);
  }
  std::optional<double> nested_num(const char* obj, const char* key) {
    double d;
    // A JSON integer converts as well, so 1200 and 1200.0 give the same number.
    if (!ok || root[obj][key].get_double().get(d)) return std::nullopt;
    return d;
  }
};

std::string bool_json(bool b) {
  return b ? "true" : "false";
}

}  // namespace

// ---- built-in plug-ins
// --------------------------------------------------------------------------------------

std::string not_supported(std::string_view group, std::string_view command) {
  // The scheme handler uses this too, for an unknown group, so both cases read alike: group window
  // and command shake give "plugin:window|shake is not supported on this platform".
  return "plugin:" + std::string(group) + "|" + std::string(command) + " is not supported on this platform";
}

namespace {

// The window named by the `label` argument (null when it does not exist), else the calling window.
View* target_view(Args& args, const Call& call) {
  // A label that is not a string would fall through to the calling window, so the plug-ins reject
  // it with not_string before coming here. An unknown label does not fall back.
  if (auto l = args.str("label")) return view_by_label(*l);
  return view_by_label(call.label);
}

std::string size_json(int w, int h) {
  return "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}";
}
std::string pos_json(int x, int y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

std::string monitor_json(GdkMonitor* m) {
  if (!m) return "null";
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  // GDK reports geometry in logical pixels and the page is given device pixels: 1920 by 1080 at
  // scale 2 is answered as 3840 by 2160. A monitor without a model name gets a JSON null.
  return "{\"name\":" + (model ? js_string(model) : std::string("null")) +
         ",\"size\":" + size_json(r.width * scale, r.height * scale) +
         ",\"position\":" + pos_json(r.x * scale, r.y * scale) + ",\"scaleFactor\":" + std::to_string(scale) +
         "}";
}

}  // namespace

void window_plugin(Call call, Reply reply) {
  Args args(call.args);
  const std::string& c = call.command;
  // Answered before the target lookup, since it concerns no single window and must not fail over a
  // label.
  if (c == "get_all_windows") {
    std::string out = "[";
    // A length above 1 means something follows the bracket, so a comma is due: views a and b give
    // ["a","b"].
    for (auto& v : S->views) out += (out.size() > 1 ? "," : "") + js_string(v->label);
    reply.ok(out + "]");
    return;
  }
  if (auto bad = args.not_string("label", c)) {
    reply.reject(*bad);
    return;
  }
  View* v = target_view(args, call);
  if (!v) {
    reply.reject("window not found");
    return;
  }
  GtkWindow* w = v->window;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  if (c == "close") {
    request_close(v);
    reply.ok("null");
  } else if (c == "destroy") {
    // The answer is given before the window goes, as the caller may be closing itself. The lambda
    // carries the label and looks the view up again when it runs, because a stored View pointer
    // could be stale by then.
    reply.ok("null");
    std::string label = v->label;
    on_main([label] { destroy_view(view_by_label(label)); });
  } else if (c == "minimize") {
    // GTK only passes such requests to the window manager, so null means the request was made, not
    // that the window has already changed.
    gtk_window_iconify(w);
    reply.ok("null");
  } else if (c == "maximize") {
    gtk_window_maximize(w);
    reply.ok("null");
  } else if (c == "unmaximize") {
    gtk_window_unmaximize(w);
    reply.ok("null");
  } else if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    if (v->maximized) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    reply.ok("null");
  } else if (c == "start_dragging") {
    // A move can only start from a real button press. Without one, or while maximized, the call
    // does nothing and still succeeds.
    if (!v->last_press || v->maximized) {
      reply.ok("null");
      return;
    }
    // The page's call arrives after the press was handled, so the button, root position and time
    // come from the stored event; GTK needs them to take over the drag.
    GdkEventButton* b = &v->last_press->button;
    gtk_window_begin_move_drag(w, static_cast<gint>(b->button), static_cast<gint>(b->x_root),
                               static_cast<gint>(b->y_root), b->time);
    reply.ok("null");
  } else if (c == "is_maximized") {
    reply.ok(bool_json(v->maximized || gtk_window_is_maximized(w)));
  } else if (c == "is_minimized") {
    reply.ok(bool_json(v->minimized));
  } else if (c == "is_fullscreen") {
    // There is no GDK window until the widget is realized; that counts as not fullscreen.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    reply.ok(bool_json(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)));
  } else if (c == "is_focused") {
    reply.ok(bool_json(gtk_window_is_active(w)));
  } else if (c == "is_decorated") {
    reply.ok(bool_json(gtk_window_get_decorated(w)));
  } else if (c == "is_resizable") {
    reply.ok(bool_json(gtk_window_get_resizable(w)));
  } else if (c == "is_maximizable" || c == "is_minimizable" || c == "is_closable" || c == "is_enabled") {
    reply.ok("true");
  } else if (c == "is_visible") {
    reply.ok(bool_json(gtk_widget_is_visible(GTK_WIDGET(w))));
  } else if (c == "is_always_on_top") {
    reply.ok("false");
  } else if (c == "title") {
    reply.ok(js_string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  } else if (c == "scale_factor") {
    reply.ok(std::to_string(scale));
  } else if (c == "inner_size" || c == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    // Logical units times the scale, as for monitors: 1200 by 800 at scale 2 is answered as 2400
    // by 1600. Inner and outer get the same figures.
    reply.ok(size_json(width * scale, height * scale));
  } else if (c == "inner_position" || c == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    reply.ok(pos_json(x * scale, y * scale));
  } else if (c == "theme") {
    reply.ok("\"dark\"");
  } else if (c == "current_monitor") {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    reply.ok(gw ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw)) : "null");
  } else if (c == "primary_monitor") {
    // GDK may know no primary monitor; monitor_json then answers null.
    reply.ok(monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())));
  } else if (c == "available_monitors") {
    GdkDisplay* d = gdk_display_get_default();
    std::string out = "[";
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      out += (i ? "," : "") + monitor_json(gdk_display_get_monitor(d, i));
    reply.ok(out + "]");
  } else {
    reply.reject(not_supported("window", c));
  }
}

void webview_plugin(Call call, Reply reply) {
  Args args(call.args);
  const std::string& c = call.command;
  if (c == "create_webview_window") {
    auto label = args.nested_str("options", "label");
    auto url = args.nested_str("options", "url");
    if (!label || !url) {
      reply.reject(
          "invalid args `options` for command `create_webview_window`: missing field `label` or `url`");
      return;
    }
    const auto& allowed = S->ctx.runtime_window_labels;
    // Labels must match an entry of the configured list exactly. This and the URL check come
    // before create_window, so a refused request creates nothing.
    if (std::find(allowed.begin(), allowed.end(), *label) == allowed.end()) {
      reply.reject("a window with label `" + *label + "` cannot be opened");
      return;
    }
    if (!app_relative_url(*url)) {
      reply.reject("a window may only open a page of the application");
      return;
    }
    WindowConfig cfg;
    cfg.label = *label;
    cfg.url = *url;
    // A missing title, or one that is not a string, becomes the product name.
    cfg.title = args.nested_str("options", "title").value_or(S->ctx.identity.product_name);
    cfg.width = static_cast<int>(args.nested_num("options", "width").value_or(1200));
    cfg.height = static_cast<int>(args.nested_num("options", "height").value_or(800));
    // Small and large requests are pulled into range, not refused: 100 by 100 opens as 200 by 150.
    cfg.width = std::clamp(cfg.width, 200, 8192);
    cfg.height = std::clamp(cfg.height, 150, 8192);
    // These are fixed here; the page's options cannot change them.
    cfg.center = true;
    cfg.decorations = true;
    cfg.drag_drop = false;
    auto made = create_window(cfg);
    if (!made) {
      reply.reject(made.error());
      return;
    }
    reply.ok("null");
  } else if (c == "get_all_webviews") {
    std::string out = "[";
    for (auto& v : S->views) out += (out.size() > 1 ? "," : "") + js_string(v->label);
    reply.ok(out + "]");
  } else if (c == "webview_size" || c == "webview_position") {
    if (auto bad = args.not_string("label", c)) {
      reply.reject(*bad);
      return;
    }
    View* v = target_view(args, call);
    if (!v) {
      reply.reject("webview not found");
      return;
    }
    GtkAllocation a;
    // The allocation is the web widget's place inside its window, not on the screen, in logical
    // units until scaled below.
    gtk_widget_get_allocation(GTK_WIDGET(v->web), &a);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v->web));
    reply.ok(c == "webview_size" ? size_json(a.width * scale, a.height * scale)
                                 : pos_json(a.x * scale, a.y * scale));
  } else {
    reply.reject(not_supported("webview", c));
  }
}

void event_plugin(Call call, Reply reply) {
  Args args(call.args);
  const std::string& c = call.command;
  // The event name is checked before the command is looked at, so even an unknown command without
  // one gets the event message. A wrong type is named here; absent and empty names share the
  // message below.
  if (auto bad = args.not_string("event", c)) {
    reply.reject(*bad);
    return;
  }
  auto event = args.str("event");
  if (!event || event->empty()) {
    reply.reject("invalid args `event` for command `" + c + "`: missing field `event`");
    return;
  }
  // Listening is counted for the calling view alone; a `label` argument has no effect here.
  View* caller = view_by_label(call.label);
  if (c == "listen") {
    // A new name starts at zero, so the first listen makes it 1. Two listens need two unlistens
    // before the entry goes.
    if (caller) ++caller->listens[*event];
    reply.ok("null");
  } else if (c == "unlisten") {
    if (caller) {
      auto it = caller->listens.find(*event);
      // The entry is erased when its count reaches zero. An unlisten without a matching listen
      // finds nothing and still succeeds.
      if (it != caller->listens.end() && --it->second <= 0) caller->listens.erase(it);
    }
    reply.ok("null");
  } else if (c == "emit" || c == "emit_to") {
    // The payload stays JSON text, which the page's _batch parses on arrival; a missing one is
    // sent as null.
    std::string payload = args.raw("payload").value_or("null");
    // Stays empty for emit; only emit_to names a target.
    std::string target;
    if (c == "emit_to") {
      auto t = args.str("target");
      if (!t) {
        reply.reject("invalid args `target` for command `emit_to`: missing field `target`");
        return;
      }
      target = *t;
    }
    queue_event({*event, std::move(payload), std::move(target)});
    reply.ok("null");
  } else {
    reply.reject(not_supported("event", c));
  }
}

// No command here takes arguments, so the body is not read.
void app_plugin(Call call, Reply reply) {
  const std::string& c = call.command;
  const auto& id = S->ctx.identity;
  if (c == "version") {
    reply.ok(js_string(id.version));
  } else if (c == "name") {
    reply.ok(js_string(id.product_name));
  } else if (c == "identifier") {
    reply.ok(js_string(id.identifier));
  } else if (c == "shell_version") {
    // These functions report the WebKitGTK library loaded at run time, not the headers built
    // against. Parts 1, 2 and 3 give "1.2.3".
    reply.ok(js_string(std::to_string(webkit_get_major_version()) + "." +
                       std::to_string(webkit_get_minor_version()) + "." +
                       std::to_string(webkit_get_micro_version())));
  } else if (c == "supports_multiple_windows") {
    reply.ok("true");
  } else {
    reply.reject(not_supported("app", c));
  }
}

}  // namespace shell
