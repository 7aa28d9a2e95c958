// The scheme answer stream: read the way the engine reads an answer (8 KiB asked for at a time, the next
// block asked for from the callback of the last), it gives every byte in order, in a few main-loop turns
// instead of one turn a block; blocking reads and cancellation behave as for a memory stream.
#include "platform/shell/answer_stream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

GBytes* bytes_of(const std::string& s) {
  return g_bytes_new(s.data(), s.size());
}

struct Reader {
  explicit Reader(GInputStream* s, GCancellable* c = nullptr) : stream(s), cancellable(c) {}
  GInputStream* stream;
  GCancellable* cancellable;
  char block[8192];
  std::string got;
  bool done = false;
  GError* error = nullptr;

  void next() {
    g_input_stream_read_async(
        stream, block, sizeof block, G_PRIORITY_DEFAULT, cancellable,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          auto* r = static_cast<Reader*>(p);
          gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &r->error);
          if (n <= 0) {
            r->done = true;
            return;
          }
          r->got.append(r->block, static_cast<std::size_t>(n));
          r->next();
        },
        this);
  }
};

// Main-loop turns until the reader is done (bounded, so a stalled stream fails instead of hanging).
int turns_until_done(Reader& r) {
  int turns = 0;
  while (!r.done && turns < 100000) {
    g_main_context_iteration(nullptr, TRUE);
    turns++;
  }
  return turns;
}

}  // namespace

TEST(AnswerStream, ReadInBlocksGivesEveryByteInOrder) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8192}, std::size_t{8193},
                           std::size_t{64 * 8192}, std::size_t{(1 << 20) + 17}, std::size_t{5 << 20}}) {
    std::string want = pattern(size);
    GBytes* b = bytes_of(want);
    Reader r(shell::answer_stream_new(b));
    r.next();
    turns_until_done(r);
    EXPECT_TRUE(r.done) << size;
    EXPECT_EQ(r.error, nullptr) << size;
    EXPECT_EQ(r.got.size(), want.size()) << size;
    EXPECT_TRUE(r.got == want) << size;
    g_object_unref(r.stream);
    g_bytes_unref(b);
  }
}

TEST(AnswerStream, ALargeAnswerTakesAFewTurnsNotOneABlock) {
  const std::size_t size = 4 << 20;  // 512 blocks
  const int blocks = static_cast<int>(size / 8192);
  GBytes* b = bytes_of(pattern(size));
  Reader fast(shell::answer_stream_new(b));
  fast.next();
  int turns = turns_until_done(fast);
  EXPECT_LE(turns, blocks / shell::ANSWER_STREAM_RUN + 2);

  // A plain memory stream, for comparison: a turn for every block.
  Reader slow(g_memory_input_stream_new_from_bytes(b));
  slow.next();
  EXPECT_GE(turns_until_done(slow), blocks);
  EXPECT_TRUE(fast.got == slow.got);
  g_object_unref(fast.stream);
  g_object_unref(slow.stream);
  g_bytes_unref(b);
}

TEST(AnswerStream, BlockingReadsAndCancellation) {
  std::string want = pattern(100000);
  GBytes* b = bytes_of(want);
  GInputStream* s = shell::answer_stream_new(b);
  std::string got(want.size(), '\0');
  gsize n = 0;
  ASSERT_TRUE(g_input_stream_read_all(s, got.data(), got.size(), &n, nullptr, nullptr));
  EXPECT_EQ(n, want.size());
  EXPECT_TRUE(got == want);
  g_object_unref(s);

  Reader r(shell::answer_stream_new(b), g_cancellable_new());
  g_cancellable_cancel(r.cancellable);
  r.next();
  turns_until_done(r);
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_TRUE(r.got.empty());
  g_error_free(r.error);
  g_object_unref(r.cancellable);
  g_object_unref(r.stream);
  g_bytes_unref(b);
}
