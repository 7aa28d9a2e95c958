// The local inference server as a child process: starting it for a model-hub model, stopping it, and its
// status with the model download's progress.
#include "src/ai/runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "app/exit_hook.hpp"
#include "platform/endpoints/endpoints.hpp"
#include "platform/http/http.hpp"
#include "platform/sysinfo/sysinfo.hpp"
#include "src/ai/models.hpp"
#include "src/ai/runtime_hub.hpp"
#include "src/ai/runtime_install.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"

namespace runtime {

namespace {

namespace fs = std::filesystem;

// One started server as stop and runtime_status see it. Once it has been waited for, the system
// may give its pid to an unrelated process, so from then on the pid is kept only for reporting.
struct Running {
  std::string spec;
  pid_t pid = 0;
  bool reaped = false;  // ended on its own and already waited for: never signal its pid again
};

// Guards SERVER and STOP_GEN. This lock and the two DL locks are taken one after another and never
// nested, so there is no lock order to keep.
std::mutex SERVER_MU;
std::optional<Running> SERVER;
// Counts stops, so a start can tell that a stop arrived while it was starting (guarded by SERVER_MU).
std::uint64_t STOP_GEN = 0;
std::mutex DL_BLOBS_MU;
// The folder in which runtime_status looks for partial files; empty until a start has succeeded
// and again after a stop.
std::optional<fs::path> DL_BLOBS;
std::mutex DL_TOTAL_MU;
// Expected bytes of the chosen quantisation. It is empty when the hub could not be read and 0 when
// no size was found; runtime_status reports no percentage in either case.
std::optional<std::uint64_t> DL_TOTAL;

std::atomic<void (*)(int)> AFTER_SPAWN{nullptr};

bool is_part_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

namespace detail {

// An allow-list: a variable reaches the server only by its exact name or by one of the three
// prefixes below, and everything else in this process's environment is dropped.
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
  // The cap covers partial files that add up to more than the hub's figure: 6 GB found against 4
  // GB expected would be 150 and is reported as 100.
  double v = std::min(100.0, static_cast<double>(sum) / static_cast<double>(total) * 100.0);
  // A 32-bit value written in its shortest form: 1/3 of the way is 33.333332.
  float f = static_cast<float>(v);
  // 32 bytes hold the shortest form of any float from 0 to 100, so to_chars cannot run out of
  // room. Reading that text back as a double keeps the short digits, where a plain widening would
  // add more.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  return out;
}

// Still gives the pid of a server that has already been reaped, because the record stays until a
// stop.
std::optional<int> server_pid() {
  std::lock_guard lk(SERVER_MU);
  if (!SERVER) return std::nullopt;
  return SERVER->pid;
}

void set_after_spawn_hook(void (*hook)(int)) {
  AFTER_SPAWN = hook;
}

}  // namespace detail

// Exactly one slash with a non-empty part on each side: "org/name" passes, while "name", "org/"
// and "a/b/c" do not. run_bundled_model relies on this because resolve_quant puts the id into its
// URL unescaped.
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

// Refuses an empty name, although resolve_quant accepts one and then goes straight to
// RESOLVE_ORDER.
bool valid_quant(std::string_view q) {
  return !q.empty() && std::all_of(q.begin(), q.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

void stop() {
  {
    std::lock_guard lk(SERVER_MU);
    // Counted even when no server is recorded: a start that has spawned its child but not yet
    // recorded it has no other way to learn of this stop.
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

// Replaces a running server and returns the new one's chat URL as soon as the process is spawned;
// nothing here waits for the port to answer or for the model to arrive. The old server goes first
// because both would use SERVER_PORT.
tv::Result<std::string> run_model(const fs::path& exe, std::string_view model, std::string_view quant) {
  stop();
  std::uint64_t gen = 0;
  {
    // Read after the stop above, which advances the count itself; a value taken earlier would make
    // this start cancel itself.
    std::lock_guard lk(SERVER_MU);
    gen = STOP_GEN;
  }
  // Asks the hub over the network with no lock held, so a stop can come in meanwhile.
  auto [chosen, total] = resolve_quant(model, quant);
  // With "org/name" and Q4_K_M the spec is "org/name:Q4_K_M"; with no choice it is the bare
  // repository id.
  const std::string spec = chosen.empty() ? std::string(model) : fmt::format("{}:{}", model, chosen);

  osproc::SpawnOptions opt;
  opt.exe = exe;
  opt.args = {"-hf", spec, "--host", "127.0.0.1", "--port", std::to_string(SERVER_PORT)};
  opt.env = osproc::filtered_environment(&detail::child_env_keeps);
  // The release build's shared libraries sit beside the executable.
  const std::string libdir = exe.parent_path().string();
  auto ld = std::find_if(opt.env.begin(), opt.env.end(),
                         [](const std::string& e) { return e.starts_with("LD_LIBRARY_PATH="); });
  // An inherited path stays behind libdir, so the release's own libraries are found first. 16 is
  // the length of "LD_LIBRARY_PATH=".
  if (ld == opt.env.end())
    opt.env.push_back("LD_LIBRARY_PATH=" + libdir);
  else
    *ld = "LD_LIBRARY_PATH=" + libdir + ":" + ld->substr(16);
  auto pid = osproc::spawn(opt);
  if (!pid) return std::unexpected(pid.error());
  if (auto hook = AFTER_SPAWN.load()) hook(*pid);
  {
    // Comparing the count and recording the child under one lock leaves no gap: a stop comes
    // either before, and is noticed here, or after, and finds the child in SERVER.
    std::lock_guard lk(SERVER_MU);
    if (STOP_GEN != gen) {
      // A stop arrived while this start was under way: it is meant for this server too.
      osproc::kill_and_wait(*pid);
      return tv::fail("llama-server start cancelled by a stop");
    }
    // Two overlapping starts can read the same count. The later one to get here ends the earlier
    // one's child, which would otherwise run on without a record.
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

// set_llm comes last, so a refused name, a failed installation or a failed start returns before
// the configured model is touched.
tv::Result<std::string> run_bundled_model(std::string_view model, std::string_view quant) {
  if (!valid_model_id(model) || !valid_quant(quant)) return tv::fail("invalid model id");
  auto exe = ensure_runtime();
  if (!exe) return std::unexpected(exe.error());
  auto url = run_model(*exe, model, quant);
  if (!url) return url;
  config::set_llm("", model);
  return url;
}

// Takes each lock briefly and scans the folder with none held, so a slow disk does not hold up a
// start or a stop. The early returns below still carry installed and running_model.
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
  // Adds up the partial files in the repository's folder. One that vanishes or is renamed between
  // listing and sizing is left out, and a folder that does not exist yet gives 0 and so no
  // percentage.
  std::uint64_t sum = 0;
  std::error_code ec;
  fs::directory_iterator it(*blobs, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = osproc::utf8_lossy(it->path().filename().string());
      if (!name.ends_with(".downloadInProgress") && !name.ends_with(".incomplete")) continue;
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
  // Hands stop to the exit hook, so the server ends together with the app.
  app::exit_hook::provide(app::exit_hook::Step::runtime_stop, &stop);
}

}  // namespace runtime
