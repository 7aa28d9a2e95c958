/*
 * Keeps a list of events in one JSON file and merges new events into it. commit is the full cycle
 * of read, merge and save, and holds ARCHIVE_LOCK throughout; load and save take no lock, so a
 * caller that pairs them itself gets no protection against a concurrent commit. Reading is lenient
 * and falls back to an empty list, while saving reports the first error and leaves the old file in
 * place.
 */
#include "src/world/event_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "platform/json/parse.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"

namespace event_store {
namespace {

using events::MarketEvent;

// Serialises commit() within the process; the file operations are quick and never wait on the network.
std::mutex ARCHIVE_LOCK;
std::atomic<std::uint64_t> TMP_SEQ{0};

std::string os_error(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Checks the byte pattern only: the lead byte gives the length, and each byte after it must have
// the form 10xxxxxx.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // For example 0xC3 >> 5 is 6, so two bytes are expected; a lone continuation byte such as 0x80
    // matches no case, gives 0 and is refused.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// The whole file, or none when it is missing (errno ENOENT) or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path, int& err) {
  err = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  std::string text;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::vector<MarketEvent> read_archive(const std::filesystem::path& path, bool warn) {
  int err = 0;
  auto content = read_file(path, err);
  if (!content) {
    if (warn && err != ENOENT)
      logging::warn(events::LOG_TARGET, "event archive: read failed: {}", os_error(err));
    return {};
  }
  const std::string& text = *content;
  auto doc = json::parse(text);
  if (!doc || !doc->is_array()) {
    if (warn)
      logging::warn(events::LOG_TARGET, "event archive: unreadable, starting empty: {}",
                    doc ? std::string("not a JSON array") : doc.error().message);
    return {};
  }
  std::vector<MarketEvent> out;
  out.reserve(doc->items().size());
  // Counts skipped records too, so the logged number is the position in the file's array, from 0.
  std::size_t index = 0;
  for (const json::Value& item : doc->items()) {
    auto ev = json::decode<MarketEvent>(item);
    if (ev) {
      out.push_back(std::move(*ev));
    } else if (warn) {
      logging::warn(events::LOG_TARGET, "event archive: skipped unreadable record {}: {}", index,
                    ev.error().message);
    }
    ++index;
  }
  return out;
}

// write may accept fewer bytes than it was given, so the written part is cut off the front and the
// loop goes on with the rest.
tv::Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tv::fail(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::vector<MarketEvent> load(const std::filesystem::path& path) {
  return read_archive(path, true);
}

std::vector<MarketEvent> merge_prune(std::vector<MarketEvent> archived, std::vector<MarketEvent> fresh,
                                     std::int64_t now) {
  std::vector<MarketEvent> all = std::move(archived);
  all.reserve(all.size() + fresh.size());
  for (auto& e : fresh) all.push_back(std::move(e));
  // An event exactly at the cutoff stays: with now = 100,000 the cutoff is 13,600, so time 13,600
  // is kept and 13,599 dropped.
  const std::int64_t cutoff = now - events::ARCHIVE_WINDOW_S;
  std::erase_if(all, [&](const MarketEvent& e) { return e.time < cutoff; });
  std::stable_sort(all.begin(), all.end(),
                   [](const MarketEvent& a, const MarketEvent& b) { return a.time > b.time; });
  // The first event of an id wins, which after the sort is the newest. At equal times the archived
  // copy wins, because it was placed before the fresh ones and the sort is stable.
  std::unordered_set<std::string> seen;
  seen.reserve(all.size());
  std::vector<MarketEvent> out;
  out.reserve(all.size());
  for (auto& e : all)
    if (seen.insert(e.id).second) out.push_back(std::move(e));
  return out;
}

std::string encode(const std::vector<MarketEvent>& list) {
  return json::write(list);
}

tv::Result<void> save(const std::filesystem::path& path, const std::vector<MarketEvent>& list) {
  std::error_code ec;
  const auto dir = path.parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return tv::fail(ec.message());
  }
  const std::string text = encode(list);

  std::string name = path.filename().string();
  // Affects the temporary name only; the rename below still goes to the given path.
  if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) name = "events.json";
  // A name of its own per save: overlapping saves never write into one temporary file.
  name += fmt::format(".tmp.{}.{}", ::getpid(), TMP_SEQ.fetch_add(1));
  const auto tmp = dir.empty() ? std::filesystem::path(name) : dir / name;

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tv::fail(os_error(errno));
  auto written = write_all(fd, text);
  // The data must be on disk before the rename, or a crash could leave the archive's name on an
  // incomplete file. An earlier write error skips this step and is the one reported.
  if (written && ::fsync(fd) != 0) written = tv::fail(os_error(errno));
  if (::close(fd) != 0 && written) written = tv::fail(os_error(errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return tv::fail(os_error(err));
  }
  // The rename itself reaches the disk with the directory.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the new archive is already in place, so a failure here does not fail the save.
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Committed commit(const std::filesystem::path& path, std::vector<MarketEvent> fresh, std::int64_t now) {
  std::lock_guard lock(ARCHIVE_LOCK);
  // The run's first load already logged what was unreadable; read quietly here.
  auto merged = merge_prune(read_archive(path, false), std::move(fresh), now);
  auto saved = save(path, merged);
  // The merged list is returned even when saving failed, so the caller can still show it and
  // decides what to do with the error.
  return Committed{std::move(merged), std::move(saved)};
}

}  // namespace event_store
