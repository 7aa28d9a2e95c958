// Installing the pinned llama.cpp release build: download, digest check, safe unpacking into a staging folder
// moved into place only when complete.
#include "src/ai/runtime_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/archive/archive.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/endpoints/endpoints.hpp"
#include "platform/http/http.hpp"
#include "platform/sysinfo/sysinfo.hpp"
#include "platform/url/url.hpp"

#ifndef TICKVANE_LLAMA_RELEASE_BASE
#define TICKVANE_LLAMA_RELEASE_BASE "https://github.com"
#endif
#define TV_PLACEHOLDER "0000000000000000000000000000000000000000000000000000000000000000"
#ifndef TICKVANE_LLAMA_SHA256_WIN_CPU_X64
#define TICKVANE_LLAMA_SHA256_WIN_CPU_X64 TV_PLACEHOLDER
#endif
#ifndef TICKVANE_LLAMA_SHA256_WIN_CPU_ARM64
#define TICKVANE_LLAMA_SHA256_WIN_CPU_ARM64 TV_PLACEHOLDER
#endif
#ifndef TICKVANE_LLAMA_SHA256_MACOS_X64
#define TICKVANE_LLAMA_SHA256_MACOS_X64 TV_PLACEHOLDER
#endif
#ifndef TICKVANE_LLAMA_SHA256_MACOS_ARM64
#define TICKVANE_LLAMA_SHA256_MACOS_ARM64 TV_PLACEHOLDER
#endif
#ifndef TICKVANE_LLAMA_SHA256_UBUNTU_X64
#define TICKVANE_LLAMA_SHA256_UBUNTU_X64 TV_PLACEHOLDER
#endif
#ifndef TICKVANE_LLAMA_SHA256_UBUNTU_ARM64
#define TICKVANE_LLAMA_SHA256_UBUNTU_ARM64 TV_PLACEHOLDER
#endif

namespace runtime {

// The names must match what platform_asset builds, character for character. The tag is spelled out
// here as well as in LLAMA_TAG, so both change together; otherwise ensure_runtime_with finds no
// row for the asset and refuses to download.
const std::array<PinnedAsset, 6> PINNED_ASSETS = {{
    {"llama-b9487-bin-win-cpu-x64.zip", TICKVANE_LLAMA_SHA256_WIN_CPU_X64},
    {"llama-b9487-bin-win-cpu-arm64.zip", TICKVANE_LLAMA_SHA256_WIN_CPU_ARM64},
    {"llama-b9487-bin-macos-x64.tar.gz", TICKVANE_LLAMA_SHA256_MACOS_X64},
    {"llama-b9487-bin-macos-arm64.tar.gz", TICKVANE_LLAMA_SHA256_MACOS_ARM64},
    {"llama-b9487-bin-ubuntu-x64.tar.gz", TICKVANE_LLAMA_SHA256_UBUNTU_X64},
    {"llama-b9487-bin-ubuntu-arm64.tar.gz", TICKVANE_LLAMA_SHA256_UBUNTU_ARM64},
}};

namespace {

constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{600};  // the whole release archive

namespace fs = std::filesystem;

// One installation at a time; the second finds what the first installed.
std::mutex INSTALL_MU;

// ASCII only. It folds the pinned digest before the comparison, so a build setting may give it in
// upper or lower case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// For example "No such file or directory (os error 2)" on Linux.
std::string os_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

// stat follows links, so a link whose target is gone does not count as an installed server.
bool readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// Decided by the target this was compiled for, not by the machine it runs on: an x64 build running
// under emulation still asks for the x64 asset. Other systems and processors give no value, which
// ensure_runtime turns into an error.
std::optional<std::string> platform_asset() {
  std::string_view os, arch, ext = ".tar.gz";
#if defined(__APPLE__)
  os = "macos";
#elif defined(_WIN32)
  os = "win-cpu";
  ext = ".zip";
#elif defined(__linux__)
  os = "ubuntu";
#else
  return std::nullopt;
#endif
#if defined(__x86_64__) || defined(_M_X64)
  arch = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  arch = "arm64";
#else
  return std::nullopt;
#endif
  return fmt::format("llama-{}-bin-{}-{}{}", LLAMA_TAG, os, arch, ext);
}

// The tag is part of the path, so a new LLAMA_TAG gets its own folder and a server installed under
// the old tag is no longer found.
tv::Result<fs::path> runtime_dir() {
  auto data = dirs::data_home();
  if (!data) return tv::fail("no app-data dir");
  return *data / "tickvane" / "runtime" / std::string(LLAMA_TAG);
}

// Depth-first search with an explicit stack. The first match ends it, and which of several matches
// comes first depends on the listing order. A directory that cannot be read is skipped, so an
// empty result means "not found in what could be read".
std::optional<fs::path> find_exe(const fs::path& root, std::string_view name) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return std::nullopt;
  std::vector<fs::path> stack = {root};
  // Directories already listed (device, inode): a link loop ends here.
  std::set<std::pair<dev_t, ino_t>> seen;
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::error_code ec2;
      // Tested before the name, so a folder that is itself called llama-server is searched and not
      // returned as the executable.
      if (fs::is_directory(p, ec2)) {
        stack.push_back(p);
        continue;
      }
      if (p.filename() == name) return p;
    }
  }
  return std::nullopt;
}

// Searches the disk again at each call, so a runtime that was deleted or just installed is noticed
// without a restart.
std::optional<fs::path> installed_server() {
  auto dir = runtime_dir();
  if (!dir) return std::nullopt;
  auto exe = find_exe(*dir, SERVER_EXE);
  if (!exe || !readable(*exe)) return std::nullopt;
  return exe;
}

tv::Result<void> extract_tar_gz(const fs::path& archive, const fs::path& dest) {
  return archive_io::extract_tar_gz(archive, dest);
}

tv::Result<void> extract_zip(const fs::path& archive, const fs::path& dest) {
  return archive_io::extract_zip(archive, dest);
}

namespace detail {

bool is_published_digest(std::string_view hex) {
  if (hex.size() != 64 || hex == TV_PLACEHOLDER) return false;
  return std::all_of(hex.begin(), hex.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The order of the steps carries the guarantees: the pin is looked up before any request, the
// archive is held in memory until its digest matches, and only then is it written, unpacked into
// staging and renamed into place. The returned path lies inside in.dir.
tv::Result<fs::path> ensure_runtime_with(const Install& in) {
  auto present = [&]() -> std::optional<fs::path> {
    auto exe = find_exe(in.dir, SERVER_EXE);
    if (exe && readable(*exe)) return exe;
    return std::nullopt;
  };
  // This first look takes no lock, so the usual case does not wait for an installation in
  // progress. The second one catches a server installed while this call was waiting.
  if (auto exe = present()) return *exe;
  std::lock_guard install(INSTALL_MU);
  if (auto exe = present()) return *exe;

  // Without a digest to check against nothing is downloaded at all.
  auto row =
      std::find_if(in.pinned.begin(), in.pinned.end(), [&](const auto& a) { return a.first == in.asset; });
  if (row == in.pinned.end()) return tv::fail("no pinned checksum for asset {}", in.asset);
  if (!is_published_digest(row->second))
    return tv::fail("this build has no published digest for {}, so it cannot download the llama.cpp server",
                    in.asset);

  const std::string url =
      fmt::format("{}/ggml-org/llama.cpp/releases/download/{}/{}", in.base, LLAMA_TAG, in.asset);
  std::error_code ec;
  // Creates the parents as well; the staging folder is made in one of them further down.
  fs::create_directories(in.dir, ec);
  if (ec) return tv::fail(os_text(ec));
  const fs::path archive = in.dir / in.asset;

  http::Request req;
  req.url = url;
  req.timeout = DOWNLOAD_TIMEOUT;
  req.max_redirects = 10;
  std::string body;
  bool too_big = false;
  req.on_body = [&](std::string_view chunk) {
    // Checked before the append, so the buffer stays within the limit even if the server sends
    // more. The default, 512ULL << 20, is 536,870,912 bytes.
    if (body.size() + chunk.size() > in.max_download_bytes) {
      too_big = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto resp = http::send(req);
  // Comes before the test of resp, so a download refused by the callback is reported as too large
  // whatever send returns for it.
  if (too_big) return tv::fail("llama-server download larger than {} bytes", in.max_download_bytes);
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok()) {
    // The line after this one covers a status that is not a success but for which error_for_status
    // has no error.
    if (auto st = resp->error_for_status(); !st) return std::unexpected(st.error());
    return tv::fail("HTTP status {} for url ({})", resp->status, url::redact_userinfo(url));
  }
  if (body.empty()) body = std::move(resp->body);

  const std::string got = archive_io::sha256_hex(body);
  if (lower(row->second) != got)
    return tv::fail("llama-server checksum mismatch for {}: expected {}, got {}", in.asset, row->second, got);

  {
    // Truncation replaces an archive left behind by an earlier attempt that failed to unpack.
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    if (!out) return tv::fail(os_text(std::error_code(errno, std::generic_category())));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.close();
    // Closing flushes the last buffer, so a full disk may show only here. A stream can fail
    // without setting errno, hence the fallback to EIO.
    if (!out) return tv::fail(os_text(std::error_code(errno ? errno : EIO, std::generic_category())));
  }
  body.clear();
  // clear alone keeps the capacity, so this asks for the memory of the whole archive to be given
  // back before unpacking starts.
  body.shrink_to_fit();

  // Unpack beside the runtime directory and move the tree into place only when it is complete, so a failed or
  // interrupted install never leaves a "llama-server" that counts as installed.
  std::string tmpl = (in.dir.parent_path() / ("." + in.dir.filename().string() + ".staging-XXXXXX")).string();
  // mkdtemp writes the unique ending into the string itself. Being in the same parent as in.dir,
  // the folder is normally on the same file system, which rename needs.
  if (!::mkdtemp(tmpl.data())) return tv::fail(os_text(std::error_code(errno, std::generic_category())));
  const fs::path staging = tmpl;
  auto discard = [&] {
    std::error_code e;
    fs::remove_all(staging, e);
  };
  auto unpacked =
      in.asset.ends_with(".zip") ? extract_zip(archive, staging) : extract_tar_gz(archive, staging);
  if (!unpacked) {
    discard();
    return std::unexpected(unpacked.error());
  }
  // The archive lies in in.dir; with it gone that folder is usually empty, and the first rename
  // below can replace it. A failure here is ignored, since the second attempt clears the folder
  // anyway.
  fs::remove(archive, ec);
  auto exe = find_exe(staging, SERVER_EXE);
  if (!exe) {
    discard();
    return tv::fail("llama-server not found after extract");
  }
  // Makes the server executable whatever mode the archive gave it; a zip may carry none.
  fs::permissions(*exe, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    discard();
    return tv::fail(os_text(ec));
  }
  // Taken before the move, because the path in exe stops existing once staging is renamed.
  const fs::path rel = fs::relative(*exe, staging);
  // The runtime directory holds nothing installed (checked above under the lock): replace it whole.
  if (::rename(staging.c_str(), in.dir.c_str()) != 0) {
    // rename replaces a directory only if it is empty, so leftovers in in.dir make the first
    // attempt fail. They are cleared and the move is tried once more.
    fs::remove_all(in.dir, ec);
    if (::rename(staging.c_str(), in.dir.c_str()) != 0) {
      auto err = std::error_code(errno, std::generic_category());
      discard();
      return tv::fail(os_text(err));
    }
  }
  return in.dir / rel;
}

}  // namespace detail

tv::Result<fs::path> ensure_runtime() {
  // With a server already present, neither the platform nor the pinned digests matter and no
  // network is used.
  if (auto exe = installed_server()) return *exe;
  auto asset = platform_asset();
  if (!asset) return tv::fail("no llama.cpp build for this platform");
  auto dir = runtime_dir();
  if (!dir) return std::unexpected(dir.error());
  detail::Install in;
  in.base = endpoints::base("LLAMA_RELEASES", TICKVANE_LLAMA_RELEASE_BASE);
  in.asset = *asset;
  for (const PinnedAsset& a : PINNED_ASSETS) in.pinned.emplace_back(a.name, a.sha256);
  in.dir = *dir;
  return detail::ensure_runtime_with(in);
}

}  // namespace runtime
