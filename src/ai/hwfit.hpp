#pragma once
// Hardware detection and model fit: installed memory, the GPU (NVIDIA through nvidia-smi, Apple unified
// memory through sysctl; detected once per process), the memory a model needs at each quantisation level, and
// the recommendation score of one model-hub candidate for this machine.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"

namespace hwfit {

struct DetectedGpu {
  std::string name;
  std::string backend;  // "cuda" or "metal"
  double vram_gb = 0;
  bool unified = false;
  bool operator==(const DetectedGpu&) const = default;
};

struct QuantLevel {
  std::string_view name;
  std::string_view label;
  double gb_per_b;
  double bytes_per_param;
  double speed_mult;
  int quality_adj;
};

inline constexpr std::array<QuantLevel, 7> QUANT_LEVELS = {{
    {"F16", "full precision", 2.0, 2.0, 0.6, 0},
    {"Q8_0", "near-lossless", 1.05, 1.0, 0.8, 0},
    {"Q6_K", "very high", 0.8, 0.75, 0.95, -1},
    {"Q5_K_M", "high", 0.68, 0.625, 1.0, -2},
    {"Q4_K_M", "balanced", 0.58, 0.5, 1.15, -5},
    {"Q3_K_M", "small (degraded)", 0.48, 0.375, 1.25, -8},
    {"Q2_K", "tiny (heavy loss)", 0.37, 0.25, 1.35, -12},
}};

struct HwInfo {
  double ram_gb = 0;
  double usable_gb = 0;
  std::optional<std::string> gpu_name;
  std::optional<double> vram_gb;
  std::string backend = "cpu";
  bool unified_memory = false;
  std::optional<std::string> gpu_error;
};
TV_JSON_RECORD(HwInfo, ram_gb, usable_gb, gpu_name, vram_gb, backend, unified_memory, gpu_error)

struct QuantFit {
  std::string quant;
  std::string label;
  double est_gb = 0;
  bool fits = false;
  bool recommended = false;
};
TV_JSON_RECORD(QuantFit, quant, label, est_gb, fits, recommended)

struct ModelFit {
  std::optional<double> params_b;
  double ram_gb = 0;
  double usable_gb = 0;
  std::optional<std::string> gpu_name;
  std::optional<double> vram_gb;
  std::string backend;
  std::vector<QuantFit> quants;
};
TV_JSON_RECORD(ModelFit, params_b, ram_gb, usable_gb, gpu_name, vram_gb, backend, quants)

struct RecFit {
  std::string id;
  std::string label;
  std::string tag;
  double params_b = 0;
  std::string quant;
  double est_gb = 0;
  bool fits = false;
  std::string fit_level;
  double speed_tps = 0;
  std::uint32_t context = 0;
  double score = 0;
  std::string use_case;
};
TV_JSON_RECORD(RecFit, id, label, tag, params_b, quant, est_gb, fits, fit_level, speed_tps, context, score,
               use_case)

struct Bandwidth {
  std::string_view fragment;
  double gb_s;
};
extern const std::array<Bandwidth, 85> GPU_BANDWIDTH;

// Multiply by 10, round halves away from zero, divide by 10.
double round1(double x);

// Memory estimate in GB for P billion parameters at level `q` and `ctx` tokens of context.
double estimate_gb(const QuantLevel& q, double params_b, double ctx);

// Runs `prog` (looked up on PATH) with exactly two arguments and a time limit; its trimmed standard output
// (UTF-8, invalid sequences replaced), or none when it cannot start, fails, is cut off, or prints nothing.
std::optional<std::string> run(std::string_view prog, std::string_view a1, std::string_view a2);

// NVIDIA: the summed memory (GiB) and first name of `nvidia-smi` CSV lines; none when no line parses or total
// 0.
std::optional<DetectedGpu> parse_nvidia_csv(std::string_view text);
// The driver diagnostic from the joined output of a bare `nvidia-smi` run; none without a known marker.
std::optional<std::string> classify_nvidia_error(std::string_view joined);

// Installed memory in bytes (0 when unknown), or the test override.
std::uint64_t memory_bytes();
std::optional<DetectedGpu> detect_gpu_uncached();
std::optional<DetectedGpu> detect_gpu();
HwInfo hw_info();
std::optional<double> params_from_id(std::string_view id);
std::vector<QuantFit> fit_for(double params_b);
ModelFit model_fit(std::string_view model);

// The use case of a lower-cased "id label" text.
std::string_view use_case_of(std::string_view text);

RecFit score(std::string id, std::string label, std::string tag, double params_b,
             const std::vector<std::string>& quants);

// Binds model_fit.
void register_commands();

namespace detail {
// Replaces the detected GPU (tests); reset_gpu() makes the next reader detect again.
void set_gpu(std::optional<DetectedGpu> gpu);
void reset_gpu();
// Replaces the installed memory (tests); none restores the system's value.
void set_memory_bytes(std::optional<std::uint64_t> bytes);
// Time limit of each tool run (default 5 s).
void set_tool_limit(std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace hwfit
