#pragma once
// Reading downloaded archives safely, and SHA-256.
//
//   auto hex = archive_io::sha256_hex(bytes);                  // 64 lower-case hex digits
//   auto r = archive_io::extract_tar_gz(file, dest);            // tv::Result<void>
//   auto z = archive_io::extract_zip(file, dest);
// Both unpackers write only regular files and directories below `dest` (never devices, FIFOs, links, owners
// or set-id bits), refuse to write through an existing link, and stop at the size limits.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/error.hpp"

namespace archive_io {

std::string sha256_hex(std::string_view bytes);

struct Limits {
  std::uint64_t max_entry_bytes = 2ULL << 30;  // one file
  std::uint64_t max_total_bytes = 4ULL << 30;  // everything written
  std::uint64_t max_entries = 100'000;
};

// gzip-compressed tar. Fails on a link entry ("unsafe link entry in archive"), an absolute path or any ".."
// component ("unsafe path in archive: {}"), and any entry that is neither a file nor a directory ("unsafe
// entry in archive: {}"). File permission bits are kept without set-user, set-group and sticky bits;
// modification times are restored. Entries written before a failure stay.
tv::Result<void> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                const Limits& limits = {});

// zip, in central-directory order. Names are enclosed: "/" and "\" separate, a leading root or drive letter
// is dropped, "." is dropped, ".." removes the previous component; a name that would climb out is skipped. A
// name ending in a separator is a directory. No permission bits or times are taken from the archive. An
// encrypted entry fails the whole unpacking.
tv::Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                             const Limits& limits = {});

// The enclosed relative path of a zip entry name, or none when it has none (exposed for tests).
std::optional<std::filesystem::path> enclosed_zip_path(std::string_view name);

}  // namespace archive_io
