// Events to the pages: queued from any thread, batched per page and handed over as data.
#include <deque>
#include <mutex>
#include <string>

#include "platform/shell/internal.hpp"
#include "platform/shell/shell.hpp"

namespace shell {

namespace {

std::mutex EVENTS_MUTEX;
std::deque<QueuedEvent> EVENTS;

// Events reach a page as data, never as source: one call with a constant body carries every event queued for
// the page since the last call, so nothing is compiled per event and a busy page takes many events in one
// turn. One call is in flight per page at a time and calls are at least a frame apart; events keep their
// order.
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
    v.send_timer = g_timeout_add(static_cast<guint>((SEND_SPACING_US - (now - v.last_sent) + 999) / 1000),
                                 on_send_timer, &v);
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

}  // namespace

void queue_event(QueuedEvent e) {
  bool first;
  {
    std::lock_guard lock(EVENTS_MUTEX);
    first = EVENTS.empty();
    EVENTS.push_back(std::move(e));
  }
  if (first) on_main(drain_events);
}

}  // namespace shell
