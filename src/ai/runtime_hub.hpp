#pragma once
// What the model hub holds for a model: the quantisation to run and its total size, and where its blobs are
// cached.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace runtime {

// Quantisations tried in this order when the asked one is not in the repository.
inline constexpr std::array<std::string_view, 6> RESOLVE_ORDER = {"Q6_K", "Q5_K_M", "Q4_K_M",
                                                                  "Q8_0", "Q3_K_M", "Q2_K"};

// The quantisation found in `repo` (the asked one, else the first of RESOLVE_ORDER present) with the summed
// size of its files; an empty name (with a lone file's size, else 0) when none is; the asked one with no size
// when the hub cannot be read.
std::pair<std::string, std::optional<std::uint64_t>> resolve_quant(std::string_view repo,
                                                                   std::string_view quant);
std::optional<std::filesystem::path> repo_blobs_dir(std::string_view repo);

}  // namespace runtime
