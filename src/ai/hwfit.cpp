#include "src/ai/hwfit.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/sysinfo/sysinfo.hpp"
#include "src/core/lib.hpp"

namespace hwfit {
namespace {

// A tool that hangs must not hold the window: its run is cut off like a failed one.
std::atomic<long long> TOOL_LIMIT_MS{5000};

std::mutex MEM_MU;
std::optional<std::uint64_t> MEM_OVERRIDE;

// The once-per-process GPU cell; callers arriving during the detection wait for it.
std::mutex GPU_MU;
std::optional<std::optional<DetectedGpu>> GPU;

std::uint64_t memory_bytes() {
  {
    std::lock_guard lk(MEM_MU);
    if (MEM_OVERRIDE) return *MEM_OVERRIDE;
  }
  return osproc::total_memory_bytes().value_or(0);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<double> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string t(s);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  // strtod also takes hex, "inf" and "nan"; only plain decimals count.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  return v;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

struct UseCaseRow {
  std::string_view needle;
  std::string_view use_case;
};
constexpr std::array<UseCaseRow, 9> USE_CASES = {{{"code", "coding"},
                                                  {"coder", "coding"},
                                                  {"-r1", "reasoning"},
                                                  {"reason", "reasoning"},
                                                  {"qwq", "reasoning"},
                                                  {"thinking", "reasoning"},
                                                  {"instruct", "chat"},
                                                  {"chat", "chat"},
                                                  {"-it", "chat"}}};

struct Weights {
  double context, memory, speed, quality;
};

Weights weights_of(std::string_view use_case) {
  if (use_case == "chat") return {0.1, 0.15, 0.35, 0.4};
  if (use_case == "coding") return {0.15, 0.15, 0.2, 0.5};
  if (use_case == "reasoning") return {0.15, 0.15, 0.15, 0.55};
  return {0.1, 0.15, 0.3, 0.45};
}

double quality_base(double p) {
  if (p < 1) return 30;
  if (p < 3) return 45;
  if (p < 7) return 60;
  if (p < 10) return 75;
  if (p < 20) return 82;
  if (p < 40) return 89;
  return 95;
}

}  // namespace

const std::array<Bandwidth, 85> GPU_BANDWIDTH = {{
    {"5090", 1792},    {"5080", 960},       {"5070 ti", 896},    {"5070", 672},       {"5060 ti", 448},
    {"5060", 256},     {"4090", 1008},      {"4080 super", 736}, {"4080", 717},       {"4070 ti super", 672},
    {"4070 ti", 504},  {"4070 super", 504}, {"4070", 504},       {"4060 ti", 288},    {"4060", 272},
    {"3090 ti", 1008}, {"3090", 936},       {"3080 ti", 912},    {"3080", 760},       {"3070 ti", 608},
    {"3070", 448},     {"3060 ti", 448},    {"3060", 360},       {"2080 ti", 616},    {"2080 super", 496},
    {"2080", 448},     {"2070 super", 448}, {"2070", 448},       {"2060 super", 448}, {"2060", 336},
    {"1080 ti", 484},  {"1080", 320},       {"1070 ti", 256},    {"1070", 256},       {"1060", 192},
    {"1660 ti", 288},  {"1660 super", 336}, {"1660", 192},       {"1650 super", 192}, {"1650", 128},
    {"h200", 4800},    {"h100 sxm", 3350},  {"h100", 2039},      {"a100 sxm", 2039},  {"a100", 1555},
    {"l40s", 864},     {"l40", 864},        {"l4", 300},         {"a10g", 600},       {"a10", 600},
    {"t4", 320},       {"v100 sxm", 900},   {"v100", 897},       {"a6000", 768},      {"a5000", 768},
    {"a4000", 448},    {"7900 xtx", 960},   {"7900 xt", 800},    {"7800 xt", 624},    {"7700 xt", 432},
    {"7600", 288},     {"6950 xt", 576},    {"6900 xt", 512},    {"6800 xt", 512},    {"6800", 512},
    {"6700 xt", 384},  {"6600 xt", 256},    {"6600", 224},       {"9070 xt", 624},    {"9070", 488},
    {"m1 ultra", 800}, {"m1 max", 400},     {"m1 pro", 200},     {"m1", 68},          {"m2 ultra", 800},
    {"m2 max", 400},   {"m2 pro", 200},     {"m2", 100},         {"m3 ultra", 800},   {"m3 max", 300},
    {"m3 pro", 150},   {"m3", 100},         {"m4 max", 410},     {"m4 pro", 273},     {"m4", 120},
}};

double round1(double x) {
  return std::round(x * 10) / 10;
}

double estimate_gb(const QuantLevel& q, double p, double ctx) {
  return p * q.gb_per_b + ctx * 0.000008 * p + 0.5;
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
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    i = std::min(first.size(), i + len);
    ++chars;
  }
  std::string out(first.substr(0, i));
  if (out.empty()) return std::string("NVIDIA driver error");
  return out;
}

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
  double factor = gb <= 16 ? 0.67 : gb <= 64 ? 0.75 : 0.8;
  std::string name = run("sysctl", "-n", "machdep.cpu.brand_string").value_or("Apple Silicon");
  return DetectedGpu{name, "metal", round1(gb * factor), true};
}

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
  auto diag = osproc::run("nvidia-smi", {}, std::chrono::milliseconds(TOOL_LIMIT_MS.load()));
  if (diag && !diag->timed_out)
    hw.gpu_error = classify_nvidia_error(osproc::utf8_lossy(diag->out) + osproc::utf8_lossy(diag->err));
  return hw;
}

std::optional<double> params_from_id(std::string_view id) {
  const std::string s = lower(id);
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < n) {
    if (!digit(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && (digit(s[j]) || s[j] == '.')) ++j;
    if (j == n) return std::nullopt;
    if (s[j] != 'b') {
      i = j;
      continue;
    }
    if (j + 1 < n) {
      char after = s[j + 1];
      if (after != ' ' && after != '-' && after != '.' && after != '_') {
        i = j;
        continue;
      }
    }
    std::string_view run_text(s.data() + i, j - i);
    if (std::count(run_text.begin(), run_text.end(), '.') <= 1) {
      if (auto v = parse_decimal(run_text); v && *v >= 0.1 && *v <= 2000) return *v;
    }
    i = j;
  }
  return std::nullopt;
}

std::vector<QuantFit> fit_for(double p) {
  const double usable = hw_info().usable_gb;
  std::vector<QuantFit> out;
  for (const QuantLevel& q : QUANT_LEVELS) {
    double est = estimate_gb(q, p, 4096);
    out.push_back({std::string(q.name), std::string(q.label), round1(est), usable >= est, false});
  }
  bool marked = false;
  for (std::size_t row : {2, 3, 4}) {
    if (out[row].fits) {
      out[row].recommended = true;
      marked = true;
      break;
    }
  }
  if (!marked) out[4].recommended = true;
  return out;
}

ModelFit model_fit(std::string_view model) {
  HwInfo hw = hw_info();
  auto p = params_from_id(model);
  ModelFit mf;
  mf.params_b = p;
  mf.ram_gb = hw.ram_gb;
  mf.usable_gb = hw.usable_gb;
  mf.gpu_name = hw.gpu_name;
  mf.vram_gb = hw.vram_gb;
  mf.backend = hw.backend;
  if (p) mf.quants = fit_for(*p);
  return mf;
}

std::string_view use_case_of(std::string_view text) {
  for (const UseCaseRow& r : USE_CASES)
    if (text.find(r.needle) != std::string_view::npos) return r.use_case;
  return "general";
}

RecFit score(std::string id, std::string label, std::string tag, double p,
             const std::vector<std::string>& quants) {
  const std::string text = lower(id) + " " + lower(label);
  const std::string use_case(use_case_of(text));
  const std::uint32_t needed = (use_case == "coding" || use_case == "reasoning") ? 8192 : 4096;
  const auto gpu = detect_gpu();
  const double gpu_mem = !gpu ? 0 : gpu->unified ? gpu->vram_gb : 0.9 * gpu->vram_gb;
  const double sys_mem = 0.7 * static_cast<double>(memory_bytes()) / 1e9;

  std::vector<const QuantLevel*> admitted;
  for (std::size_t row : {2, 3, 4}) {
    const QuantLevel& q = QUANT_LEVELS[row];
    bool ok = quants.empty() || std::any_of(quants.begin(), quants.end(),
                                            [&](const std::string& s) { return lower(s) == lower(q.name); });
    if (ok) admitted.push_back(&q);
  }

  enum class Place { gpu, offload, system };
  const QuantLevel* chosen = nullptr;
  std::uint32_t ctx = needed;
  Place place = Place::system;
  for (const QuantLevel* q : admitted) {
    std::uint32_t c = needed;
    bool placed = false;
    if (gpu_mem > 0) {
      if (estimate_gb(*q, p, c) <= gpu_mem) {
        place = Place::gpu;
        placed = true;
      } else {
        for (;;) {
          if (estimate_gb(*q, p, c) <= sys_mem) {
            place = Place::offload;
            placed = true;
            break;
          }
          if (c < 1025) break;
          c /= 2;
          if (estimate_gb(*q, p, c) <= gpu_mem) {
            place = Place::gpu;
            placed = true;
            break;
          }
        }
      }
    } else {
      for (;;) {
        if (estimate_gb(*q, p, c) <= sys_mem) {
          place = Place::system;
          placed = true;
          break;
        }
        if (c < 1025) break;
        c /= 2;
      }
    }
    if (placed) {
      chosen = q;
      ctx = c;
      break;
    }
  }

  RecFit r;
  r.id = std::move(id);
  r.label = std::move(label);
  r.tag = std::move(tag);
  r.params_b = p;
  r.use_case = use_case;
  if (!chosen) {
    const QuantLevel* q = admitted.empty() ? &QUANT_LEVELS[4] : admitted.front();
    r.quant = std::string(q->name);
    r.est_gb = round1(estimate_gb(*q, p, needed));
    r.fits = false;
    r.fit_level = "too_tight";
    r.speed_tps = 0;
    r.context = needed;
    r.score = 0;
    return r;
  }
  const QuantLevel& q = *chosen;
  const double est = estimate_gb(q, p, ctx);
  const double factor = place == Place::offload ? 0.5 : 1.0;

  double speed = 0;
  if (p > 0) {
    std::optional<double> bw;
    if (gpu && !gpu->name.empty()) {
      const std::string name = lower(gpu->name);
      std::size_t best_len = 0;
      for (const Bandwidth& b : GPU_BANDWIDTH) {
        if (b.fragment.size() > best_len && name.find(b.fragment) != std::string::npos) {
          best_len = b.fragment.size();
          bw = b.gb_s;
        }
      }
    }
    if (bw && gpu_mem > 0) {
      double denom = q.bytes_per_param * p;
      speed = denom <= 0 ? 0 : factor * *bw / denom * 0.55;
    } else {
      const std::string backend = gpu ? gpu->backend : "";
      double base = backend == "cuda" ? 220 : backend == "metal" ? 150 : backend == "vulkan" ? 180 : 70;
      speed = q.speed_mult * base / p;
    }
  }

  double capacity = 0;
  std::string level;
  if (place == Place::gpu) {
    capacity = gpu_mem;
    level = gpu_mem >= 1.5 * est ? "perfect" : gpu_mem >= 1.2 * est ? "good" : "marginal";
  } else if (place == Place::offload) {
    capacity = sys_mem;
    level = sys_mem >= 1.2 * est ? "good" : "marginal";
  } else {
    capacity = sys_mem;
    level = "marginal";
  }

  const double ctx_score = ctx >= needed ? 100 : ctx >= needed / 2.0 ? 70 : 30;
  double mem_score = 0;
  if (!(est > capacity || capacity <= 0)) {
    double ratio = est / capacity;
    mem_score = ratio <= 0.5 ? 60 + 80 * ratio : ratio <= 0.8 ? 100 : ratio <= 0.9 ? 70 : 50;
  }
  const double target = use_case == "reasoning" ? 25 : 40;
  const double speed_score = std::clamp(speed / target * 100, 0.0, 100.0);
  double quality = quality_base(p);
  if (text.find("qwen") != std::string::npos) quality += 2;
  if (text.find("deepseek") != std::string::npos) quality += 3;
  if (text.find("llama") != std::string::npos) quality += 2;
  if (text.find("mistral") != std::string::npos || text.find("mixtral") != std::string::npos) quality += 1;
  if (text.find("gemma") != std::string::npos) quality += 1;
  quality = std::clamp(quality + q.quality_adj, 0.0, 100.0);
  const Weights w = weights_of(use_case);

  r.quant = std::string(q.name);
  r.est_gb = round1(est);
  r.fits = true;
  r.fit_level = level;
  r.speed_tps = round1(speed);
  r.context = ctx;
  r.score = round1(w.context * ctx_score + 0.15 * mem_score + w.speed * speed_score + w.quality * quality);
  return r;
}

void register_commands() {
  lib::bind("model_fit", [](std::string model) { return model_fit(model); });
}

namespace detail {
void set_gpu(std::optional<DetectedGpu> gpu) {
  std::lock_guard lk(GPU_MU);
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
