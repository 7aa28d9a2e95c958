#include "src/ai/runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "app/exit_hook.hpp"
#include "platform/archive/archive.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/endpoints/endpoints.hpp"
#include "platform/http/http.hpp"
#include "platform/sysinfo/sysinfo.hpp"
#include "platform/url/url.hpp"
#include "src/ai/models.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"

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

const std::array<PinnedAsset, 6> PINNED_ASSETS = {{
    {"llama-b9487-bin-win-cpu-x64.zip", TICKVANE_LLAMA_SHA256_WIN_CPU_X64},
    {"llama-b9487-bin-win-cpu-arm64.zip", TICKVANE_LLAMA_SHA256_WIN_CPU_ARM64},
    {"llama-b9487-bin-macos-x64.tar.gz", TICKVANE_LLAMA_SHA256_MACOS_X64},
    {"llama-b9487-bin-macos-arm64.tar.gz", TICKVANE_LLAMA_SHA256_MACOS_ARM64},
    {"llama-b9487-bin-ubuntu-x64.tar.gz", TICKVANE_LLAMA_SHA256_UBUNTU_X64},
    {"llama-b9487-bin-ubuntu-arm64.tar.gz", TICKVANE_LLAMA_SHA256_UBUNTU_ARM64},
}};

namespace {

namespace fs = std::filesystem;

struct Running {
  std::string spec;
  pid_t pid = 0;
  bool reaped = false;  // ended on its own and already waited for: never signal its pid again
};

std::mutex SERVER_MU;
std::optional<Running> SERVER;
// Counts stops, so a start can tell that a stop arrived while it was starting (guarded by SERVER_MU).
std::uint64_t STOP_GEN = 0;
std::mutex DL_BLOBS_MU;
std::optional<fs::path> DL_BLOBS;
std::mutex DL_TOTAL_MU;
std::optional<std::uint64_t> DL_TOTAL;

// One installation at a time; the second finds what the first installed.
std::mutex INSTALL_MU;

std::atomic<void (*)(int)> AFTER_SPAWN{nullptr};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string os_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

bool readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_part_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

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

tv::Result<fs::path> runtime_dir() {
  auto data = dirs::data_home();
  if (!data) return tv::fail("no app-data dir");
  return *data / "tickvane" / "runtime" / std::string(LLAMA_TAG);
}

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
      if (fs::is_directory(p, ec2)) {
        stack.push_back(p);
        continue;
      }
      if (p.filename() == name) return p;
    }
  }
  return std::nullopt;
}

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

tv::Result<fs::path> ensure_runtime_with(const Install& in) {
  auto present = [&]() -> std::optional<fs::path> {
    auto exe = find_exe(in.dir, SERVER_EXE);
    if (exe && readable(*exe)) return exe;
    return std::nullopt;
  };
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
  fs::create_directories(in.dir, ec);
  if (ec) return tv::fail(os_text(ec));
  const fs::path archive = in.dir / in.asset;

  http::Request req;
  req.url = url;
  req.timeout = std::chrono::seconds(600);
  req.max_redirects = 10;
  std::string body;
  bool too_big = false;
  req.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > in.max_download_bytes) {
      too_big = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto resp = http::send(req);
  if (too_big) return tv::fail("llama-server download larger than {} bytes", in.max_download_bytes);
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok()) {
    if (auto st = resp->error_for_status(); !st) return std::unexpected(st.error());
    return tv::fail("HTTP status {} for url ({})", resp->status, url::redact_userinfo(url));
  }
  if (body.empty()) body = std::move(resp->body);

  const std::string got = archive_io::sha256_hex(body);
  if (lower(row->second) != got)
    return tv::fail("llama-server checksum mismatch for {}: expected {}, got {}", in.asset, row->second, got);

  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    if (!out) return tv::fail(os_text(std::error_code(errno, std::generic_category())));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.close();
    if (!out) return tv::fail(os_text(std::error_code(errno ? errno : EIO, std::generic_category())));
  }
  body.clear();
  body.shrink_to_fit();

  // Unpack beside the runtime directory and move the tree into place only when it is complete, so a failed or
  // interrupted install never leaves a "llama-server" that counts as installed.
  std::string tmpl = (in.dir.parent_path() / ("." + in.dir.filename().string() + ".staging-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return tv::fail(os_text(std::error_code(errno, std::generic_category())));
  const fs::path staging = tmpl;
  auto discard = [&] {
    std::error_code e;
    fs::remove_all(staging, e);
  };
  auto unpacked =
      ends_with(in.asset, ".zip") ? extract_zip(archive, staging) : extract_tar_gz(archive, staging);
  if (!unpacked) {
    discard();
    return std::unexpected(unpacked.error());
  }
  fs::remove(archive, ec);
  auto exe = find_exe(staging, SERVER_EXE);
  if (!exe) {
    discard();
    return tv::fail("llama-server not found after extract");
  }
  fs::permissions(*exe, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    discard();
    return tv::fail(os_text(ec));
  }
  const fs::path rel = fs::relative(*exe, staging);
  // The runtime directory holds nothing installed (checked above under the lock): replace it whole.
  if (::rename(staging.c_str(), in.dir.c_str()) != 0) {
    fs::remove_all(in.dir, ec);
    if (::rename(staging.c_str(), in.dir.c_str()) != 0) {
      auto err = std::error_code(errno, std::generic_category());
      discard();
      return tv::fail(os_text(err));
    }
  }
  return in.dir / rel;
}

bool child_env_keeps(std::string_view n) {
  static constexpr std::array<std::string_view, 24> EXACT = {"PATH",
                                                             "HOME",
                                                             "USER",
                                                             "LOGNAME",
                                                             "LANG",
                                                             "LANGUAGE",
                                                             "TZ",
                                                             "TMPDIR",
                                                             "HTTP_PROXY",
                                                             "HTTPS_PROXY",
                                                             "ALL_PROXY",
                                                             "NO_PROXY",
                                                             "http_proxy",
                                                             "https_proxy",
                                                             "all_proxy",
                                                             "no_proxy",
                                                             "SSL_CERT_FILE",
                                                             "SSL_CERT_DIR",
                                                             "CURL_CA_BUNDLE",
                                                             "XDG_CACHE_HOME",
                                                             "LD_LIBRARY_PATH",
                                                             "HUGGING_FACE_HUB_TOKEN",
                                                             "CUDA_VISIBLE_DEVICES",
                                                             "GGML_METAL_PATH_RESOURCES"};
  if (std::find(EXACT.begin(), EXACT.end(), n) != EXACT.end()) return true;
  return n.starts_with("LC_") || n.starts_with("HF_") || n.starts_with("LLAMA_");
}

std::optional<double> download_pct(std::uint64_t sum, std::uint64_t total) {
  if (sum == 0 || total == 0) return std::nullopt;
  double v = std::min(100.0, static_cast<double>(sum) / static_cast<double>(total) * 100.0);
  // A 32-bit value written in its shortest form: 1/3 of the way is 33.333332.
  float f = static_cast<float>(v);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  return out;
}

std::optional<int> server_pid() {
  std::lock_guard lk(SERVER_MU);
  if (!SERVER) return std::nullopt;
  return SERVER->pid;
}

void set_after_spawn_hook(void (*hook)(int)) {
  AFTER_SPAWN = hook;
}

}  // namespace detail

tv::Result<fs::path> ensure_runtime() {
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

bool valid_model_id(std::string_view id) {
  auto slash = id.find('/');
  if (slash == std::string_view::npos || id.find('/', slash + 1) != std::string_view::npos) return false;
  for (std::string_view part : {id.substr(0, slash), id.substr(slash + 1)}) {
    // "." and ".." would walk the hub's API path and the cache folder names.
    if (part.empty() || part == "." || part == "..") return false;
    if (!std::all_of(part.begin(), part.end(), is_part_char)) return false;
  }
  return true;
}

bool valid_quant(std::string_view q) {
  return !q.empty() && std::all_of(q.begin(), q.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::pair<std::string, std::optional<std::uint64_t>> resolve_quant(std::string_view repo,
                                                                   std::string_view quant) {
  http::Request req;
  req.url = models::hub_base() + "/api/models/" + std::string(repo) + "/tree/main";
  req.user_agent = std::string(models::USER_AGENT);
  req.timeout = std::chrono::seconds(8);
  req.max_body_bytes = 16u << 20;  // a repository file tree
  const std::pair<std::string, std::optional<std::uint64_t>> as_asked{std::string(quant), std::nullopt};
  auto resp = http::send(req);
  if (!resp || !resp->ok()) return as_asked;
  auto v = json::parse(resp->body);
  if (!v || !v->is_array()) return as_asked;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const json::Value& e : v->items()) {
    auto path = e.get("path").string();
    if (!path) continue;
    std::string p = lower(*path);
    if (!ends_with(p, ".gguf")) continue;
    std::uint64_t size = 0;
    const json::Value& s = e.get("size");
    if (auto* u = std::get_if<std::uint64_t>(&s.raw()))
      size = *u;
    else if (auto i = s.int64(); i && *i >= 0)
      size = static_cast<std::uint64_t>(*i);
    files.emplace_back(std::move(p), size);
  }
  if (files.empty()) return as_asked;
  std::vector<std::string> candidates;
  if (!quant.empty()) candidates.emplace_back(quant);
  for (std::string_view r : RESOLVE_ORDER) {
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const std::string& c) { return lower(c) == lower(r); }))
      candidates.emplace_back(r);
  }
  for (const std::string& c : candidates) {
    const std::string lc = lower(c);
    std::uint64_t sum = 0;
    for (const auto& [p, size] : files)
      if (p.find(lc) != std::string::npos) sum += size;
    if (sum > 0) return {c, sum};
  }
  return {std::string(), files.size() == 1 ? files[0].second : 0};
}

std::optional<fs::path> repo_blobs_dir(std::string_view repo) {
  fs::path hub;
  const char* hf = std::getenv("HF_HOME");
  if (hf && *hf) {
    hub = fs::path(hf) / "hub";
  } else {
    auto home = dirs::home();
    if (!home) return std::nullopt;
    hub = *home / ".cache" / "huggingface" / "hub";
  }
  std::string name = "models--";
  for (char c : repo) {
    if (c == '/')
      name += "--";
    else
      name.push_back(c);
  }
  return hub / name / "blobs";
}

void stop() {
  {
    std::lock_guard lk(SERVER_MU);
    ++STOP_GEN;
    if (SERVER) {
      if (!SERVER->reaped) osproc::kill_and_wait(SERVER->pid);
      SERVER.reset();
    }
  }
  {
    std::lock_guard lk(DL_TOTAL_MU);
    DL_TOTAL.reset();
  }
  {
    std::lock_guard lk(DL_BLOBS_MU);
    DL_BLOBS.reset();
  }
}

tv::Result<std::string> run_model(const fs::path& exe, std::string_view model, std::string_view quant) {
  stop();
  std::uint64_t gen = 0;
  {
    std::lock_guard lk(SERVER_MU);
    gen = STOP_GEN;
  }
  auto [chosen, total] = resolve_quant(model, quant);
  const std::string spec = chosen.empty() ? std::string(model) : fmt::format("{}:{}", model, chosen);

  osproc::SpawnOptions opt;
  opt.exe = exe;
  opt.args = {"-hf", spec, "--host", "127.0.0.1", "--port", std::to_string(SERVER_PORT)};
  opt.env = osproc::filtered_environment(&detail::child_env_keeps);
  // The release build's shared libraries sit beside the executable.
  const std::string libdir = exe.parent_path().string();
  auto ld = std::find_if(opt.env.begin(), opt.env.end(),
                         [](const std::string& e) { return e.starts_with("LD_LIBRARY_PATH="); });
  if (ld == opt.env.end())
    opt.env.push_back("LD_LIBRARY_PATH=" + libdir);
  else
    *ld = "LD_LIBRARY_PATH=" + libdir + ":" + ld->substr(16);
  auto pid = osproc::spawn(opt);
  if (!pid) return std::unexpected(pid.error());
  if (auto hook = AFTER_SPAWN.load()) hook(*pid);
  {
    std::lock_guard lk(SERVER_MU);
    if (STOP_GEN != gen) {
      // A stop arrived while this start was under way: it is meant for this server too.
      osproc::kill_and_wait(*pid);
      return tv::fail("llama-server start cancelled by a stop");
    }
    if (SERVER && !SERVER->reaped) osproc::kill_and_wait(SERVER->pid);
    SERVER = Running{spec, *pid, false};
  }
  {
    std::lock_guard lk(DL_BLOBS_MU);
    DL_BLOBS = repo_blobs_dir(model);
  }
  {
    std::lock_guard lk(DL_TOTAL_MU);
    DL_TOTAL = total;
  }
  return fmt::format("http://localhost:{}/v1/chat/completions", SERVER_PORT);
}

tv::Result<std::string> run_bundled_model(std::string_view model, std::string_view quant) {
  if (!valid_model_id(model) || !valid_quant(quant)) return tv::fail("invalid model id");
  auto exe = ensure_runtime();
  if (!exe) return std::unexpected(exe.error());
  auto url = run_model(*exe, model, quant);
  if (!url) return url;
  config::set_llm("", model);
  return url;
}

RuntimeStatus runtime_status() {
  RuntimeStatus st;
  st.installed = installed_server().has_value();
  {
    std::lock_guard lk(SERVER_MU);
    if (SERVER) {
      st.running_model = SERVER->spec;
      // Reap a server that ended on its own (no zombie); it stays reported until a stop.
      if (!SERVER->reaped && osproc::reap_if_exited(SERVER->pid)) SERVER->reaped = true;
    }
  }
  std::optional<std::uint64_t> total;
  {
    std::lock_guard lk(DL_TOTAL_MU);
    total = DL_TOTAL;
  }
  if (!total || *total == 0) return st;
  std::optional<fs::path> blobs;
  {
    std::lock_guard lk(DL_BLOBS_MU);
    blobs = DL_BLOBS;
  }
  if (!blobs) return st;
  std::uint64_t sum = 0;
  std::error_code ec;
  fs::directory_iterator it(*blobs, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = osproc::utf8_lossy(it->path().filename().string());
      if (!ends_with(name, ".downloadInProgress") && !ends_with(name, ".incomplete")) continue;
      std::error_code e2;
      auto size = it->file_size(e2);
      if (!e2) sum += size;
    }
  }
  st.download_pct = detail::download_pct(sum, *total);
  return st;
}

void register_commands() {
  lib::bind("run_bundled_model",
            [](std::string model, std::string quant) { return run_bundled_model(model, quant); });
  lib::bind("runtime_status", [] { return runtime_status(); });
  lib::bind("stop_bundled_model", [] { stop(); });
  app::exit_hook::provide(app::exit_hook::Step::runtime_stop, &stop);
}

}  // namespace runtime
