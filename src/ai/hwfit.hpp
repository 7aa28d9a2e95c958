#pragma once
// Model fit: the memory a model needs at each quantisation level, which levels fit this machine (see
// hwfit_probe.hpp for what it has), and the recommendation score of one model-hub candidate.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"

namespace hwfit {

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

std::optional<double> params_from_id(std::string_view id);
std::vector<QuantFit> fit_for(double params_b);
ModelFit model_fit(std::string_view model);

// The use case of a lower-cased "id label" text.
std::string_view use_case_of(std::string_view text);

RecFit score(std::string id, std::string label, std::string tag, double params_b,
             const std::vector<std::string>& quants);

// Binds model_fit.
void register_commands();

}  // namespace hwfit
