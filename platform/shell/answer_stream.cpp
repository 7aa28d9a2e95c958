/*
 * Provides a memory input stream whose asynchronous reads normally finish inside the call that
 * asks for them. read_async() either completes at once or, when too many completions are nested,
 * queues the read as an idle source. Both ways end in complete(), which reads through the parent
 * class, wraps the outcome in a ReadResult and calls the callback; the callback gets the byte
 * count or the error back through read_finish().
 */
#include "platform/shell/answer_stream.hpp"

namespace {

// ---- a finished read, handed to the caller's callback at once ----

struct ReadResult {
  // GObject requires the parent instance to come first, which is what makes the casts between the
  // types valid.
  GObject parent;
  GObject* source;
  gpointer user_data;
  gssize size;
  GError* error;
};
struct ReadResultClass {
  GObjectClass parent;
};

GType read_result_get_type();
void read_result_iface(GAsyncResultIface* iface);
G_DEFINE_TYPE_WITH_CODE(ReadResult, read_result, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, read_result_iface))

void read_result_finalize(GObject* o) {
  auto* r = reinterpret_cast<ReadResult*>(o);
  if (r->error) g_error_free(r->error);
  g_clear_object(&r->source);
  G_OBJECT_CLASS(read_result_parent_class)->finalize(o);
}
void read_result_class_init(ReadResultClass* c) {
  G_OBJECT_CLASS(c)->finalize = read_result_finalize;
}
void read_result_init(ReadResult*) {}
void read_result_iface(GAsyncResultIface* iface) {
  iface->get_source_object = [](GAsyncResult* r) -> GObject* {
    auto* s = reinterpret_cast<ReadResult*>(r)->source;
    // The caller of get_source_object receives a reference of its own, so one is added here.
    return s ? G_OBJECT(g_object_ref(s)) : nullptr;
  };
  iface->get_user_data = [](GAsyncResult* r) { return reinterpret_cast<ReadResult*>(r)->user_data; };
  iface->is_tagged = [](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}

// ---- the stream ----

struct AnswerStream {
  GMemoryInputStream parent;
  int run;  // reads completed in a row without a main-loop turn
};
struct AnswerStreamClass {
  GMemoryInputStreamClass parent;
};

GType answer_stream_get_type();
G_DEFINE_TYPE(AnswerStream, answer_stream, G_TYPE_MEMORY_INPUT_STREAM)

struct Pending {
  GInputStream* stream;
  void* buffer;
  gsize count;
  GCancellable* cancellable;
  GAsyncReadyCallback callback;
  gpointer user_data;
};

// Cancellation is checked before reading, so a cancelled read consumes no bytes. The result holds
// a reference to the stream, and dropping it at the end leaves it alive if the callback kept one.
void complete(const Pending& p) {
  auto* r = static_cast<ReadResult*>(g_object_new(read_result_get_type(), nullptr));
  r->source = G_OBJECT(g_object_ref(p.stream));
  r->user_data = p.user_data;
  GError* err = nullptr;
  if (!g_cancellable_set_error_if_cancelled(p.cancellable, &err))
    r->size =
        G_INPUT_STREAM_CLASS(answer_stream_parent_class)->read_fn(p.stream, p.buffer, p.count, nullptr, &err);
  r->error = err;
  // Marks failure; without an error the size is the byte count, with 0 for the end of the stream.
  if (err) r->size = -1;
  p.callback(G_OBJECT(p.stream), G_ASYNC_RESULT(r), p.user_data);
  g_object_unref(r);
}

void read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer user_data) {
  auto* self = reinterpret_cast<AnswerStream*>(stream);
  Pending p{stream, buffer, count, cancellable, callback, user_data};
  if (self->run < shell::ANSWER_STREAM_RUN) {
    // The callback usually asks for the next block from inside itself, and the last one may drop the caller's
    // hold on the stream.
    g_object_ref(stream);
    // Counts nested completions, not total reads. If each callback asks for the next block, reads
    // 1 to 64 nest and the 65th finds run at 64 and is deferred; as the callbacks return, run
    // falls back to 0.
    self->run++;
    complete(p);
    self->run--;
    g_object_unref(stream);
    return;
  }
  // The read now outlives this call, so its arguments move to the heap and the stream and
  // cancellable are kept alive by references, released once the callback has returned.
  auto* later = new Pending(p);
  g_object_ref(stream);
  if (cancellable) g_object_ref(cancellable);
  g_idle_add_full(
      priority,
      [](gpointer d) -> gboolean {
        Pending* q = static_cast<Pending*>(d);
        complete(*q);
        if (q->cancellable) g_object_unref(q->cancellable);
        g_object_unref(q->stream);
        delete q;
        return G_SOURCE_REMOVE;
      },
      later, nullptr);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  auto* r = reinterpret_cast<ReadResult*>(result);
  if (r->error) {
    // A copy is passed on, because the result still owns its error and frees it in finalize.
    g_propagate_error(error, g_error_copy(r->error));
    return -1;
  }
  return r->size;
}

// Only the asynchronous pair is replaced; blocking reads keep the memory stream's behaviour.
void answer_stream_class_init(AnswerStreamClass* c) {
  G_INPUT_STREAM_CLASS(c)->read_async = read_async;
  G_INPUT_STREAM_CLASS(c)->read_finish = read_finish;
}
void answer_stream_init(AnswerStream* s) {
  s->run = 0;
}

}  // namespace

namespace shell {

// The caller owns the returned reference.
GInputStream* answer_stream_new(GBytes* bytes) {
  auto* s = G_INPUT_STREAM(g_object_new(answer_stream_get_type(), nullptr));
  g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(s), bytes);
  return s;
}

}  // namespace shell
