#include "platform/shell/shell.hpp"

#include <glib-unix.h>
#include <malloc.h>
#include <gtk/gtk.h>
#include <simdjson.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/json/dom.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/answer_stream.hpp"
#include "platform/shell/bulk.hpp"
#include "platform/shell/host.hpp"

namespace shell {

// ---- pure helpers -------------------------------------------------------------------------------------------

std::string js_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': out += "\\u003c"; break;  // never "</script>" in generated source
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 15];
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex(text[i + 1]), l = hex(text[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string bridge_script(std::string_view key, std::string_view label) {
  std::string s;
  s += "(()=>{if(window.top!==window||window.__TICKVANE__)return;";
  s += "const L=new Map(),B=new Map(),W=new Map();";
  s += "const b={key:" + js_string(key) + ",label:" + js_string(label) + ",ipc:\"ipc://localhost/\",";
  s += "_on(e,f){let s=L.get(e);if(!s){s=new Set();L.set(e,s);}s.add(f);return()=>{s.delete(f);};},";
  s += "_dispatch(e,p){const s=L.get(e);if(!s)return;for(const f of [...s]){try{f(p);}catch(x){console.error(x);}}},";
  // Events arrive in batches: a JSON array of [name, payload text] pairs, dispatched in order.
  s += "_batch(q){for(const [e,t] of JSON.parse(q)){let p;try{p=JSON.parse(t);}catch{continue;}b._dispatch(e,p);}},";
  // Large answers arrive as a function argument before their call's answer names them (see send_bulk); a call
  // that said who it is (c) is told at once, without waiting for its answer.
  s += "_bulk(i,d,k,c){B.set(i,{d,k});const w=c&&W.get(c);if(w){W.delete(c);w(i);}},";
  s += "_take(i){const d=B.get(i);B.delete(i);return d;},_await(c,f){W.set(c,f);return()=>{W.delete(c);};}};";
  s += "Object.defineProperty(window,\"__TICKVANE__\",{value:Object.freeze(b)});})();";
  return s;
}

bool app_relative_url(std::string_view url) {
  if (url.empty() || url.size() > 2048) return false;
  if (url.starts_with("//") || url.starts_with("\\")) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x21 || c == '\\') return false;
  auto colon = url.find(':');
  auto delim = url.find_first_of("/?#");
  return colon == std::string_view::npos || (delim != std::string_view::npos && delim < colon);
}

// ---- state --------------------------------------------------------------------------------------------------

namespace {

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
  std::string self_exe;
  GMainContext* main_context = nullptr;
  std::thread::id main_thread;
};

Shell* S = nullptr;

constexpr int RESIZE_BAND = 5;
constexpr std::string_view RESIZED_EVENT = "tickvane://resized";
constexpr std::string_view CLOSE_REQUESTED_EVENT = "tickvane://close-requested";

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

bool on_main_thread() { return S && std::this_thread::get_id() == S->main_thread; }

std::string random_key() {
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += HEX[c >> 4];
    out += HEX[c & 15];
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool shows_our_page(WebKitWebView* web) {
  const char* uri = webkit_web_view_get_uri(web);
  return uri && std::string_view(uri).starts_with(std::string(APP_ORIGIN) + "/");
}

// ---- events -------------------------------------------------------------------------------------------------

struct QueuedEvent {
  std::string event;
  std::string payload;
  std::string target;  // empty: every window
};
std::mutex EVENTS_MUTEX;
std::deque<QueuedEvent> EVENTS;

// Events reach a page as data, never as source: one call with a constant body carries every event queued for
// the page since the last call, so nothing is compiled per event and a busy page takes many events in one
// turn. One call is in flight per page at a time and calls are at least a frame apart; events keep their order.
constexpr gint64 SEND_SPACING_US = 16'000;
constexpr char BATCH_CALL[] = "window.__TICKVANE__&&window.__TICKVANE__._batch(q)";

void send_outbox(View& v);

gboolean on_send_timer(gpointer data) {
  auto* v = static_cast<View*>(data);
  v->send_timer = 0;
  send_outbox(*v);
  return G_SOURCE_REMOVE;
}

void send_outbox(View& v) {
  if (v.in_flight || v.send_timer || v.outbox.empty()) return;
  const gint64 now = g_get_monotonic_time();
  if (now - v.last_sent < SEND_SPACING_US) {
    v.send_timer = g_timeout_add(static_cast<guint>((SEND_SPACING_US - (now - v.last_sent) + 999) / 1000), on_send_timer, &v);
    return;
  }
  std::string batch = "[" + std::move(v.outbox) + "]";
  v.outbox.clear();
  v.outbox_count = 0;
  if (!shows_our_page(v.web)) return;
  // A call's arguments must be valid UTF-8; a stray byte from outside text becomes U+FFFD.
  if (!g_utf8_validate_len(batch.data(), batch.size(), nullptr)) {
    gchar* valid = g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size()));
    batch = valid;
    g_free(valid);
  }
  GVariantDict d;
  g_variant_dict_init(&d, nullptr);
  g_variant_dict_insert_value(&d, "q", g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
  v.in_flight = true;
  v.last_sent = now;
  webkit_web_view_call_async_javascript_function(
      v.web, BATCH_CALL, -1, g_variant_dict_end(&d), nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        JSCValue* r = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (r) g_object_unref(r);
        if (err) g_error_free(err);  // the page went away: its events go with it, as they would have
        if (View* view = view_of(WEBKIT_WEB_VIEW(src))) {
          view->in_flight = false;
          send_outbox(*view);
        }
      },
      nullptr);
}

void post(View& v, const QueuedEvent& e) {
  auto it = v.listens.find(e.event);
  if (it == v.listens.end() || it->second <= 0 || !shows_our_page(v.web)) return;
  // Both travel as JSON strings and the payload is parsed in the page, so no text can become code.
  if (v.outbox_count++) v.outbox += ',';
  v.outbox += '[';
  v.outbox += js_string(e.event);
  v.outbox += ',';
  v.outbox += js_string(e.payload);
  v.outbox += ']';
}

void drain_events() {
  std::deque<QueuedEvent> taken;
  {
    std::lock_guard lock(EVENTS_MUTEX);
    taken.swap(EVENTS);
  }
  for (auto& e : taken)
    for (auto& v : S->views)
      if (e.target.empty() || v->label == e.target) post(*v, e);
  for (auto& v : S->views) send_outbox(*v);
}

void queue_event(QueuedEvent e) {
  bool first;
  {
    std::lock_guard lock(EVENTS_MUTEX);
    first = EVENTS.empty();
    EVENTS.push_back(std::move(e));
  }
  if (first) on_main(drain_events);
}

// ---- replies ------------------------------------------------------------------------------------------------

// Headers given to a response replace what it had, the content type among them; with nosniff an answer
// without one is refused (a stylesheet then applies no rules). So the type goes into the headers themselves,
// and is set again once they are in place.
void set_type(WebKitURISchemeResponse* resp, SoupMessageHeaders* h, const char* type) {
  soup_message_headers_replace(h, "Content-Type", type);
  soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
  webkit_uri_scheme_response_set_content_type(resp, type);
}

void finish(WebKitURISchemeRequest* req, int status, std::string body, const char* type, bool cors) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = shell::answer_stream_new(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (cors) soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(APP_ORIGIN).c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  set_type(resp, h, type);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// The engine reads a scheme answer in small blocks with a main-loop turn for each, about 30 MB/s; a large answer
// instead travels as one argument of a function call into the calling page, which hands the argument over in
// one piece without any escaping. A list of numeric records goes packed (bulk.hpp), so the page skips parsing
// its numbers. The scheme answer then carries only the answer's ticket, sent once the page holds the data, so
// the page never waits for it. Callers are checked on the scheme request exactly as before.
constexpr std::size_t BULK_MIN = 64 * 1024;
constexpr const char* BULK_TYPE = "application/x-tickvane-bulk";
std::atomic<std::uint64_t> NEXT_BULK{1};

struct Bulk {
  WebKitURISchemeRequest* req = nullptr;
  std::string id;
  std::string body;                   // the JSON text, answered the plain way if the call does not arrive
  std::function<std::string()> text;  // or, for a table, what writes that text
  std::optional<bulk::Packed> packed;
  bool utf8 = false;
  std::string take_text() { return text ? text() : std::move(body); }
};

// A table straight to its packed form: its text is written only if the page cannot take the packed one.
std::unique_ptr<Bulk> prepare_table(bulk::Table table) {
  auto b = std::make_unique<Bulk>();
  b->packed = bulk::pack_values(table.keys, std::move(table.values));
  b->utf8 = b->packed && g_utf8_validate_len(b->packed->keys.data(), b->packed->keys.size(), nullptr);
  if (!b->utf8) b->packed.reset();
  b->text = std::move(table.text);
  return b;
}

// The work that needs no main loop, done on the answering thread.
std::unique_ptr<Bulk> prepare_bulk(std::string body) {
  auto b = std::make_unique<Bulk>();
  // Only text goes into the call, so a packed answer's keys are all that must be valid UTF-8.
  b->packed = bulk::pack_records(body);
  b->utf8 = b->packed ? g_utf8_validate_len(b->packed->keys.data(), b->packed->keys.size(), nullptr)
                      : g_utf8_validate_len(body.data(), body.size(), nullptr);
  if (!b->utf8) b->packed.reset();
  b->body = std::move(body);
  return b;
}

// The page's own name for a call (a short number), so the page can take a large answer as soon as it lands
// instead of after another turn through the scheme; anything else is ignored.
std::string call_tag(WebKitURISchemeRequest* req) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* c = h ? soup_message_headers_get_one(h, "X-Tickvane-Call") : nullptr;
  if (!c) return {};
  std::string_view v(c);
  if (v.empty() || v.size() > 16 || !std::all_of(v.begin(), v.end(), [](char x) { return x >= '0' && x <= '9'; }))
    return {};
  return std::string(v);
}

void send_bulk(WebKitURISchemeRequest* req, std::unique_ptr<Bulk> b) {
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(req);
  if (!web || !b->utf8) {
    finish(req, 200, b->take_text(), "application/json", true);
    return;
  }
  b->req = static_cast<WebKitURISchemeRequest*>(g_object_ref(req));
  b->id = std::to_string(NEXT_BULK++);
  GVariantDict d;
  g_variant_dict_init(&d, nullptr);
  g_variant_dict_insert_value(&d, "i", g_variant_new_string(b->id.c_str()));
  g_variant_dict_insert_value(&d, "c", g_variant_new_string(call_tag(req).c_str()));
  if (b->packed) {
    g_variant_dict_insert_value(&d, "d", g_variant_new_string(b->packed->data.c_str()));
    g_variant_dict_insert_value(&d, "k", g_variant_new_string(b->packed->keys.c_str()));
    b->packed.reset();
  } else {
    g_variant_dict_insert_value(&d, "d", g_variant_new_string(b->body.c_str()));
    g_variant_dict_insert_value(&d, "k", g_variant_new_string(""));
  }
  static constexpr char CALL[] = "window.__TICKVANE__._bulk(i,d,k,c)";
  webkit_web_view_call_async_javascript_function(
      web, CALL, -1, g_variant_dict_end(&d), nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Bulk> b(static_cast<Bulk*>(p));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v) g_object_unref(v);
        if (err) {
          // Not delivered (the page went away or has no bridge): answer the plain way.
          g_error_free(err);
          finish(b->req, 200, b->take_text(), "application/json", true);
        } else {
          finish(b->req, 200, std::move(b->id), BULK_TYPE, true);
        }
        g_object_unref(b->req);
      },
      b.release());
}

struct Reply::State {
  WebKitURISchemeRequest* req;
  std::atomic<bool> done{false};
  explicit State(WebKitURISchemeRequest* r) : req(static_cast<WebKitURISchemeRequest*>(g_object_ref(r))) {}
  void answer(int status, std::string body) {
    if (done.exchange(true)) return;
    std::shared_ptr<Bulk> large;
    if (status == 200 && body.size() >= BULK_MIN) large = prepare_bulk(std::move(body));
    send(status, std::move(body), std::move(large));
  }
  void answer(bulk::Table table) {
    // A small table answers its text, exactly as a text answer would go.
    if (table.values.size() * sizeof(double) < BULK_MIN) return answer(200, table.text());
    if (done.exchange(true)) return;
    std::shared_ptr<Bulk> large = prepare_table(std::move(table));
    if (!large->packed) {
      large->body = large->take_text();
      large->text = nullptr;
      large->utf8 = g_utf8_validate_len(large->body.data(), large->body.size(), nullptr);
    }
    send(200, {}, std::move(large));
  }
  void send(int status, std::string body, std::shared_ptr<Bulk> large) {
    auto* r = req;
    auto go = [r, status, body = std::move(body), large]() mutable {
      if (large) {
        send_bulk(r, std::make_unique<Bulk>(std::move(*large)));
      } else {
        finish(r, status, std::move(body), status == 200 ? "application/json" : "text/plain; charset=utf-8", true);
      }
      g_object_unref(r);
    };
    if (on_main_thread()) {
      go();
    } else {
      on_main(std::move(go));
    }
  }
  ~State() {
    if (!done) answer(400, "the command ended without an answer");
  }
};

void Reply::ok(std::string json) const {
  if (state_) state_->answer(200, json.empty() ? std::string("null") : std::move(json));
}
void Reply::ok(bulk::Table table) const {
  if (state_) state_->answer(std::move(table));
}
void Reply::reject(std::string message) const {
  if (state_) state_->answer(400, std::move(message));
}

namespace {

// ---- argument helpers ---------------------------------------------------------------------------------------

struct Args {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  bool ok = false;
  explicit Args(const std::string& text) { ok = !json::parse_dom(parser, text, root) && root.is_object(); }
  // The reader's message when `key` is present but not a string.
  std::optional<std::string> not_string(const char* key, const std::string& command) {
    simdjson::dom::element e;
    if (!ok || root[key].get(e) || e.is_string()) return std::nullopt;
    auto v = json::parse(simdjson::minify(e));
    return "invalid args `" + std::string(key) + "` for command `" + command +
           "`: invalid type: " + (v ? json::describe(*v) : std::string("value")) + ", expected a string";
  }
  std::optional<std::string> str(const char* key) {
    std::string_view s;
    if (!ok || root[key].get_string().get(s)) return std::nullopt;
    return std::string(s);
  }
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
    if (!ok || root[obj][key].get_string().get(s)) return std::nullopt;
    return std::string(s);
  }
  std::optional<double> nested_num(const char* obj, const char* key) {
    double d;
    if (!ok || root[obj][key].get_double().get(d)) return std::nullopt;
    return d;
  }
};

std::string bool_json(bool b) { return b ? "true" : "false"; }

// ---- windows ------------------------------------------------------------------------------------------------

void destroy_view(View* v) {
  if (v && v->window) gtk_widget_destroy(GTK_WIDGET(v->window));
}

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
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 5,
      [](gpointer p) -> gboolean {
        auto* l = static_cast<std::string*>(p);
        if (View* w = view_by_label(*l); w && w->close_pending) w->close_pending = false;
        return G_SOURCE_REMOVE;
      },
      new std::string(label), [](gpointer p) { delete static_cast<std::string*>(p); });
}

GdkWindowEdge edge_at(GtkWidget* w, double x, double y, bool& hit) {
  int wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  bool l = x < RESIZE_BAND, r = x >= wd - RESIZE_BAND, t = y < RESIZE_BAND, b = y >= ht - RESIZE_BAND;
  hit = l || r || t || b;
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
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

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
  GdkCursor* c = hit ? gdk_cursor_new_from_name(gtk_widget_get_display(w), cursor_name(e)) : nullptr;
  gdk_window_set_cursor(gw, c);
  if (c) g_object_unref(c);
  return FALSE;
}

gboolean on_frame_press(GtkWidget* w, GdkEventButton* ev, gpointer data) {
  auto* v = static_cast<View*>(data);
  if (ev->button != 1 || ev->type != GDK_BUTTON_PRESS || v->maximized) return FALSE;
  bool hit = false;
  GdkWindowEdge e = edge_at(w, ev->x, ev->y, hit);
  if (!hit) return FALSE;
  gtk_window_begin_resize_drag(v->window, e, static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                               static_cast<gint>(ev->y_root), ev->time);
  return TRUE;
}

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
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* web, WebKitLoadEvent e, gpointer) {
  if (e != WEBKIT_LOAD_COMMITTED) return;
  // A new page starts with no listeners.
  if (View* v = view_of(web)) {
    v->listens.clear();
    v->outbox.clear();
    v->outbox_count = 0;
    v->close_pending = false;
  }
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  auto* v = static_cast<View*>(data);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v->window));
  int w = ev->width * scale, h = ev->height * scale;
  if (w != v->last_width || h != v->last_height) {
    v->last_width = w;
    v->last_height = h;
    queue_event({std::string(RESIZED_EVENT), "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}",
                 v->label});
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* v = static_cast<View*>(data);
  v->maximized = ev->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
  v->minimized = ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  v->focused = ev->new_window_state & GDK_WINDOW_STATE_FOCUSED;
  set_band(v);
  if (ev->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    v->last_width = v->last_height = 0;  // the page re-reads its maximised flag on the next resize event
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* v = static_cast<View*>(data);
  auto it = v->listens.find(CLOSE_REQUESTED_EVENT);
  if (it == v->listens.end() || it->second <= 0 || v->close_pending) return FALSE;
  request_close(v);
  return TRUE;
}

void on_web_close(WebKitWebView* web, gpointer) {
  if (View* v = view_of(web)) destroy_view(v);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* v = static_cast<View*>(data);
  if (v->last_press) gdk_event_free(v->last_press);
  if (v->send_timer) g_source_remove(v->send_timer);
  auto& vs = S->views;
  for (auto it = vs.begin(); it != vs.end(); ++it) {
    if (it->get() == v) {
      vs.erase(it);
      break;
    }
  }
  if (vs.empty() && !S->quitting) {
    S->quitting = true;
    gtk_main_quit();
  }
}

std::expected<View*, std::string> create_window(const WindowConfig& cfg) {
  if (view_by_label(cfg.label)) return std::unexpected("a window with label `" + cfg.label + "` already exists");
  auto view = std::make_unique<View>();
  View* v = view.get();
  v->label = cfg.label;
  v->decorated = cfg.decorations;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const char* allow[] = {"tickvane://localhost/*", nullptr};
  std::string src = bridge_script(S->key, cfg.label);
  WebKitUserScript* script = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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

  v->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", S->web_context, "user-content-manager",
                                        ucm, "settings", settings, "is-controlled-by-automation",
                                        S->opts.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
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
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(S->ctx.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                               32 * 4, nullptr, nullptr);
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
  g_signal_connect(v->window, "configure-event", G_CALLBACK(on_configure), v);
  g_signal_connect(v->window, "window-state-event", G_CALLBACK(on_window_state), v);
  g_signal_connect(v->window, "delete-event", G_CALLBACK(on_delete), v);
  g_signal_connect(v->window, "destroy", G_CALLBACK(on_destroy), v);

  std::string url = cfg.url;
  while (!url.empty() && url.front() == '/') url.erase(url.begin());
  std::string uri = std::string(APP_ORIGIN) + "/" + url;
  webkit_web_view_load_uri(v->web, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(v->window));
  S->views.push_back(std::move(view));
  return v;
}

// ---- built-in plug-ins --------------------------------------------------------------------------------------

std::string not_supported(std::string_view group, std::string_view command) {
  return "plugin:" + std::string(group) + "|" + std::string(command) + " is not supported on this platform";
}

// The window named by the `label` argument (null when it does not exist), else the calling window.
View* target_view(Args& args, const Call& call) {
  if (auto l = args.str("label")) return view_by_label(*l);
  return view_by_label(call.label);
}

std::string size_json(int w, int h) { return "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}"; }
std::string pos_json(int x, int y) { return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}"; }

std::string monitor_json(GdkMonitor* m) {
  if (!m) return "null";
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return "{\"name\":" + (model ? js_string(model) : std::string("null")) +
         ",\"size\":" + size_json(r.width * scale, r.height * scale) + ",\"position\":" + pos_json(r.x * scale, r.y * scale) +
         ",\"scaleFactor\":" + std::to_string(scale) + "}";
}

void window_plugin(Call call, Reply reply) {
  Args args(call.args);
  const std::string& c = call.command;
  if (c == "get_all_windows") {
    std::string out = "[";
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
    reply.ok("null");
    std::string label = v->label;
    on_main([label] { destroy_view(view_by_label(label)); });
  } else if (c == "minimize") {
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
    if (!v->last_press || v->maximized) {
      reply.ok("null");
      return;
    }
    GdkEventButton* b = &v->last_press->button;
    gtk_window_begin_move_drag(w, static_cast<gint>(b->button), static_cast<gint>(b->x_root),
                               static_cast<gint>(b->y_root), b->time);
    reply.ok("null");
  } else if (c == "is_maximized") {
    reply.ok(bool_json(v->maximized || gtk_window_is_maximized(w)));
  } else if (c == "is_minimized") {
    reply.ok(bool_json(v->minimized));
  } else if (c == "is_fullscreen") {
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
      reply.reject("invalid args `options` for command `create_webview_window`: missing field `label` or `url`");
      return;
    }
    const auto& allowed = S->ctx.runtime_window_labels;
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
    cfg.title = args.nested_str("options", "title").value_or(S->ctx.identity.product_name);
    cfg.width = static_cast<int>(args.nested_num("options", "width").value_or(1200));
    cfg.height = static_cast<int>(args.nested_num("options", "height").value_or(800));
    cfg.width = std::clamp(cfg.width, 200, 8192);
    cfg.height = std::clamp(cfg.height, 150, 8192);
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
    gtk_widget_get_allocation(GTK_WIDGET(v->web), &a);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v->web));
    reply.ok(c == "webview_size" ? size_json(a.width * scale, a.height * scale) : pos_json(a.x * scale, a.y * scale));
  } else {
    reply.reject(not_supported("webview", c));
  }
}

void event_plugin(Call call, Reply reply) {
  Args args(call.args);
  const std::string& c = call.command;
  if (auto bad = args.not_string("event", c)) {
    reply.reject(*bad);
    return;
  }
  auto event = args.str("event");
  if (!event || event->empty()) {
    reply.reject("invalid args `event` for command `" + c + "`: missing field `event`");
    return;
  }
  View* caller = view_by_label(call.label);
  if (c == "listen") {
    if (caller) ++caller->listens[*event];
    reply.ok("null");
  } else if (c == "unlisten") {
    if (caller) {
      auto it = caller->listens.find(*event);
      if (it != caller->listens.end() && --it->second <= 0) caller->listens.erase(it);
    }
    reply.ok("null");
  } else if (c == "emit" || c == "emit_to") {
    std::string payload = args.raw("payload").value_or("null");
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
    reply.ok(js_string(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                       "." + std::to_string(webkit_get_micro_version())));
  } else if (c == "supports_multiple_windows") {
    reply.ok("true");
  } else {
    reply.reject(not_supported("app", c));
  }
}

// ---- the schemes --------------------------------------------------------------------------------------------

void on_app_scheme(WebKitURISchemeRequest* req, gpointer) {
  const char* uri_c = webkit_uri_scheme_request_get_uri(req);
  std::string_view uri = uri_c ? uri_c : "";
  std::string prefix = std::string(APP_ORIGIN);
  if (!uri.starts_with(prefix) || (uri.size() > prefix.size() && uri[prefix.size()] != '/')) {
    finish(req, 404, "not found", "text/plain; charset=utf-8", false);
    return;
  }
  std::string path(uri.substr(prefix.size()));
  if (path.empty()) path = "/";
  const Asset* a = resolve_asset(S->ctx.assets, percent_decode(path));
  std::optional<std::string> body = a ? inflate(*a) : std::nullopt;
  if (!body) {
    finish(req, 500, "embedded file unreadable", "text/plain; charset=utf-8", false);
    return;
  }
  std::string type(content_type(a->key));
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = shell::answer_stream_new(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (type.starts_with("text/html")) soup_message_headers_append(h, "Content-Security-Policy", S->ctx.csp.c_str());
  set_type(resp, h, type.c_str());
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::optional<std::string> read_body(WebKitURISchemeRequest* req) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  std::string out;
  if (!in) return out;
  char buf[65536];
  while (true) {
    GError* err = nullptr;
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &err);
    if (n < 0) {
      if (err) g_error_free(err);
      g_object_unref(in);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > (256u << 20)) {
      g_object_unref(in);
      return std::nullopt;
    }
  }
  g_object_unref(in);
  return out;
}

void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer) {
  auto refuse = [&] { finish(req, 403, "forbidden", "text/plain; charset=utf-8", false); };
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(req);
  View* v = web ? view_of(web) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* key = h ? soup_message_headers_get_one(h, "X-Tickvane-Key") : nullptr;
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  // Only our own top-level pages hold the key, and only they send our own origin.
  if (!v || !method || std::strcmp(method, "POST") != 0 || !key || !same_secret(key, S->key) || !origin ||
      std::string_view(origin) != APP_ORIGIN || !shows_our_page(web)) {
    refuse();
    return;
  }
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  std::string prefix = std::string(IPC_ORIGIN) + "/";
  if (!uri.starts_with(prefix)) {
    refuse();
    return;
  }
  std::string_view raw = uri.substr(prefix.size());
  raw = raw.substr(0, raw.find_first_of("?#"));
  std::string command = percent_decode(raw);
  auto body = read_body(req);
  if (!body) {
    finish(req, 400, "unreadable request body", "text/plain; charset=utf-8", true);
    return;
  }
  if (body->empty()) *body = "{}";
  Reply reply(std::make_shared<Reply::State>(req));
  if (command.starts_with("plugin:")) {
    auto bar = command.find('|');
    if (bar == std::string::npos) {
      reply.reject("Command " + command + " not found");
      return;
    }
    std::string group = command.substr(7, bar - 7);
    std::string sub = command.substr(bar + 1);
    {
      simdjson::dom::parser p;
      simdjson::dom::element e;
      if (auto err = json::parse_dom(p, *body, e)) {
        reply.reject("invalid args for command `" + sub + "`: " + *err);
        return;
      }
    }
    if (!S->ctx.permissions.allows(v->label, command)) {
      reply.reject(command + " not allowed on window `" + v->label + "`");
      return;
    }
    auto it = S->plugins.find(group);
    if (it == S->plugins.end()) {
      reply.reject(not_supported(group, sub));
      return;
    }
    it->second(Call{std::move(sub), std::move(*body), v->label}, std::move(reply));
    return;
  }
  if (!S->opts.commands) {
    reply.reject("Command " + command + " not found");
    return;
  }
  S->opts.commands(Call{std::move(command), std::move(*body), v->label}, std::move(reply));
}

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
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ok.error().c_str());
      std::exit(101);
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean on_signal(gpointer) {
  request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

// ---- public -------------------------------------------------------------------------------------------------

const Context& context() { return S->ctx; }

std::expected<void, std::string> build(Context ctx, Options opts) {
  if (S) return std::unexpected("the shell is already built");
  // A large answer passes through buffers of a few MB (bars, their text, the packed form), each freed once sent.
  // Left to itself the allocator maps such buffers afresh for every answer, and memory touched for the first
  // time costs several times the work done on it (a month of bars: 30-40 ms against 5); kept in the heap, they
  // are reused.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // On a machine with 16 GB or more the script engine lets a page's heap grow to about three times what was live
  // at its last collection before collecting again, and a page holding a month of bars for each of eight charts
  // then swings by most of a gigabyte between collections. Twice what was live is plenty. The web processes take
  // this from our environment when they start; a value already set wins.
  g_setenv("JSC_heapGrowthMaxIncrease", "1", FALSE);
  // The collections the engine starts as the heap grows are young-generation ones, and it collects the whole
  // heap only once what outlived them adds up to about what was live before: with eight live charts it went
  // many minutes without one, its floor rising some 16 MB a minute while what was live stayed near 250 MB.
  // Collecting the whole heap each time holds it within twice what is live; the marking runs on the engine's
  // own threads beside the page.
  g_setenv("JSC_alwaysDoFullCollection", "1", FALSE);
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
  std::string data_dir = (data_home && *data_home ? std::string(data_home) : std::string(home ? home : "/tmp") + "/.local/share") +
                         "/" + S->ctx.identity.identifier + "/webview";
  std::string cache_dir = (cache_home && *cache_home ? std::string(cache_home) : std::string(home ? home : "/tmp") + "/.cache") +
                          "/" + S->ctx.identity.identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  S->web_context = webkit_web_context_new_with_website_data_manager(data);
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
  set_host({.emit = [](std::string_view e, std::string payload) { emit_event(e, std::move(payload)); }, .confirm = {}});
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
