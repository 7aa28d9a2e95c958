#pragma once
// What this machine has for local models: installed memory and the GPU (NVIDIA through nvidia-smi, Apple
// unified memory through sysctl; detected once per process), with the driver diagnostic when no GPU answers.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/record.hpp"

namespace hwfit {

struct DetectedGpu {
  std::string name;
  std::string backend;  // "cuda" or "metal"
  double vram_gb = 0;
  bool unified = false;
  bool operator==(const DetectedGpu&) const = default;
};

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
