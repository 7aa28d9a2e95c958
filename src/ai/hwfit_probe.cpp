// Detecting the hardware: installed memory and the GPU (NVIDIA through nvidia-smi, Apple unified memory
// through sysctl; detected once per process), with the driver diagnostic when no GPU answers.
#include "src/ai/hwfit_probe.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/sysinfo/sysinfo.hpp"
#include "src/ai/hwfit.hpp"
#include "src/ai/hwfit_text.hpp"

namespace hwfit {
namespace {

// A tool that hangs must not hold the window: its run is cut off like a failed one.
std::atomic<long long> TOOL_LIMIT_MS{5000};

std::mutex MEM_MU;
std::optional<std::uint64_t> MEM_OVERRIDE;

// The once-per-process GPU cell; callers arriving during the detection wait for it.
std::mutex GPU_MU;
// The outer optional says whether detection has run and the inner one whether it found a GPU, so a
// machine without a GPU also keeps its answer and is not detected again.
std::optional<std::optional<DetectedGpu>> GPU;

using text::lines_of;
using text::lower;
using text::parse_decimal;
using text::trim;

}  // namespace

std::uint64_t memory_bytes() {
  {
    std::lock_guard lk(MEM_MU);
    if (MEM_OVERRIDE) return *MEM_OVERRIDE;
  }
  return osproc::total_memory_bytes().value_or(0);
}

std::optional<std::string> run(std::string_view prog, std::string_view a1, std::string_view a2) {
  auto r =
      osproc::run(prog, {std::string(a1), std::string(a2)}, std::chrono::milliseconds(TOOL_LIMIT_MS.load()));
  if (!r || !r->success()) return std::nullopt;
  std::string text = osproc::utf8_lossy(r->out);
  std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Lines with fewer than two fields or an unreadable memory figure are skipped, and the name comes
// from the first line that counts. Two cards reporting 24576 and 8192 MiB add 24 and 8, so the
// result is a single GPU with 32.
std::optional<DetectedGpu> parse_nvidia_csv(std::string_view text) {
  double total = 0;
  std::string name;
  for (std::string_view line : lines_of(text)) {
    std::vector<std::string_view> pieces;
    std::string_view rest = line;
    while (true) {
      auto comma = rest.find(',');
      pieces.push_back(trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (pieces.size() < 2) continue;
    auto mib = parse_decimal(pieces[0]);
    if (!mib) continue;
    total += *mib / 1024;
    if (name.empty()) name = std::string(pieces[1]);
  }
  if (!(total > 0)) return std::nullopt;
  return DetectedGpu{name, "cuda", total, false};
}

// The markers are sought in the whole lower-cased text, but the result is its first line, which
// need not be the line that holds the marker. The returned message is therefore in lower case too.
std::optional<std::string> classify_nvidia_error(std::string_view joined) {
  std::string low = lower(joined);
  static constexpr std::array<std::string_view, 5> MARKERS = {"nvml", "driver/library version mismatch",
                                                              "couldn't communicate", "failed to initialize",
                                                              "no devices were found"};
  bool hit = std::any_of(MARKERS.begin(), MARKERS.end(),
                         [&](std::string_view m) { return low.find(m) != std::string::npos; });
  if (!hit) return std::nullopt;
  std::string_view first = low;
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  first = trim(first);
  // The first 140 characters (code points, not bytes).
  std::size_t i = 0, chars = 0;
  while (i < first.size() && chars < 140) {
    unsigned char c = static_cast<unsigned char>(first[i]);
    // The lead byte gives the length of the code point, and a stray continuation byte counts as
    // one. The min below keeps a sequence cut short at the end from moving past the text.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    i = std::min(first.size(), i + len);
    ++chars;
  }
  std::string out(first.substr(0, i));
  if (out.empty()) return std::string("NVIDIA driver error");
  return out;
}

// An nvidia-smi answer that yields no GPU falls through to sysctl just as a failed run does.
std::optional<DetectedGpu> detect_gpu_uncached() {
  if (auto csv = run("nvidia-smi", "--query-gpu=memory.total,name", "--format=csv,noheader,nounits")) {
    if (auto gpu = parse_nvidia_csv(*csv)) return gpu;
  }
  auto mem = run("sysctl", "-n", "hw.memsize");
  if (!mem) return std::nullopt;
  auto bytes = parse_decimal(*mem);
  if (!bytes) return std::nullopt;
  double gb = *bytes / 1073741824.0;
  if (gb <= 0) return std::nullopt;
  // The share of unified memory counted as GPU memory grows with its size: before rounding, 16
  // gives 10.72, 32 gives 24 and 128 gives 102.4.
  double factor = gb <= 16 ? 0.67 : gb <= 64 ? 0.75 : 0.8;
  std::string name = run("sysctl", "-n", "machdep.cpu.brand_string").value_or("Apple Silicon");
  return DetectedGpu{name, "metal", round1(gb * factor), true};
}

// The lock is held for the whole detection, so the tools run once however many threads ask at the
// same time.
std::optional<DetectedGpu> detect_gpu() {
  std::lock_guard lk(GPU_MU);
  if (!GPU) GPU = detect_gpu_uncached();
  return *GPU;
}

HwInfo hw_info() {
  const double ram = static_cast<double>(memory_bytes()) / 1e9;
  HwInfo hw;
  hw.ram_gb = round1(ram);
  if (auto gpu = detect_gpu()) {
    // Unified memory was already scaled down during detection and is taken as it is, while a
    // dedicated card keeps a tenth back: 24 becomes 21.6.
    double usable = gpu->unified ? gpu->vram_gb : 0.9 * gpu->vram_gb;
    hw.usable_gb = round1(usable);
    hw.gpu_name = gpu->name;
    hw.vram_gb = round1(gpu->vram_gb);
    hw.backend = gpu->backend;
    hw.unified_memory = gpu->unified;
    return hw;
  }
  hw.usable_gb = round1(0.7 * ram);
  hw.backend = "cpu";
  // This calls osproc::run directly because run() drops the output of a failed tool, and that
  // output is what is wanted here. It is not cached, so each call that finds no GPU runs the tool
  // again.
  auto diag = osproc::run("nvidia-smi", {}, std::chrono::milliseconds(TOOL_LIMIT_MS.load()));
  if (diag && !diag->timed_out)
    hw.gpu_error = classify_nvidia_error(osproc::utf8_lossy(diag->out) + osproc::utf8_lossy(diag->err));
  return hw;
}

namespace detail {
void set_gpu(std::optional<DetectedGpu> gpu) {
  std::lock_guard lk(GPU_MU);
  // Passing none still fills the outer optional: readers then see "no GPU" without a detection.
  GPU = std::move(gpu);
}
void reset_gpu() {
  std::lock_guard lk(GPU_MU);
  GPU.reset();
}
void set_memory_bytes(std::optional<std::uint64_t> bytes) {
  std::lock_guard lk(MEM_MU);
  MEM_OVERRIDE = bytes;
}
void set_tool_limit(std::chrono::milliseconds limit) {
  TOOL_LIMIT_MS = limit.count();
}
}  // namespace detail

}  // namespace hwfit
