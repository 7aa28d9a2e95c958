// The bridge: the per-launch key and the script that carries it, the ipc scheme's checks and dispatch, and
// the answers, large ones handed to the page as a function argument.
#include <simdjson.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/json/dom.hpp"
#include "platform/shell/bulk.hpp"
#include "platform/shell/internal.hpp"
#include "platform/shell/shell.hpp"

namespace shell {

std::string js_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
        out += "\\u003c";
        break;  // never "</script>" in generated source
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

std::string bridge_script(std::string_view key, std::string_view label, bool automation) {
  std::string s;
  s += "(()=>{if(window.top!==window||window.__TICKVANE__)return;";
  s += "const L=new Map(),B=new Map(),W=new Map();";
  s += "const b={key:" + js_string(key) + ",label:" + js_string(label) + ",ipc:\"ipc://localhost/\",";
  // The page exposes its test handles only when a driver steers the program.
  s += std::string("automation:") + (automation ? "true" : "false") + ",";
  s += "_on(e,f){let s=L.get(e);if(!s){s=new Set();L.set(e,s);}s.add(f);return()=>{s.delete(f);};},";
  s += "_dispatch(e,p){const s=L.get(e);if(!s)return;for(const f of "
       "[...s]){try{f(p);}catch(x){console.error(x);}}},";
  // Events arrive in batches: a JSON array of [name, payload text] pairs, dispatched in order.
  s += "_batch(q){for(const [e,t] of JSON.parse(q)){let "
       "p;try{p=JSON.parse(t);}catch{continue;}b._dispatch(e,p);}},";
  // Large answers arrive as a function argument before their call's answer names them (see send_bulk); a call
  // that said who it is (c) is told at once, without waiting for its answer.
  s += "_bulk(i,d,k,c){B.set(i,{d,k});const w=c&&W.get(c);if(w){W.delete(c);w(i);}},";
  s += "_take(i){const d=B.get(i);B.delete(i);return d;},_await(c,f){W.set(c,f);return()=>{W.delete(c);};}};";
  s += "Object.defineProperty(window,\"__TICKVANE__\",{value:Object.freeze(b)});})();";
  return s;
}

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

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// The engine reads a scheme answer in small blocks with a main-loop turn for each, about 30 MB/s; a large
// answer instead travels as one argument of a function call into the calling page, which hands the argument
// over in one piece without any escaping. A list of numeric records goes packed (bulk.hpp), so the page skips
// parsing its numbers. The scheme answer then carries only the answer's ticket, sent once the page holds the
// data, so the page never waits for it. Callers are checked on the scheme request exactly as before.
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
  if (v.empty() || v.size() > 16 ||
      !std::all_of(v.begin(), v.end(), [](char x) { return x >= '0' && x <= '9'; }))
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
        finish(r, status, std::move(body), status == 200 ? "application/json" : "text/plain; charset=utf-8",
               true);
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
}  // namespace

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

}  // namespace shell
