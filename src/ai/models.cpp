/*
 * Recommendations come from a hub listing that is filtered, scored against the detected hardware
 * and sorted. The candidates are taken from the memory cache while it is fresh, then from the hub,
 * then from the file saved by an earlier successful fetch. Scoring runs on each call, so cached
 * candidates are still measured against the hardware reported now. Search uses the same hub access
 * but skips the filter and the caches. The Ollama calls talk to the server named by the configured
 * chat URL. Separate mutexes guard the clock, the memory cache and the file, and none is held
 * during a network request.
 */
#include "src/ai/models.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/dirs/dirs.hpp"
#include "platform/endpoints/endpoints.hpp"
#include "platform/http/http.hpp"
#include "platform/task/task.hpp"
#include "platform/url/url.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"

#ifndef TICKVANE_HUB_BASE
#define TICKVANE_HUB_BASE "https://huggingface.co"
#endif
#ifndef TICKVANE_HUB_INDIVIDUAL_PUBLISHERS
#define TICKVANE_HUB_INDIVIDUAL_PUBLISHERS ""
#endif

namespace models {
namespace {

// Time limits of a hub listing or search, of the local server's tag list, and of a model pull (its answer
// streams the whole download).
constexpr std::chrono::seconds HUB_LIST_TIMEOUT{12};
constexpr std::chrono::seconds OLLAMA_PROBE_TIMEOUT{3};
constexpr std::chrono::seconds PULL_TIMEOUT{1800};

using Clock = std::chrono::steady_clock;

std::mutex CLOCK_MU;
std::function<Clock::time_point()> NOW;

// A replacement clock is called with CLOCK_MU held, so it must not call set_clock itself, which
// would deadlock.
Clock::time_point now() {
  std::lock_guard lk(CLOCK_MU);
  return NOW ? NOW() : Clock::now();
}

// Holds the candidates before scoring, together with the time they were stored, from which their
// age is measured.
struct CacheEntry {
  Clock::time_point at;
  std::vector<HfCandidate> candidates;
};
std::mutex REC_CACHE_MU;
std::optional<CacheEntry> REC_CACHE;

// One writer of "recommended.json" at a time, so the file always holds the list of the last rename.
std::mutex PERSIST_MU;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool has_tag(const std::vector<std::string>& tags, std::string_view t) {
  return std::find(tags.begin(), tags.end(), t) != tags.end();
}

// Returns a response only when its status is ok, so callers can go straight to parsing the body.
tv::Result<http::Response> hub_get(const std::string& path_and_query, std::chrono::seconds timeout) {
  http::Request req;
  req.url = hub_base() + path_and_query;
  req.user_agent = std::string(USER_AGENT);
  req.timeout = timeout;
  req.max_body_bytes = 16u << 20;  // a hub listing or file tree
  auto resp = http::send(req);
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok()) {
    if (auto st = resp->error_for_status(); !st) return std::unexpected(st.error());
    // Reached when the status is not ok and yet error_for_status reports no error; without this
    // line such a response would pass as a listing. User information is redacted because the URL
    // ends up in the message.
    return tv::fail("HTTP status {} for url ({})", resp->status, url::redact_userinfo(req.full_url()));
  }
  return resp;
}

std::string_view trim_ws(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The list is built once, on first use. Entries must be in lower case because filter_candidates
// compares them with a lower-cased owner; the built-in names are written that way and the extra
// ones are converted. An extra value of " Foo, ,Bar" adds "foo" and "bar", as blank names are
// dropped.
const std::vector<std::string>& trusted_publishers() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> v = {"qwen",         "google",         "unsloth",           "ggml-org",
                                  "microsoft",    "mistralai",      "meta-llama",        "deepseek-ai",
                                  "nousresearch", "hugging-quants", "lmstudio-community"};
    std::string_view extra = TICKVANE_HUB_INDIVIDUAL_PUBLISHERS;
    while (!extra.empty()) {
      auto comma = extra.find(',');
      std::string_view name = trim_ws(extra.substr(0, comma));
      if (!name.empty()) v.push_back(lower(name));
      if (comma == std::string_view::npos) break;
      extra.remove_prefix(comma + 1);
    }
    return v;
  }();
  return list;
}

std::string hub_base() {
  return endpoints::base("HF_HUB", TICKVANE_HUB_BASE);
}

// "Qwen/Qwen2.5-7B-Instruct-GGUF" becomes "Qwen2.5 7B Instruct": the owner and the suffix go, and
// the remaining hyphens turn into spaces.
std::string clean_label(std::string_view id) {
  auto slash = id.rfind('/');
  std::string_view name = slash == std::string_view::npos ? id : id.substr(slash + 1);
  if (ends_with(name, "-GGUF") || ends_with(name, "-gguf")) name.remove_suffix(5);
  std::string out(name);
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

// 999 stays "999", 12345 gives "12K" and 1234567 gives "1.2M".
std::string humanize(std::uint64_t n) {
  if (n <= 999) return std::to_string(n);
  if (n <= 999'999) return fmt::format("{:.0f}K", static_cast<double>(n) / 1000.0);
  return fmt::format("{:.1f}M", static_cast<double>(n) / 1'000'000.0);
}

// The result follows the fixed order below, from q8_0 down to q2_k, and not the order of the
// files. Each name appears at most once, even when a model is split over several files. Matching
// is on lower-cased names, so "model-Q4_K_M.gguf" counts as q4_k_m.
std::vector<std::string> available_quants(const std::vector<Sibling>& siblings) {
  std::vector<std::string> files;
  for (const Sibling& s : siblings) {
    std::string f = lower(s.rfilename);
    if (ends_with(f, ".gguf")) files.push_back(std::move(f));
  }
  std::vector<std::string> out;
  for (std::string_view q : {"q8_0", "q6_k", "q5_k_m", "q4_k_m", "q3_k_m", "q2_k"}) {
    if (std::any_of(files.begin(), files.end(),
                    [&](const std::string& f) { return f.find(q) != std::string::npos; }))
      out.emplace_back(q);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  return url::encode_component(text);
}

// Keeps the listing's order and stops at MAX_CANDIDATES, so entries that come earlier win, both
// for a place in the result and between duplicates.
tv::Result<std::vector<HfCandidate>> filter_candidates(const std::vector<HfRaw>& listing) {
  const auto& trusted = trusted_publishers();
  std::vector<std::string> keys;
  std::vector<HfCandidate> out;
  for (const HfRaw& m : listing) {
    if (out.size() >= MAX_CANDIDATES) break;
    if (!has_tag(m.tags, "gguf")) continue;
    const std::string id = lower(m.id);
    // An id without a slash is taken whole as the owner, since substr then runs to the end.
    const std::string owner = id.substr(0, id.find('/'));
    if (std::find(trusted.begin(), trusted.end(), owner) == trusted.end()) continue;
    if (std::any_of(EXCLUDED_MODEL_WORDS.begin(), EXCLUDED_MODEL_WORDS.end(),
                    [&](std::string_view w) { return id.find(w) != std::string::npos; }))
      continue;
    if (m.downloads < 1000) continue;
    // A model whose size cannot be read from its id is dropped, as is one above 120.
    auto p = hwfit::params_from_id(m.id);
    if (!p || *p > 120) continue;
    auto quants = available_quants(m.siblings);
    if (quants.empty()) continue;
    // Duplicates are recognised by the name without its owner and without "-gguf":
    // "unsloth/Llama-3-8B-GGUF" and "lmstudio-community/Llama-3-8B-GGUF" both give "llama-3-8b",
    // and the second is dropped. The key is recorded only after the other tests, so a rejected
    // repository does not block a usable one of the same name.
    auto slash = id.rfind('/');
    std::string key = slash == std::string::npos ? id : id.substr(slash + 1);
    for (auto pos = key.find("-gguf"); pos != std::string::npos; pos = key.find("-gguf")) key.erase(pos, 5);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
    out.push_back({m.id, clean_label(m.id), "\xE2\x86\x93" + humanize(m.downloads), *p, std::move(quants)});
  }
  // An empty result is an error so that recommended_models falls back to the saved list and does
  // not overwrite it, or the memory cache, with nothing.
  if (out.empty()) return tv::fail("no usable GGUF instruct models from HF");
  return out;
}

// The query asks for siblings, downloads and tags to be expanded because filter_candidates reads
// all three. Sorting by downloads matters too, since the filter favours earlier entries.
tv::Result<std::vector<HfCandidate>> fetch_hf() {
  auto resp = hub_get(
      "/api/models?filter=gguf,text-generation&sort=downloads&direction=-1&limit=100&expand[]=siblings"
      "&expand[]=downloads&expand[]=tags",
      HUB_LIST_TIMEOUT);
  if (!resp) return std::unexpected(resp.error());
  auto listing = resp->json<std::vector<HfRaw>>();
  if (!listing) return std::unexpected(listing.error());
  return filter_candidates(*listing);
}

std::optional<std::filesystem::path> rec_cache_file() {
  auto app = dirs::app_cache();
  if (!app) return std::nullopt;
  return app->parent_path() / "tickvane" / "recommended.json";
}

// A missing, unreadable or malformed file gives none, which the caller treats as having no saved
// list.
std::optional<std::vector<HfCandidate>> load_recommended() {
  auto file = rec_cache_file();
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto list = json::read<std::vector<HfCandidate>>(text);
  if (!list) return std::nullopt;
  return *list;
}

// Saving is best effort: on a failure before the rename the function gives up without reporting
// it, and the previous file stays in place.
void persist_recommended(const std::vector<HfCandidate>& candidates) {
  auto file = rec_cache_file();
  if (!file) return;
  std::error_code ec;
  // The error code is ignored here because a directory that could not be made shows up as a
  // mkstemp failure below.
  std::filesystem::create_directories(file->parent_path(), ec);
  const std::string text = json::write(candidates);
  std::lock_guard lk(PERSIST_MU);
  // A temporary name of this write's own, then one rename: readers see the old list or the new one.
  std::string tmpl = file->string() + ".tmp.XXXXXX";
  // mkstemp replaces the X characters in tmpl itself, so the later rename and unlink use the real
  // name. The file lies in the target's own directory, which keeps the rename within one file
  // system.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return;
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    // write may take only part of the data or be interrupted by a signal, so the loop advances by
    // what was written and retries on EINTR.
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // The data is flushed before the rename; otherwise a crash could leave the new name on
  // incomplete contents.
  if (ok && ::fsync(fd) != 0) ok = false;
  ::fchmod(fd, 0644);
  ::close(fd);
  if (!ok || std::rename(tmpl.c_str(), file->c_str()) != 0) ::unlink(tmpl.c_str());
}

// Fitting models come first, best score first; the others follow, smallest first, as the nearest
// to fitting. Scores 70 and 90 that fit and sizes 70 and 30 that do not give 90, 70, then 30, 70.
// Ties keep the order of the candidates.
void sort_recommended(std::vector<hwfit::RecFit>& list) {
  std::stable_sort(list.begin(), list.end(), [](const hwfit::RecFit& a, const hwfit::RecFit& b) {
    if (a.fits != b.fits) return a.fits;
    if (a.fits) return a.score > b.score;
    return a.params_b < b.params_b;
  });
}

Recommended recommended_models() {
  // The hardware probe may start outside tools: run it on the pool and wait.
  hwfit::HwInfo hw;
  try {
    // The promise is shared so that it lives until the task is done with it, whichever side
    // finishes first.
    auto promise = std::make_shared<std::promise<hwfit::HwInfo>>();
    auto fut = promise->get_future();
    task::spawn([promise] {
      try {
        promise->set_value(hwfit::hw_info());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    hw = fut.get();
  } catch (...) {
    // If the task cannot be started or the probe throws, the probe runs once more on this thread,
    // and an exception from this second attempt reaches the caller.
    hw = hwfit::hw_info();
  }

  std::optional<std::vector<HfCandidate>> candidates;
  {
    std::lock_guard lk(REC_CACHE_MU);
    // The list is copied under the lock and the fetch happens outside it. Callers that find the
    // cache stale together may therefore each fetch, and the last to store its result wins.
    if (REC_CACHE && now() - REC_CACHE->at < REC_CACHE_TTL) candidates = REC_CACHE->candidates;
  }
  if (!candidates) {
    auto fetched = fetch_hf();
    if (fetched) {
      {
        std::lock_guard lk(REC_CACHE_MU);
        REC_CACHE = CacheEntry{now(), *fetched};
      }
      persist_recommended(*fetched);
      candidates = std::move(*fetched);
    } else if (auto disk = load_recommended(); disk && !disk->empty()) {
      // The saved list is not put into REC_CACHE, so the next call tries the hub again instead of
      // keeping old data for the whole cache time.
      candidates = std::move(*disk);
    }
  }

  // With no candidates from any source the hardware is still returned, with an empty model list.
  Recommended out;
  out.hw = std::move(hw);
  if (candidates) {
    for (const HfCandidate& c : *candidates)
      out.models.push_back(hwfit::score(c.id, c.label, c.tag, c.params_b, c.quants));
  }
  sort_recommended(out.models);
  return out;
}

tv::Result<std::vector<HfModel>> search_models(std::string_view query) {
  // A blank query returns an empty list without contacting the hub.
  if (trim_ws(query).empty()) return std::vector<HfModel>{};
  auto resp = hub_get("/api/models?search=" + percent_encode(query) +
                          "&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=25",
                      HUB_LIST_TIMEOUT);
  if (!resp) return std::unexpected(resp.error());
  auto listing = resp->json<std::vector<HfRaw>>();
  if (!listing) return std::unexpected(listing.error());
  std::vector<HfModel> out;
  for (const HfRaw& m : *listing) out.push_back({m.id, m.downloads, m.likes, has_tag(m.tags, "gguf")});
  // Models with the gguf tag come first, then higher download counts. Nothing is filtered out
  // here, so publishers outside the trusted list appear too.
  std::stable_sort(out.begin(), out.end(), [](const HfModel& a, const HfModel& b) {
    if (a.gguf != b.gguf) return a.gguf;
    return a.downloads > b.downloads;
  });
  return out;
}

// Keeps the scheme, host and port and drops the path: "http" followed by
// "host:8080/v1/chat/completions" gives "http" and "host:8080". Text without a scheme separator
// gives the local default.
std::string ollama_base_of(std::string_view chat_url) {
  auto sep = chat_url.find("://");
  if (sep == std::string_view::npos) return "http://localhost:11434";
  std::string_view scheme = chat_url.substr(0, sep);
  std::string_view rest = chat_url.substr(sep + 3);
  if (auto again = rest.find("://"); again != std::string_view::npos) rest = rest.substr(0, again);
  std::string_view host = rest.substr(0, rest.find('/'));
  return std::string(scheme) + "://" + std::string(host);
}

std::string ollama_base() {
  return ollama_base_of(config::llm_url());
}

// Only the status decides; the tag list itself is not read, so a server with no models installed
// still counts as available.
bool ollama_available() {
  http::Request req;
  req.url = ollama_base() + "/api/tags";
  req.timeout = OLLAMA_PROBE_TIMEOUT;
  req.max_body_bytes = 4u << 20;
  auto resp = http::send(req);
  return resp && resp->ok();
}

// Blocks until the server has finished the pull or PULL_TIMEOUT, half an hour, runs out.
tv::Result<void> pull_model(std::string_view model) {
  http::Request req;
  req.method = "POST";
  req.url = ollama_base() + "/api/pull";
  req.timeout = PULL_TIMEOUT;
  req.max_body_bytes = 64u << 20;  // a progress line per step of a long pull
  json::Writer w;
  w.begin_object();
  w.key("model");
  w.string(model);
  w.key("stream");
  // The reply is parsed below as one JSON value, so progress must not be streamed.
  w.boolean(false);
  w.end_object();
  req.json_body(w.take());
  auto resp = http::send(req);
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok()) {
    if (auto st = resp->error_for_status(); !st) return st;
    return tv::fail("HTTP status {} for url ({})", resp->status, url::redact_userinfo(req.full_url()));
  }
  auto v = resp->json_value();
  if (!v) return std::unexpected(v.error());
  // A pull can fail under a successful status, in which case the body carries an "error" string.
  if (auto err = v->get("error").string()) return tv::fail("Ollama pull failed: {}", *err);
  return {};
}

void register_commands() {
  lib::bind("recommended_models", [] { return recommended_models(); });
  lib::bind("search_models", [](std::string query) { return search_models(query); });
  lib::bind("ollama_available", [] { return ollama_available(); });
  lib::bind("pull_model", [](std::string model) { return pull_model(model); });
}

namespace detail {
// An empty function brings back the steady clock.
void set_clock(std::function<Clock::time_point()> n) {
  std::lock_guard lk(CLOCK_MU);
  NOW = std::move(n);
}
// Clears only the list in memory. The saved file stays, so the next call goes to the hub and can
// still fall back to the file.
void reset_cache() {
  std::lock_guard lk(REC_CACHE_MU);
  REC_CACHE.reset();
}
}  // namespace detail

}  // namespace models
