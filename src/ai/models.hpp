#pragma once
// Model discovery on the model hub (the recommended list and search), and the Ollama-compatible local server
// (availability and pulls).
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "src/ai/hwfit.hpp"
#include "src/ai/hwfit_probe.hpp"

namespace models {

struct Sibling {
  std::string rfilename;
};
inline constexpr auto tv_json_fields(std::type_identity<Sibling>) {
  return json::fields("Sibling", json::field("rfilename", &Sibling::rfilename, json::Default));
}

struct HfRaw {
  std::string id;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  std::vector<std::string> tags;
  std::vector<Sibling> siblings;
};
inline constexpr auto tv_json_fields(std::type_identity<HfRaw>) {
  return json::fields(
      "HfRaw", json::field("id", &HfRaw::id), json::field("downloads", &HfRaw::downloads, json::Default),
      json::field("likes", &HfRaw::likes, json::Default), json::field("tags", &HfRaw::tags, json::Default),
      json::field("siblings", &HfRaw::siblings, json::Default));
}

struct HfCandidate {
  std::string id;
  std::string label;
  std::string tag;
  double params_b = 0;
  std::vector<std::string> quants;
  bool operator==(const HfCandidate&) const = default;
};
TV_JSON_RECORD(HfCandidate, id, label, tag, params_b, quants)

struct HfModel {
  std::string id;
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  bool gguf = false;
};
TV_JSON_RECORD(HfModel, id, downloads, likes, gguf)

struct Recommended {
  hwfit::HwInfo hw;
  std::vector<hwfit::RecFit> models;
};
TV_JSON_RECORD(Recommended, hw, models)

// Hub owners whose repositories may be recommended: eleven organisations and three individual publishers (a
// build setting, TICKVANE_HUB_INDIVIDUAL_PUBLISHERS).
const std::vector<std::string>& trusted_publishers();

inline constexpr std::array<std::string_view, 14> EXCLUDED_MODEL_WORDS = {
    "embed", "rerank",   "guard", "vision",     "-vl",     "audio",       "whisper",
    "base",  "pretrain", "coder", "uncensored", "heretic", "abliterated", "obliter"};

inline constexpr std::size_t MAX_CANDIDATES = 14;
inline constexpr std::chrono::seconds REC_CACHE_TTL{10'800};
inline constexpr std::string_view USER_AGENT = "tickvane/0.1";

// The model hub's API base (endpoint HF_HUB).
std::string hub_base();

std::string clean_label(std::string_view id);
std::string humanize(std::uint64_t n);
std::vector<std::string> available_quants(const std::vector<Sibling>& siblings);
// Every byte but ASCII letters, digits, '-', '.', '_' and '~' as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The listing filtered to at most 14 candidates; "no usable GGUF instruct models from HF" when none is left.
tv::Result<std::vector<HfCandidate>> filter_candidates(const std::vector<HfRaw>& listing);
tv::Result<std::vector<HfCandidate>> fetch_hf();

std::optional<std::filesystem::path> rec_cache_file();
std::optional<std::vector<HfCandidate>> load_recommended();
void persist_recommended(const std::vector<HfCandidate>& candidates);

// Fits first by score (highest first), then the rest by size (smallest first); stable.
void sort_recommended(std::vector<hwfit::RecFit>& list);

Recommended recommended_models();
tv::Result<std::vector<HfModel>> search_models(std::string_view query);

// The origin (scheme://host) of the configured chat URL, or "http://localhost:11434".
std::string ollama_base();
std::string ollama_base_of(std::string_view chat_url);
bool ollama_available();
tv::Result<void> pull_model(std::string_view model);

// Binds recommended_models, search_models, ollama_available, pull_model.
void register_commands();

namespace detail {
// Monotonic clock of the memory cache (tests); empty restores the steady clock.
void set_clock(std::function<std::chrono::steady_clock::time_point()> now);
// Empties the memory cache (tests).
void reset_cache();
}  // namespace detail

}  // namespace models
