#pragma once
// The body of a scheme answer. The engine reads an answer in blocks of 8 KiB, asking for each block only when
// the one before has arrived, and a memory stream hands each block over on a later main-loop turn, so a large
// file crawls in at one block a turn (about 100 ms for the page's script on a loaded machine). This stream
// hands over what it holds in the same turn, breaking off to a fresh turn only every so many blocks so the
// chain of reads never grows deep.
#include <gio/gio.h>

namespace shell {

// A stream over `bytes` (a reference is taken). Reads, blocking or not, give the same bytes as a memory
// stream.
GInputStream* answer_stream_new(GBytes* bytes);

// How many reads in a row complete in the turn that asked for them.
inline constexpr int ANSWER_STREAM_RUN = 64;

}  // namespace shell
