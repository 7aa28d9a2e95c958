// What the model hub holds for a model: the quantisation to run and its size, and where its blobs are cached.
#include "src/ai/runtime_hub.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/dirs/dirs.hpp"
#include "platform/http/http.hpp"
#include "src/ai/models.hpp"

namespace runtime {

namespace {

constexpr std::chrono::seconds TREE_TIMEOUT{8};  // a repository's file listing

namespace fs = std::filesystem;

// Folds ASCII letters only, whatever the locale, which is enough to compare quantisation names
// with file names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::pair<std::string, std::optional<std::uint64_t>> resolve_quant(std::string_view repo,
                                                                   std::string_view quant) {
  http::Request req;
  req.url = models::hub_base() + "/api/models/" + std::string(repo) + "/tree/main";
  req.user_agent = std::string(models::USER_AGENT);
  req.timeout = TREE_TIMEOUT;
  req.max_body_bytes = 16u << 20;  // a repository file tree
  // The answer for a failed request, a bad status, unreadable JSON or a listing without .gguf
  // files: the server can still be started with the asked name, and only the progress figure is
  // lost.
  const std::pair<std::string, std::optional<std::uint64_t>> as_asked{std::string(quant), std::nullopt};
  auto resp = http::send(req);
  if (!resp || !resp->ok()) return as_asked;
  auto v = json::parse(resp->body);
  if (!v || !v->is_array()) return as_asked;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const json::Value& e : v->items()) {
    auto path = e.get("path").string();
    if (!path) continue;
    std::string p = lower(*path);
    if (!p.ends_with(".gguf")) continue;
    // Stays 0 when the size is missing, negative or not a whole number.
    std::uint64_t size = 0;
    const json::Value& s = e.get("size");
    if (auto* u = std::get_if<std::uint64_t>(&s.raw()))
      size = *u;
    else if (auto i = s.int64(); i && *i >= 0)
      size = static_cast<std::uint64_t>(*i);
    files.emplace_back(std::move(p), size);
  }
  if (files.empty()) return as_asked;
  std::vector<std::string> candidates;
  if (!quant.empty()) candidates.emplace_back(quant);
  // The asked name stays first and is not repeated: q4_k_m gives q4_k_m, Q6_K, Q5_K_M, Q8_0,
  // Q3_K_M, Q2_K.
  for (std::string_view r : RESOLVE_ORDER) {
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const std::string& c) { return lower(c) == lower(r); }))
      candidates.emplace_back(r);
  }
  for (const std::string& c : candidates) {
    const std::string lc = lower(c);
    std::uint64_t sum = 0;
    // Matching by substring adds up the parts of a split model: two files of 4 and 3 GB with q6_k
    // in their paths give 7 GB. A candidate whose files all have size 0 is passed over.
    for (const auto& [p, size] : files)
      if (p.find(lc) != std::string::npos) sum += size;
    if (sum > 0) return {c, sum};
  }
  return {std::string(), files.size() == 1 ? files[0].second : 0};
}

// Builds the path without checking that it exists: "org/name" becomes models--org--name/blobs
// below the hub folder. An empty HF_HOME counts as unset.
std::optional<fs::path> repo_blobs_dir(std::string_view repo) {
  fs::path hub;
  const char* hf = std::getenv("HF_HOME");
  if (hf && *hf) {
    hub = fs::path(hf) / "hub";
  } else {
    auto home = dirs::home();
    if (!home) return std::nullopt;
    hub = *home / ".cache" / "huggingface" / "hub";
  }
  std::string name = "models--";
  for (char c : repo) {
    if (c == '/')
      name += "--";
    else
      name.push_back(c);
  }
  return hub / name / "blobs";
}

}  // namespace runtime
