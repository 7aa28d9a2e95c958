#pragma once
// Installing the pinned llama.cpp release build: download, digest check, safe unpacking into a staging folder
// moved into place only when complete.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/error.hpp"

namespace runtime {

inline constexpr std::string_view LLAMA_TAG = "b9487";
inline constexpr std::string_view SERVER_EXE = "llama-server";

struct PinnedAsset {
  std::string_view name;
  std::string_view sha256;
};
// Built in at compile time (build settings TICKVANE_LLAMA_SHA256_*); nothing at run time changes them.
extern const std::array<PinnedAsset, 6> PINNED_ASSETS;

// The release asset of the platform this was built for ("llama-b9487-bin-ubuntu-x64.tar.gz" on Linux x86-64).
std::optional<std::string> platform_asset();

tv::Result<std::filesystem::path> runtime_dir();
std::optional<std::filesystem::path> find_exe(const std::filesystem::path& root, std::string_view name);
std::optional<std::filesystem::path> installed_server();
tv::Result<void> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest);
tv::Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);
tv::Result<std::filesystem::path> ensure_runtime();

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
// Refuses before any request when the asset has no digest, or only the all-zero placeholder a build without
// the published digests carries.
tv::Result<std::filesystem::path> ensure_runtime_with(const Install& install);
// A 64-digit hex SHA-256 that is not the placeholder.
bool is_published_digest(std::string_view hex);
}  // namespace detail

}  // namespace runtime
