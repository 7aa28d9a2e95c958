// Fitting models to this machine: the memory a model needs at each quantisation level, which levels fit, and
// the recommendation score of one model-hub candidate.
#include "src/ai/hwfit.hpp"

#include <algorithm>
#include <cmath>

#include "src/ai/hwfit_probe.hpp"
#include "src/ai/hwfit_text.hpp"
#include "src/core/lib.hpp"

namespace hwfit {
namespace {

using text::lower;
using text::parse_decimal;

struct UseCaseRow {
  std::string_view needle;
  std::string_view use_case;
};
// Searched from the top as plain substrings, and the first hit wins, so row order sets priority: a
// text with both "code" and "instruct" is coding, and one with "-r1" and "chat" is reasoning.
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

// Each row adds up to 1, which keeps the weighted score within 0 to 100. Keep that sum when
// changing a weight.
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

// Fragments are lower case because score looks for them in a lower-cased GPU name. It takes the
// longest match, so "4070 ti super" wins over "4070 ti" and "4070" wherever the rows stand.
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

// Weights, a context share that grows with both tokens and model size, and a fixed 0.5 GB. For 7
// billion at Q4_K_M with 4096 tokens: 4.06 + 0.23 + 0.5, about 4.79 GB.
double estimate_gb(const QuantLevel& q, double p, double ctx) {
  return p * q.gb_per_b + ctx * 0.000008 * p + 0.5;
}

// Finds the first number directly followed by "b" that ends a word. In "llama-3.1-8b-instruct" the
// run "3.1" is passed over for lack of a "b" and 8 is returned; "8x7b" gives 7; "8bit" gives
// nothing.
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
    // A run that reaches the end has no "b" after it, and no later run can exist.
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
    // The scan accepts dots freely, so "1.2.3b" is turned down here. A size outside 0.1 to 2000 is
    // skipped as well, and the search goes on behind it.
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
    // The fit test uses the unrounded estimate, so a displayed size equal to the usable memory may
    // still be marked as not fitting.
    double est = estimate_gb(q, p, 4096);
    out.push_back({std::string(q.name), std::string(q.label), round1(est), usable >= est, false});
  }
  bool marked = false;
  // Indexes into QUANT_LEVELS for Q6_K, Q5_K_M and Q4_K_M, best quality first. Reordering that
  // table means changing these rows, here and in score.
  for (std::size_t row : {2, 3, 4}) {
    if (out[row].fits) {
      out[row].recommended = true;
      marked = true;
      break;
    }
  }
  // When none of the three fits, Q4_K_M is still marked, so exactly one row is recommended even if
  // its fits flag is false.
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
  // Without a size in the name, quants stays empty and just the hardware fields are filled.
  if (p) mf.quants = fit_for(*p);
  return mf;
}

std::string_view use_case_of(std::string_view text) {
  for (const UseCaseRow& r : USE_CASES)
    if (text.find(r.needle) != std::string_view::npos) return r.use_case;
  return "general";
}

// Works in three stages: pick a level, context and memory place that fit, estimate speed for that
// choice, then blend four partial scores of 0 to 100 by use case.
RecFit score(std::string id, std::string label, std::string tag, double p,
             const std::vector<std::string>& quants) {
  // Built before id and label are moved into the result; the family bonuses near the end still
  // need it.
  const std::string text = lower(id) + " " + lower(label);
  const std::string use_case(use_case_of(text));
  const std::uint32_t needed = (use_case == "coding" || use_case == "reasoning") ? 8192 : 4096;
  const auto gpu = detect_gpu();
  // Memory budgets in GB. A unified GPU counts in full, a separate one at 90 percent (24 gives
  // 21.6), and system memory at 70 percent.
  const double gpu_mem = !gpu ? 0 : gpu->unified ? gpu->vram_gb : 0.9 * gpu->vram_gb;
  const double sys_mem = 0.7 * static_cast<double>(memory_bytes()) / 1e9;

  std::vector<const QuantLevel*> admitted;
  for (std::size_t row : {2, 3, 4}) {
    const QuantLevel& q = QUANT_LEVELS[row];
    // An empty list admits all three levels. Names outside these three have no effect.
    bool ok = quants.empty() || std::any_of(quants.begin(), quants.end(),
                                            [&](const std::string& s) { return lower(s) == lower(q.name); });
    if (ok) admitted.push_back(&q);
  }

  enum class Place { gpu, offload, system };
  const QuantLevel* chosen = nullptr;
  std::uint32_t ctx = needed;
  Place place = Place::system;
  // Levels run from best to smallest, and each is tried down to its shortest context before the
  // next, so a shorter context is preferred to a lower level.
  for (const QuantLevel* q : admitted) {
    std::uint32_t c = needed;
    bool placed = false;
    if (gpu_mem > 0) {
      if (estimate_gb(*q, p, c) <= gpu_mem) {
        place = Place::gpu;
        placed = true;
      } else {
        // At each size system memory is tried before the context is halved and the GPU tried
        // again. A need of 8192 therefore steps through 4096, 2048 and 1024, where the halving
        // stops.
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
    // Nothing fits, so the best admitted level is reported at full context to show how much memory
    // would be needed; Q4_K_M stands in when no level was admitted.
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
  // Guards the divisions by p; otherwise speed stays 0.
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
      // Bandwidth over model size, times 0.55. At 1008 GB/s, 8 billion parameters in Q4_K_M give
      // 1008 / 4 * 0.55 = 138.6 tokens per second, or 69.3 when offloaded.
      speed = denom <= 0 ? 0 : factor * *bw / denom * 0.55;
    } else {
      const std::string backend = gpu ? gpu->backend : "";
      // Used when the GPU is absent or its name matches no row. A "cuda" backend with 8 billion in
      // Q4_K_M gives 1.15 * 220 / 8, about 31.6.
      double base = backend == "cuda" ? 220 : backend == "metal" ? 150 : backend == "vulkan" ? 180 : 70;
      speed = q.speed_mult * base / p;
    }
  }

  double capacity = 0;
  std::string level;
  if (place == Place::gpu) {
    capacity = gpu_mem;
    // Headroom decides the level: an estimate of 10 GB needs 15 GB for "perfect" and 12 GB for
    // "good". Offload tops out at "good", system memory at "marginal".
    level = gpu_mem >= 1.5 * est ? "perfect" : gpu_mem >= 1.2 * est ? "good" : "marginal";
  } else if (place == Place::offload) {
    capacity = sys_mem;
    level = sys_mem >= 1.2 * est ? "good" : "marginal";
  } else {
    capacity = sys_mem;
    level = "marginal";
  }

  // With 8192 needed, a context of 4096 earns 70 and 2048 earns 30.
  const double ctx_score = ctx >= needed ? 100 : ctx >= needed / 2.0 ? 70 : 30;
  double mem_score = 0;
  if (!(est > capacity || capacity <= 0)) {
    double ratio = est / capacity;
    // Rewards using memory well without filling it: a quarter used gives 80, half to 80 percent
    // gives 100, and beyond that it drops to 70, then 50.
    mem_score = ratio <= 0.5 ? 60 + 80 * ratio : ratio <= 0.8 ? 100 : ratio <= 0.9 ? 70 : 50;
  }
  const double target = use_case == "reasoning" ? 25 : 40;
  // Reaching the target earns full marks, and more speed adds nothing; 20 tokens per second
  // against a target of 40 gives 50.
  const double speed_score = std::clamp(speed / target * 100, 0.0, 100.0);
  double quality = quality_base(p);
  // Bonuses add up when several names occur. An 8 billion "deepseek" and "llama" mix at Q4_K_M
  // gets 75 + 3 + 2 - 5 = 75.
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

}  // namespace hwfit
