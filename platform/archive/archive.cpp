/*
 * Unpacks gzip-compressed tar and zip archives through libarchive and computes SHA-256 digests.
 * Both extractors loop over the entries: they read a header, count it, reduce the name to a list
 * of components, and pass that list to make_dirs or open_file before copying the data in blocks. A
 * name that leads outside the destination ends a tar extraction but is skipped in a zip. The entry
 * count and byte total run across the whole archive, while the written size starts again for each
 * file. Errors return at once as tv::Result, with Reader and Fd releasing their handles on the way
 * out.
 */
#include "platform/archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace archive_io {
namespace {

namespace fs = std::filesystem;

// Takes the errno value as an argument, so callers must pass it before another call can change it.
// Error 2 reads "No such file or directory (os error 2)".
std::string os_error(int e) {
  return fmt::format("{} (os error {})", std::strerror(e), e);
}

// libarchive may have no message set, so a null or empty string falls back to a fixed text.
std::string reader_error(::archive* a) {
  const char* s = archive_error_string(a);
  return s && *s ? std::string(s) : std::string("archive read error");
}

// umask(2) can report the mask only by replacing it, which would affect files other threads create
// meanwhile, so the value is read from /proc instead. It is parsed as octal ("0022" gives 022),
// falls back to 022 when the line is absent, and is cached, so a later change of the mask is not
// seen.
mode_t process_umask() {
  static const mode_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

struct Reader {
  ::archive* a = archive_read_new();
  ~Reader() {
    if (a) archive_read_free(a);
  }
};

// Closes the descriptor on each return path of the extractors; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Creates the directories of `parts` below `dest`, never passing through anything but a real directory.
tv::Result<fs::path> make_dirs(const fs::path& dest, const std::vector<std::string>& parts, std::size_t count,
                               std::string_view shown) {
  // `dest` itself must already exist: it is neither checked nor created, so a missing one makes
  // the first mkdir fail. A `count` of 0 returns it unchanged.
  fs::path cur = dest;
  for (std::size_t i = 0; i < count; ++i) {
    cur /= parts[i];
    struct stat st {};
    // lstat examines the component itself, not what it points to, so a symbolic link to a
    // directory is refused here too.
    if (::lstat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return tv::fail("unsafe path in archive: {}", shown);
      continue;
    }
    if (errno != ENOENT) return tv::fail(os_error(errno));
    if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return tv::fail(os_error(errno));
  }
  return cur;
}

// Opens `dest`/`parts` for writing as a regular file (created or truncated), never through a link or onto
// anything but a regular file.
tv::Result<int> open_file(const fs::path& dest, const std::vector<std::string>& parts, mode_t mode,
                          std::string_view shown) {
  // The last component is the file name, so `parts` must not be empty or the subtraction would
  // wrap. Both extractors check this before calling.
  auto dir = make_dirs(dest, parts, parts.size() - 1, shown);
  if (!dir) return std::unexpected(dir.error());
  fs::path p = *dir / parts.back();
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return tv::fail(os_error(EISDIR));
    return tv::fail("unsafe path in archive: {}", shown);
  }
  // O_NOFOLLOW rejects a link that appears in the last component after the lstat above, and
  // O_NONBLOCK keeps the open from waiting for a reader if a FIFO appears there. `mode` applies
  // only when the file is created.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return tv::fail(os_error(errno));
  return fd;
}

// write may accept fewer bytes than asked, so the loop advances by what was taken, and it retries
// when a signal interrupts the call.
tv::Result<void> write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return tv::fail(os_error(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Empty components are kept, so "a//b/" gives "a", "", "b", "" and an empty name gives one empty
// component. The callers drop them.
std::vector<std::string> split(std::string_view s, bool backslash_too) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '/' || (backslash_too && c == '\\')) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before being reused.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(std::move(cur));
  return out;
}

// Runs before libarchive opens the file, so a missing archive is reported with the system's own
// error text.
tv::Result<void> check_exists(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return tv::fail(os_error(errno));
  return {};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high four bits come first: 0xAF becomes "af".
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 15]);
  }
  return out;
}

tv::Result<void> extract_tar_gz(const fs::path& file, const fs::path& dest, const Limits& limits) {
  if (auto ok = check_exists(file); !ok) return ok;
  Reader r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_filename(r.a, file.c_str(), 1 << 16) != ARCHIVE_OK)
    return tv::fail(reader_error(r.a));
  std::uint64_t total = 0, entries = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry; the codes below it mean that the entry or the
    // whole archive failed.
    if (rc < ARCHIVE_WARN) return tv::fail(reader_error(r.a));
    if (++entries > limits.max_entries) return tv::fail("archive has too many entries");
    const mode_t type = archive_entry_filetype(e);
    // A hard link is recognised by its target name, since its file type need not show that it is a
    // link.
    if (type == AE_IFLNK || archive_entry_hardlink(e) != nullptr)
      return tv::fail("unsafe link entry in archive");
    const char* name_c = archive_entry_pathname(e);
    if (!name_c) return tv::fail(reader_error(r.a));
    std::string name(name_c);
    std::vector<std::string> raw = split(name, false);
    if (!name.empty() && name[0] == '/') return tv::fail("unsafe path in archive: {}", name);
    std::vector<std::string> parts;
    for (std::string& c : raw) {
      if (c == "..") return tv::fail("unsafe path in archive: {}", name);
      // Dropping these makes "./a//b" the same as "a/b".
      if (c.empty() || c == ".") continue;
      parts.push_back(std::move(c));
    }
    if (type == AE_IFDIR) {
      if (auto d = make_dirs(dest, parts, parts.size(), name); !d) return std::unexpected(d.error());
      continue;
    }
    if (type != AE_IFREG) return tv::fail("unsafe entry in archive: {}", name);
    // A regular file named "." has no component left to serve as a file name. A directory entry
    // "./" is fine and has already been handled above.
    if (parts.empty()) return tv::fail("unsafe path in archive: {}", name);
    // Permission bits only: never set-user, set-group or sticky, whoever runs this.
    const mode_t mode = archive_entry_perm(e) & 0777;
    auto fd_r = open_file(dest, parts, mode, name);
    if (!fd_r) return std::unexpected(fd_r.error());
    Fd fd{*fd_r};
    std::uint64_t written = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int b = archive_read_data_block(r.a, &buf, &size, &offset);
      if (b == ARCHIVE_EOF) break;
      if (b < ARCHIVE_WARN) return tv::fail(reader_error(r.a));
      if (offset < 0 || static_cast<std::uint64_t>(offset) + size > limits.max_entry_bytes)
        return tv::fail("archive entry too large: {}", name);
      // Blocks carry offsets because tar files can be sparse. Measuring by the furthest end counts
      // holes as well: 10 bytes at offset 0 and 10 at offset 100 add 110 to the total, and a block
      // that overlaps earlier data is not counted twice.
      std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
      if (end > written) {
        total += end - written;
        written = end;
      }
      if (total > limits.max_total_bytes) return tv::fail("archive too large to unpack");
      // Seeking past the current end leaves a gap that reads as zeros.
      if (::lseek(fd.fd, offset, SEEK_SET) < 0) return tv::fail(os_error(errno));
      if (auto w = write_all(fd.fd, static_cast<const char*>(buf), size); !w) return w;
    }
    // A trailing hole leaves the file short of its size.
    std::uint64_t size = written;
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0)
      size = std::max<std::uint64_t>(size, static_cast<std::uint64_t>(archive_entry_size(e)));
    if (size > limits.max_entry_bytes) return tv::fail("archive entry too large: {}", name);
    if (::ftruncate(fd.fd, static_cast<off_t>(size)) != 0) return tv::fail(os_error(errno));
    // The mode given to open is ignored for a file that already existed, so it is set again here.
    // The mask is applied by hand because fchmod does not use it: 0666 with mask 022 gives 0644.
    if (::fchmod(fd.fd, mode & ~process_umask()) != 0) return tv::fail(os_error(errno));
    // Done after the writes and ftruncate, which would otherwise set the modification time to now.
    // UTIME_OMIT leaves the access time alone.
    if (archive_entry_mtime_is_set(e)) {
      timespec ts[2];
      ts[0].tv_sec = 0;
      ts[0].tv_nsec = UTIME_OMIT;
      ts[1].tv_sec = archive_entry_mtime(e);
      ts[1].tv_nsec = archive_entry_mtime_nsec(e);
      ::futimens(fd.fd, ts);
    }
  }
  return {};
}

// Resolves the name purely as text, without touching the disk: "C:\a\..\b" gives "b", while
// "a/../../b" has nothing left to remove at the second ".." and gives none.
std::optional<fs::path> enclosed_zip_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> raw = split(name, true);
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& c = raw[i];
    // A drive letter is dropped only as the first component; "x/C:" keeps it as an ordinary name.
    if (i == 0 && c.size() == 2 && c[1] == ':' && std::isalpha(static_cast<unsigned char>(c[0]))) continue;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  fs::path out;
  for (const std::string& p : parts) out /= p;
  return out;
}

tv::Result<void> extract_zip(const fs::path& file, const fs::path& dest, const Limits& limits) {
  if (auto ok = check_exists(file); !ok) return ok;
  Reader r;
  archive_read_support_format_zip_seekable(r.a);
  if (archive_read_open_filename(r.a, file.c_str(), 1 << 16) != ARCHIVE_OK)
    return tv::fail(reader_error(r.a));
  std::uint64_t total = 0, entries = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return tv::fail(reader_error(r.a));
    if (++entries > limits.max_entries) return tv::fail("archive has too many entries");
    const char* name_c = archive_entry_pathname(e);
    if (!name_c) return tv::fail(reader_error(r.a));
    std::string name(name_c);
    if (archive_entry_is_encrypted(e)) return tv::fail("password required for encrypted entry {}", name);
    auto rel = enclosed_zip_path(name);
    // A skipped entry has already counted towards max_entries.
    if (!rel) continue;
    std::vector<std::string> parts;
    for (const auto& c : *rel) parts.push_back(c.string());
    const bool is_dir = (!name.empty() && (name.back() == '/' || name.back() == '\\')) ||
                        archive_entry_filetype(e) == AE_IFDIR;
    if (is_dir) {
      if (auto d = make_dirs(dest, parts, parts.size(), name); !d) return std::unexpected(d.error());
      continue;
    }
    // Names such as "." or "C:" reduce to an empty path and are passed over without an error.
    if (parts.empty()) continue;
    // Streamed to disk block by block: an entry is never held whole in memory.
    auto fd_r = open_file(dest, parts, 0666, name);
    if (!fd_r) return std::unexpected(fd_r.error());
    Fd fd{*fd_r};
    std::uint64_t written = 0;
    char buf[1 << 16];
    for (;;) {
      // archive_read_data fills holes with zeros and returns consecutive bytes, so no seeking is
      // needed here, unlike in the tar loop.
      la_ssize_t got = archive_read_data(r.a, buf, sizeof buf);
      if (got == 0) break;
      if (got < 0) return tv::fail(reader_error(r.a));
      written += static_cast<std::uint64_t>(got);
      // Both limits are checked before the block is written, so the bytes that exceed them do not
      // reach the disk.
      if (written > limits.max_entry_bytes) return tv::fail("archive entry too large: {}", name);
      total += static_cast<std::uint64_t>(got);
      if (total > limits.max_total_bytes) return tv::fail("archive too large to unpack");
      if (auto w = write_all(fd.fd, buf, static_cast<std::size_t>(got)); !w) return w;
    }
  }
  return {};
}

}  // namespace archive_io
