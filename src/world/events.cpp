/*
 * Fetches many news feeds, keeps the headlines that matter to markets, adds weather alerts and
 * merges the result into the archive. fetch_events drives it: downloads run concurrently, then
 * their events are de-duplicated, sorted and capped, and one run at a time goes through filtering,
 * judging and the commit. ActiveRun and the records under RUNS_MU tell a waiting run which
 * headlines others judged meanwhile. A failed feed, model call, weather fetch or save is logged
 * and the run carries on with what it has.
 */
#include "src/world/events.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/dirs/dirs.hpp"
#include "platform/feed/feed.hpp"
#include "platform/http/http.hpp"
#include "platform/log/log.hpp"
#include "src/core/lib.hpp"
#include "src/world/event_store.hpp"
#include "src/world/feeds.hpp"
#include "src/world/relevance.hpp"
#include "src/world/weather.hpp"

namespace events {

std::atomic<bool> RELEVANCE_LLM_OK{true};

// Terms must be lower-case, since they are looked up in lower-cased titles and has_term does not
// fold case.
const std::vector<std::string_view> STRONG_TERMS = {
    "oil",         "crude",
    "opec",        "wti",
    "brent crude", "petroleum",
    "gasoline",    "refinery",
    "natural gas", "lng",
    "henry hub",   "uranium",
    "fed",         "federal reserve",
    "fomc",        "rate cut",
    "rate hike",   "interest rate",
    "inflation",   "cpi",
    "gdp",         "nonfarm",
    "payrolls",    "treasury yield",
    "recession",   "ecb",
    "nasdaq",      "s&p 500",
    "dow jones",   "dxy",
    "vix",         "bitcoin",
    "ethereum",    "stablecoin",
};

// Two different terms are needed: "gold and silver slip" has two and passes, while "gold ring
// stolen" has one and does not.
const std::vector<std::string_view> BROAD_TERMS = {
    "oil",
    "crude",
    "opec",
    "wti",
    "brent crude",
    "petroleum",
    "natural gas",
    "lng",
    "gasoline",
    "barrel",
    "refinery",
    "pipeline",
    "energy",
    "uranium",
    "nuclear",
    "gold",
    "silver",
    "copper",
    "platinum",
    "palladium",
    "aluminum",
    "nickel",
    "zinc",
    "metals",
    "mining",
    "bullion",
    "lme",
    "fed",
    "federal reserve",
    "fomc",
    "powell",
    "rate cut",
    "rate hike",
    "inflation",
    "cpi",
    "gdp",
    "payrolls",
    "treasury",
    "yield",
    "bond",
    "dollar",
    "dxy",
    "forex",
    "ecb",
    "recession",
    "s&p",
    "nasdaq",
    "dow",
    "stocks",
    "futures",
    "vix",
    "volatility",
    "selloff",
    "rally",
    "earnings",
    "sanction",
    "embargo",
    "war",
    "conflict",
    "strike",
    "attack",
    "missile",
    "tanker",
    "hormuz",
    "strait",
    "blockade",
    "tariff",
    "export ban",
    "bitcoin",
    "ethereum",
    "crypto",
    "stablecoin",
};

namespace {

// Guards FEED_TIMEOUT and CLOCK, which may be changed while a run is reading them.
std::mutex SETTINGS_MU;
std::chrono::milliseconds FEED_TIMEOUT{15'000};
std::function<std::int64_t()> CLOCK;

// The clock is copied under the lock but called after its release, so a clock function that itself
// uses these settings cannot deadlock.
std::int64_t run_clock() {
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lk(SETTINGS_MU);
    clock = CLOCK;
  }
  if (clock) return clock();
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : secs;
}

// One feed's download: the body as it arrives, bounded in size, and when its last byte came.
struct Download {
  std::string body;
  bool too_big = false;
  // A running number, not a time: all downloads of a run share one counter, so the larger number
  // belongs to the feed that finished later.
  std::uint64_t last_chunk = 0;  // 0: no body chunk arrived
};

// The callback keeps references to slot and chunk_counter, so both must stay at the same address
// until the transfer is over.
http::Request feed_request(const feeds::FeedDef& def, Download& slot, std::uint64_t& chunk_counter) {
  http::Request r;
  r.url = def.url;
  r.user_agent = std::string(USER_AGENT);
  r.timeout = detail::feed_timeout();
  r.on_body = [&slot, &chunk_counter](std::string_view chunk) {
    // Tested before appending, so the body never grows past the limit; the flag later tells
    // finish_feed why the download is incomplete.
    if (slot.body.size() + chunk.size() > feed::MAX_FEED_BYTES) {
      slot.too_big = true;
      return false;
    }
    slot.body.append(chunk);
    slot.last_chunk = ++chunk_counter;
    return true;
  };
  return r;
}

// The feed's events from its finished request; logs and gives nothing on failure.
std::vector<MarketEvent> finish_feed(const feeds::FeedDef& def, tv::Result<http::Response>& result,
                                     Download& slot) {
  tv::Result<std::vector<MarketEvent>> evs = tv::fail("");
  // Comes first so that an oversized feed is reported as such, even if stopping its transfer also
  // left an error in result.
  if (slot.too_big) {
    evs = tv::fail("feed larger than 16 MiB");
  } else if (!result) {
    evs = std::unexpected(std::move(result.error()));
  } else {
    // The status is not examined: 2xx bodies arrive through the download, others in the response.
    evs = events_from_body(def, result->ok() ? std::string_view(slot.body) : std::string_view(result->body));
  }
  if (!evs) {
    logging::warn(LOG_TARGET, "feed {} failed: {}", def.name, evs.error().message);
    return {};
  }
  return std::move(*evs);
}

}  // namespace

// --- text
// ------------------------------------------------------------------------------------------------------

std::string lower(std::string_view text) {
  // Pure ASCII text is lower-cased byte by byte; only text with a byte of 0x80 or more takes the
  // costlier way through UTF-16.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i and terms such as "inflation" could be missed.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim_ws(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < n) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // A negative c marks an invalid byte, which ends the trimming and is kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  int32_t end = n;
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    // Steps back over one whole character but never before start, so text of nothing but white
    // space ends as an empty view.
    U8_PREV(s, start, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// --- feeds
// -----------------------------------------------------------------------------------------------------

tv::Result<std::vector<MarketEvent>> events_from_body(const feeds::FeedDef& def, std::string_view body) {
  auto parsed = feed::parse(body);
  if (!parsed) return tv::fail(std::move(parsed.error()));
  std::vector<MarketEvent> out;
  out.reserve(parsed->entries.size());
  for (auto& entry : parsed->entries) {
    if (!entry.title || entry.title->text.empty()) continue;
    MarketEvent e;
    // With neither date the time is 0, which fetch_events later replaces with the time of the run.
    e.time = entry.published ? *entry.published : entry.updated ? *entry.updated : 0;
    e.quality = "minute";
    e.title = std::move(entry.title->text);
    e.category = std::string(def.category);
    e.source = std::string(def.name);
    // The first link that starts with "http" wins; if there is none, url stays unset.
    for (const auto& link : entry.links)
      if (link.href.starts_with("http")) {
        e.url = link.href;
        break;
      }
    // A summary of white space alone is left out; any other is stored untrimmed.
    if (entry.summary && !trim_ws(entry.summary->text).empty()) e.summary = std::move(entry.summary->text);
    // The generated id is built from e.title, because the entry's own title text has been moved
    // away above.
    e.id = entry.id.empty() ? feeds::generated_id(def.name, e.title) : std::move(entry.id);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<MarketEvent> fetch_one(const feeds::FeedDef& def) {
  Download slot;
  std::uint64_t counter = 0;
  std::vector<http::Request> one;
  one.push_back(feed_request(def, slot, counter));
  auto results = http::send_all(std::move(one), 1);
  return finish_feed(def, results[0], slot);
}

// --- judging
// ---------------------------------------------------------------------------------------------------

bool has_term(std::string_view text, std::string_view term) {
  // A term with a blank may match inside longer words. A single word needs a non-alphanumeric
  // neighbour or the text's edge on both sides: in "boiling oil" the hit for "oil" at 1 fails
  // because of the "b", and the one at 8 succeeds.
  if (term.find(' ') != std::string_view::npos) return text.find(term) != std::string_view::npos;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(term, pos);
    if (hit == std::string_view::npos) return false;
    const std::size_t after = hit + term.size();
    const bool left_ok = hit == 0 || !alnum(text[hit - 1]);
    const bool right_ok = after >= text.size() || !alnum(text[after]);
    if (left_ok && right_ok) return true;
    pos = hit + 1;
  }
}

bool keyword_relevant(std::string_view title) {
  const std::string text = lower(title);
  for (auto term : STRONG_TERMS)
    if (has_term(text, term)) return true;
  // Counts terms, not occurrences, so one word repeated in a title still counts once.
  int broad = 0;
  for (auto term : BROAD_TERMS)
    if (has_term(text, term) && ++broad >= 2) return true;
  return false;
}

// Works in chunks of JUDGE_CHUNK titles, so 95 events make calls of 40, 40 and 15. Each chunk is
// judged by the model or by keywords independently of the others, so one failed call does not
// discard the model's verdicts for the rest.
std::vector<MarketEvent> judge_fresh(const std::vector<MarketEvent>& fresh) {
  std::vector<MarketEvent> kept;
  for (std::size_t start = 0; start < fresh.size(); start += JUDGE_CHUNK) {
    const std::size_t len = std::min(JUDGE_CHUNK, fresh.size() - start);
    std::vector<std::string> titles;
    titles.reserve(len);
    for (std::size_t k = 0; k < len; ++k) titles.push_back(fresh[start + k].title);
    auto verdicts = relevance::judge(titles);
    if (verdicts) {
      // exchange returns the previous state, so the message appears on a change and not for every
      // chunk.
      if (!RELEVANCE_LLM_OK.exchange(true))
        logging::info(LOG_TARGET, "relevance: local AI back on; scoring with the model again");
      // A verdict's i counts within the chunk. Verdicts may come in any order: an index out of
      // range is ignored, the last one for an index wins, and a title without a verdict counts as
      // not relevant.
      std::vector<const relevance::Verdict*> by_index(len, nullptr);
      for (const auto& v : *verdicts)
        if (v.i < len) by_index[v.i] = &v;
      for (std::size_t k = 0; k < len; ++k) {
        const relevance::Verdict* v = by_index[k];
        if (!v || !v->relevant) continue;
        MarketEvent e = fresh[start + k];
        e.instrument = v->instrument;
        e.reason = v->reason;
        kept.push_back(std::move(e));
      }
    } else {
      if (RELEVANCE_LLM_OK.exchange(false))
        logging::warn(LOG_TARGET, "relevance: LLM unavailable ({}); keyword fallback until AI is back on",
                      verdicts.error().message);
      // Events kept by keywords are copied unchanged, so they gain no instrument or reason.
      for (std::size_t k = 0; k < len; ++k)
        if (keyword_relevant(fresh[start + k].title)) kept.push_back(fresh[start + k]);
    }
  }
  return kept;
}

// --- the pipeline
// ----------------------------------------------------------------------------------------------

namespace {

// Overlapping runs judge one after the other; a run that waited leaves out what the runs before it judged
// since it began (headlines judged not relevant never reach the archive, so the archive alone cannot tell).
std::mutex& JUDGE_MU = *new std::mutex;
// The ids one run judged, relevant or not, under a number that rises with each record.
struct Judged {
  std::uint64_t seq;
  std::vector<std::string> ids;
};
// Guards the three objects below. They are allocated and never freed, so a run still going while
// the process exits cannot touch a destroyed one.
std::mutex& RUNS_MU = *new std::mutex;
int& ACTIVE_RUNS = *new int(0);
std::uint64_t& JUDGED_SEQ = *new std::uint64_t(0);
std::vector<Judged>& JUDGED = *new std::vector<Judged>;

// Marks a run as active for its lifetime and remembers the newest record at its start. If that
// number is 5, records 6 and up were made while it ran, and judged_since_start returns just their
// ids.
class ActiveRun {
 public:
  ActiveRun() {
    std::lock_guard lk(RUNS_MU);
    ++ACTIVE_RUNS;
    began_ = JUDGED_SEQ;
  }
  ~ActiveRun() {
    std::lock_guard lk(RUNS_MU);
    // With no run left nobody needs the old records: a later run starts from the current
    // JUDGED_SEQ, which is not reset.
    if (--ACTIVE_RUNS == 0) JUDGED.clear();
  }
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;

  std::unordered_set<std::string> judged_since_start() const {
    std::lock_guard lk(RUNS_MU);
    std::unordered_set<std::string> out;
    for (const auto& j : JUDGED)
      if (j.seq > began_) out.insert(j.ids.begin(), j.ids.end());
    return out;
  }
  static void record(std::vector<std::string> ids) {
    std::lock_guard lk(RUNS_MU);
    JUDGED.push_back({++JUDGED_SEQ, std::move(ids)});
  }

 private:
  std::uint64_t began_ = 0;
};

}  // namespace

tv::Result<std::vector<MarketEvent>> fetch_events(const std::filesystem::path& archive_path) {
  // Must come before the downloads, so that whatever other runs judge during them counts as judged
  // since the start.
  ActiveRun run;
  const std::int64_t now = run_clock();

  // All feeds through one concurrent transfer, at most 12 in flight, each with its own time-out.
  const std::vector<feeds::FeedDef> defs = feeds::all_feeds();
  std::vector<std::unique_ptr<Download>> slots;
  std::uint64_t counter = 0;
  std::vector<http::Request> reqs;
  for (const auto& def : defs) {
    // Each slot is allocated separately because the requests refer to it; slots held directly in
    // the vector would move when it grows.
    slots.push_back(std::make_unique<Download>());
    reqs.push_back(feed_request(def, *slots.back(), counter));
  }
  auto results = http::send_all(std::move(reqs), FEEDS_IN_FLIGHT);

  // Concatenated in the order the feeds finished (their last byte), a feed's entries in its own order.
  std::vector<std::size_t> order(defs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto finished = [&](std::size_t i) {
    // A feed that delivered nothing gets the largest number and sorts last; among such feeds the
    // stable sort keeps the list's order.
    return slots[i]->last_chunk ? slots[i]->last_chunk : std::numeric_limits<std::uint64_t>::max();
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return finished(a) < finished(b); });
  std::vector<MarketEvent> all;
  for (std::size_t i : order) {
    auto evs = finish_feed(defs[i], results[i], *slots[i]);
    for (auto& e : evs) all.push_back(std::move(e));
  }
  // The events own their text, so the bodies can be freed before a possibly long wait for
  // JUDGE_MU.
  slots.clear();

  // One event per headline, compared lower-cased; the first wins.
  std::vector<MarketEvent> unique;
  {
    std::unordered_set<std::string> seen;
    for (auto& e : all)
      if (seen.insert(lower(e.title)).second) unique.push_back(std::move(e));
  }
  std::stable_sort(unique.begin(), unique.end(),
                   [](const MarketEvent& a, const MarketEvent& b) { return a.time > b.time; });
  // Undated events still have time 0 here and are at the end, so they are the first to be cut.
  if (unique.size() > NEW_HEADLINE_CAP) unique.resize(NEW_HEADLINE_CAP);

  // From here to the commit one run at a time, so a headline is judged once however the runs overlap.
  std::lock_guard judging(JUDGE_MU);
  // Read only once the lock is held; any earlier, and the ids judged by the run being waited for
  // would be missing.
  std::unordered_set<std::string> archived_ids = run.judged_since_start();
  // The headlines already archived, by the same lower-cased title rule as within a run: a headline that
  // another feed carried into the archive earlier must not come back under this feed's id.
  std::unordered_set<std::string> archived_titles;
  for (const auto& e : event_store::load(archive_path)) {
    archived_ids.insert(e.id);
    // Alerts are left out, so an archived alert does not suppress a headline with the same title.
    if (!e.id.starts_with("wx-")) archived_titles.insert(lower(e.title));
  }
  // Used for headlines and alerts alike. An undated event takes the run's time, since at time 0 it
  // would lie before the archive's cutoff and be dropped in the merge.
  auto archive_filter = [&](std::vector<MarketEvent>& list) {
    std::erase_if(list, [&](const MarketEvent& e) { return archived_ids.contains(e.id); });
    for (auto& e : list)
      if (e.time <= 0) e.time = now;
  };
  std::erase_if(unique, [&](const MarketEvent& e) { return archived_titles.contains(lower(e.title)); });
  archive_filter(unique);

  std::vector<MarketEvent> fresh = judge_fresh(unique);
  {
    // Takes every judged id, not just those kept, since the rejected ones leave no trace in the
    // archive.
    std::vector<std::string> ids;
    ids.reserve(unique.size());
    for (const auto& e : unique) ids.push_back(e.id);
    ActiveRun::record(std::move(ids));
  }

  // Alerts skip the relevance judging and are checked against known ids only, not titles, so a new
  // alert with a repeated title still gets in.
  if (auto wx = weather::fetch_weather_events()) {
    archive_filter(*wx);
    if (!wx->empty()) {
      logging::info(LOG_TARGET, "weather: added {} new NWS alerts", wx->size());
      for (auto& e : *wx) fresh.push_back(std::move(e));
    }
  } else {
    logging::warn(LOG_TARGET, "weather: NWS fetch failed: {}", wx.error().message);
  }
  logging::info(LOG_TARGET, "relevance: {} new headlines archived", fresh.size());

  // Merges into the archive as it is at this moment, not the copy loaded above for filtering.
  auto committed = event_store::commit(archive_path, std::move(fresh), now);
  if (!committed.saved)
    logging::warn(LOG_TARGET, "event archive: save failed: {}", committed.saved.error().message);
  // Shortens the reply only; the file has already been written with the full list.
  if (committed.merged.size() > REPLY_CAP) committed.merged.resize(REPLY_CAP);
  return std::move(committed.merged);
}

void register_commands() {
  lib::bind("load_events", []() -> tv::Result<std::vector<MarketEvent>> {
    auto dir = dirs::app_data();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return fetch_events(*dir / "events.json");
  });
}

namespace detail {
void set_feed_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lk(SETTINGS_MU);
  FEED_TIMEOUT = timeout;
}
std::chrono::milliseconds feed_timeout() {
  std::lock_guard lk(SETTINGS_MU);
  return FEED_TIMEOUT;
}
void set_clock(std::function<std::int64_t()> now) {
  std::lock_guard lk(SETTINGS_MU);
  CLOCK = std::move(now);
}
void reset() {
  {
    std::lock_guard lk(SETTINGS_MU);
    FEED_TIMEOUT = std::chrono::milliseconds(15'000);
    CLOCK = nullptr;
  }
  // Atomic and therefore set outside the lock; true also means the next failed model call is
  // logged again.
  RELEVANCE_LLM_OK.store(true);
}
}  // namespace detail

}  // namespace events
