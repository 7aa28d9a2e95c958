#pragma once
// The bundled llama.cpp server: installing the pinned release build (download, digest check, safe unpacking
// into a staging folder moved into place only when complete), starting it as a child process for a model-hub
// model, stopping it, and its status with the model download's progress.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"

namespace runtime {

inline constexpr std::string_view LLAMA_TAG = "b9487";
inline constexpr std::string_view SERVER_EXE = "llama-server";
inline constexpr std::uint16_t SERVER_PORT = 8767;
inline constexpr std::array<std::string_view, 6> RESOLVE_ORDER = {"Q6_K", "Q5_K_M", "Q4_K_M",
                                                                  "Q8_0", "Q3_K_M", "Q2_K"};

struct PinnedAsset {
  std::string_view name;
  std::string_view sha256;
};
// Built in at compile time (build settings TICKVANE_LLAMA_SHA256_*); nothing at run time changes them.
extern const std::array<PinnedAsset, 6> PINNED_ASSETS;

// The release asset of the platform this was built for ("llama-b9487-bin-ubuntu-x64.tar.gz" on Linux x86-64).
std::optional<std::string> platform_asset();

struct RuntimeStatus {
  bool installed = false;
  std::optional<std::string> running_model;
  std::optional<double> download_pct;  // a 32-bit value, carried in its shortest decimal form
};
TV_JSON_RECORD(RuntimeStatus, installed, running_model, download_pct)

tv::Result<std::filesystem::path> runtime_dir();
std::optional<std::filesystem::path> find_exe(const std::filesystem::path& root, std::string_view name);
std::optional<std::filesystem::path> installed_server();
tv::Result<void> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);
tv::Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);
tv::Result<std::filesystem::path> ensure_runtime();

// Checks of run_bundled_model's arguments (owner/name of letters, digits, '.', '_', '-', neither part "." or
// ".."; quantisation of letters, digits and '_').
bool valid_model_id(std::string_view id);
bool valid_quant(std::string_view quant);

std::pair<std::string, std::optional<std::uint64_t>> resolve_quant(std::string_view repo,
                                                                   std::string_view quant);
std::optional<std::filesystem::path> repo_blobs_dir(std::string_view repo);
tv::Result<std::string> run_model(const std::filesystem::path& exe, std::string_view model,
                                  std::string_view quant);
tv::Result<std::string> run_bundled_model(std::string_view model, std::string_view quant);
RuntimeStatus runtime_status();
void stop();

// Binds run_bundled_model, stop_bundled_model, runtime_status, and provides runtime::stop to the exit hook.
void register_commands();

namespace detail {
// The installation with its inputs given (tests); ensure_runtime() uses the platform asset, the release base
// and PINNED_ASSETS.
struct Install {
  std::string base;
  std::string asset;
  std::vector<std::pair<std::string, std::string>> pinned;  // asset name, SHA-256 digest
  std::filesystem::path dir;
  std::uint64_t max_download_bytes = 512ULL << 20;
};
// Refuses before any request when the asset has no digest, or only the all-zero placeholder a build without the
// published digests carries.
tv::Result<std::filesystem::path> ensure_runtime_with(const Install& install);
// A 64-digit hex SHA-256 that is not the placeholder.
bool is_published_digest(std::string_view hex);
// The child's environment: the names it keeps (PATH, HOME, locale, proxies, HF_*, ...), never keys.
bool child_env_keeps(std::string_view name);
// Percentage of `sum` over `total` as runtime_status reports it (none when either is 0).
std::optional<double> download_pct(std::uint64_t sum, std::uint64_t total);
// The pid of the recorded server (tests).
std::optional<int> server_pid();
// Called between spawning and recording the child (tests).
void set_after_spawn_hook(void (*hook)(int pid));
}  // namespace detail

}  // namespace runtime
