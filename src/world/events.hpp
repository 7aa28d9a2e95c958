#pragma once
// The news pipeline behind `load_events`: 44 feeds fetched concurrently, de-duplicated, judged for market
// relevance (the model, or keywords when it cannot be used), severe-weather alerts added, merged into the
// 24-hour archive events.json. Feed text (titles, summaries, links) is outside input: the page shows it only
// as text.
#include <atomic>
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

namespace feeds {
struct FeedDef;
}

namespace events {

inline constexpr std::string_view LOG_TARGET = "app_lib::events";
inline constexpr std::string_view USER_AGENT = "tickvane/0.1";

inline constexpr std::size_t FEEDS_IN_FLIGHT = 12;
inline constexpr std::size_t NEW_HEADLINE_CAP = 300;
inline constexpr std::size_t JUDGE_CHUNK = 40;
inline constexpr std::size_t REPLY_CAP = 500;
inline constexpr std::int64_t ARCHIVE_WINDOW_S = 86'400;

// One news item or weather alert.
struct MarketEvent {
  std::string id;
  std::int64_t time = 0;
  std::string quality;
  std::string title;
  std::string category;
  std::string source;
  std::optional<std::string> instrument;
  std::optional<std::string> reason;
  std::optional<std::string> url;
  std::optional<std::string> summary;
  bool operator==(const MarketEvent&) const = default;
};
TV_JSON_RECORD(MarketEvent, id, time, quality, title, category, source, instrument, reason, url, summary)

// Full Unicode lower-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string lower(std::string_view text);
// `text` without leading and trailing Unicode white space.
std::string_view trim_ws(std::string_view text);

// --- feeds
// -----------------------------------------------------------------------------------------------------

// One feed fetched on its own (15 s); empty on any failure, which is logged "feed {} failed: {}".
std::vector<MarketEvent> fetch_one(const feeds::FeedDef& def);
// The events of a feed body, or the reader's message.
tv::Result<std::vector<MarketEvent>> events_from_body(const feeds::FeedDef& def, std::string_view body);

// --- judging
// ---------------------------------------------------------------------------------------------------

// True while the last judging call succeeded (or none was made yet).
extern std::atomic<bool> RELEVANCE_LLM_OK;

// 34 terms, one of which makes a headline relevant in the keyword fallback.
extern const std::vector<std::string_view> STRONG_TERMS;
// 72 terms, two different ones of which make a headline relevant.
extern const std::vector<std::string_view> BROAD_TERMS;

// Whole-word search (terms with a blank: plain substring) in already lower-cased text.
bool has_term(std::string_view text, std::string_view term);
// The keyword fallback for one title.
bool keyword_relevant(std::string_view title);

// The relevant events, in order; model verdicts set instrument and reason. Never fails.
std::vector<MarketEvent> judge_fresh(const std::vector<MarketEvent>& fresh);

// --- the pipeline
// ----------------------------------------------------------------------------------------------

// The whole run for the archive at `archive`: newest first, at most 500.
tv::Result<std::vector<MarketEvent>> fetch_events(const std::filesystem::path& archive);

// Binds load_events.
void register_commands();

namespace detail {
// Per-feed time-out (15 s unless a test shortens it).
void set_feed_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds feed_timeout();
// The run's clock in Unix seconds (tests).
void set_clock(std::function<std::int64_t()> now);
void reset();
}  // namespace detail

}  // namespace events
