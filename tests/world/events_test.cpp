/*
 * Exercises headline handling from single keyword matches up to whole runs that gather feeds and
 * weather alerts, judge what is new, merge it into a JSON archive and answer the newest events.
 * The text tests call the helpers directly, the Judging fixture puts a scripted chat server behind
 * the judge, and the Pipeline fixture adds feed and alert servers, a frozen clock and a temporary
 * archive. Configuration and module state outlive a single test, so both fixtures reset them
 * before and after. Log lines are checked as closely as results, because most failures here show
 * up only in the log.
 */
#include "src/world/events.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "platform/keychain/keychain.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"
#include "src/world/event_store.hpp"
#include "src/world/feeds.hpp"
#include "tests/fakes/world_fakes.hpp"

namespace {

using events::MarketEvent;
namespace fs = std::filesystem;

// --- keywords
// --------------------------------------------------------------------------------------------------

TEST(Keywords, WholeWordsAndPhrases) {
  struct Case {
    const char* title;
    bool relevant;
  };
  // "Stocks futures" passes and "Stocks and stocks" does not, so broad terms need a second,
  // different one beside them. "Golden Globes rally" fails because "Golden" is not the word gold
  // and rally alone is too little; "Boiled eggs" fails because its "oil" sits inside a word.
  const Case cases[] = {
      {"Oil tanker seized near Hormuz", true},
      {"Gold and silver rally", true},
      {"Gold rally", true},
      {"Golden Globes rally", false},
      {"Boiled eggs", false},
      {"Pirate cutlass found", true},  // "rate cut" is a plain substring
      {"Fed-up voters", true},
      {"FED chair speaks", true},            // lower-cased first
      {"\xC3\xA9oil\xC3\xA9 prices", true},  // non-ASCII neighbours are boundaries
      {"Stocks and stocks", false},          // one broad term twice is still one term
      {"Stocks futures", true},
      {"Local bake sale", false},
      {"\xC3\x84RGER \xC3\x9C"
       "BER BITCOIN",
       true},  // full Unicode lower-casing
  };
  for (const auto& c : cases) EXPECT_EQ(events::keyword_relevant(c.title), c.relevant) << c.title;
  // A single word needs a boundary on both sides: the full stop is one, while letters and digits
  // are not. In "fedfed fed" the first two hits fail, so the search has to go on to the third. A
  // phrase is matched as a plain substring, which is why the x on either side of "brent crude"
  // does no harm.
  EXPECT_TRUE(events::has_term("the fed.", "fed"));
  EXPECT_FALSE(events::has_term("fedex and fed2", "fed"));
  EXPECT_TRUE(events::has_term("fedfed fed", "fed"));
  EXPECT_TRUE(events::has_term("xbrent crudex", "brent crude"));
}

// Expected values are written as UTF-8 bytes. Lowering depends on position as well as on the
// letter, since a capital sigma that ends a word takes its own small form. Trimming also removes
// the U+2003 em space, leaves inner spaces alone and turns an all-blank string into an empty one.
TEST(Text, LowerAndTrim) {
  EXPECT_EQ(events::lower("ABC d\xC3\x89"), "abc d\xC3\xA9");
  EXPECT_EQ(events::lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(events::trim_ws("\xE2\x80\x83 a b\t\n"), "a b");
  EXPECT_EQ(events::trim_ws("   "), "");
}

// --- judging
// ---------------------------------------------------------------------------------------------------

MarketEvent ev(std::string id, std::string title, std::int64_t time = 100) {
  // URL, summary, instrument and reason stay unset, so a test can tell a value the judge wrote
  // from one the event already carried.
  MarketEvent e;
  e.id = std::move(id);
  e.time = time;
  e.quality = "minute";
  e.title = std::move(title);
  e.category = "macro";
  e.source = "S";
  return e;
}

// Builds the reply of a model that accepts everything, with indexes 0 to n-1. A batch may be
// smaller than n: the pipeline tests send single headlines against 40 verdicts, and the surplus
// indexes have no effect.
std::string all_relevant(std::size_t n, const char* instrument = "ES") {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i)
    out += (i ? "," : "") +
           fmt::format(R"({{"i":{},"relevant":true,"instrument":"{}","reason":"r"}})", i, instrument);
  return out + "]";
}

// Runs the judge alone, without feeds or an archive, so that replies, fallback and log lines can
// be checked against a known list of events.
class Judging : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    events::detail::reset();
    // The server has to be running before its URL goes into the configuration. The resets come
    // first, or they would wipe the model setting again.
    chat.start();
    config::set_llm(chat.url(), "m");
  }
  void TearDown() override {
    config::detail::reset();
    events::detail::reset();
  }
  fakes::ChatServer chat;
  fakes::WorldLog log;
};

// The array is picked out of the surrounding prose. Index 3 is accepted and then rejected, and the
// later verdict wins, so "d" is dropped. Index 45 lies outside the four events and is ignored.
// Index 1 gets no verdict at all, which drops "b" although its title holds a keyword.
TEST_F(Judging, VerdictsSetInstrumentAndReason) {
  chat.script({fakes::ChatServer::content(
      R"(Here you go. [{"i":0,"relevant":true,"instrument":"CL","reason":"OPEC cut"},{"i":3,"relevant":true},)"
      R"({"i":3,"relevant":false},{"i":45,"relevant":true},{"i":2,"relevant":true}] Hope that helps.)")});
  std::vector<MarketEvent> in = {ev("a", "OPEC cuts"), ev("b", "Oil"), ev("c", "Kittens"), ev("d", "Fed")};
  // A verdict without an instrument must clear this value instead of leaving it in place.
  in[2].instrument = "old";
  auto kept = events::judge_fresh(in);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "a");
  EXPECT_EQ(kept[0].instrument, "CL");
  EXPECT_EQ(kept[0].reason, "OPEC cut");
  EXPECT_EQ(kept[1].id, "c");  // the model decides, not the keywords
  EXPECT_FALSE(kept[1].instrument);
  EXPECT_FALSE(kept[1].reason);
  EXPECT_EQ(log.count("relevance:"), 0);

  // An empty array is a valid answer meaning that nothing is relevant. It must not count as an
  // outage, which would bring in the keyword fallback.
  chat.script({fakes::ChatServer::content("[]")});
  EXPECT_TRUE(events::judge_fresh(in).empty());
  EXPECT_TRUE(events::RELEVANCE_LLM_OK);
  const auto calls = chat.bodies().size();
  EXPECT_TRUE(events::judge_fresh({}).empty());
  EXPECT_EQ(chat.bodies().size(), calls);  // no call for nothing
}

// Odd numbers carry an oil headline and even ones do not. The first two chunks cover 0 to 79 and
// fall back to keywords, keeping 20 each; the third is judged by the model, which accepts all 20,
// cats included. That gives 60.
TEST_F(Judging, FallbackAndFlagTransitions) {
  std::vector<MarketEvent> in;
  for (int i = 0; i < 100; ++i)
    in.push_back(ev(std::to_string(i), i % 2 ? "Oil spikes " + std::to_string(i) : "Cat"));
  // Three chunks of 40, 40 and 20: down, down, back.
  chat.script({{500, "{}", "application/json"},
               {200, R"({"choices":[{"message":{"content":"[ no close"}}]})"},
               fakes::ChatServer::content(all_relevant(20, "CL"))});
  auto kept = events::judge_fresh(in);
  EXPECT_EQ(chat.bodies().size(), 3u);
  ASSERT_EQ(kept.size(), 40u + 20u);
  EXPECT_FALSE(kept[0].instrument);  // keyword verdicts leave the event as it was
  EXPECT_EQ(kept[0].id, "1");
  EXPECT_EQ(kept.back().instrument, "CL");
  // Logging follows changes of state, not single failures. The HTTP 500 writes the warning, the
  // unreadable second reply adds nothing because the model already counts as down, and the third
  // reply writes the recovery line.
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[app_lib::events][WARN] relevance: LLM unavailable (HTTP status server error (500 "
                          "Internal Server Error) for url ("),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("); keyword fallback until AI is back on"), std::string::npos);
  EXPECT_NE(
      lines[1].find("[app_lib::events][INFO] relevance: local AI back on; scoring with the model again"),
      std::string::npos);
}

TEST_F(Judging, LocalAiOff) {
  // Switching the model off is treated like an outage: keywords decide and no request goes out.
  // The second call is there to show that the warning is not repeated while the state lasts.
  config::set_ai_enabled(false);
  auto kept = events::judge_fresh({ev("a", "Crude falls"), ev("b", "Cat")});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, "a");
  (void)events::judge_fresh({ev("a", "Crude falls")});
  EXPECT_EQ(chat.bodies().size(), 0u);
  EXPECT_EQ(log.count("relevance: LLM unavailable (local AI is off); keyword fallback until AI is back on"),
            1);
}

// --- the pipeline
// ----------------------------------------------------------------------------------------------

constexpr std::int64_t NOW = 1'700'000'000;

// Writes a small RSS document from id, title and time. An empty id leaves out the guid, and a time
// of 0 leaves out the date, which is how the tests make undated headlines. Titles go in unescaped,
// so they must not contain markup characters.
std::string rss(const std::vector<std::tuple<std::string, std::string, std::int64_t>>& items) {
  std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title>";
  for (const auto& [guid, title, time] : items) {
    out += "<item><title>" + title + "</title>";
    if (!guid.empty()) out += "<guid>" + guid + "</guid>";
    if (time > 0) {
      std::time_t t = time;
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[64];
      std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
      out += std::string("<pubDate>") + buf + "</pubDate>";
    }
    out += "<link>https://news.example/" + guid + "</link></item>";
  }
  return out + "</channel></rss>";
}

// Runs the whole fetch against local servers. Nothing is served by default, so a test sets up just
// the feeds it needs and the remaining rows fail with a logged warning.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    events::detail::reset();
    events::detail::set_clock([] { return NOW; });
    events::detail::set_feed_timeout(std::chrono::milliseconds(3'000));
    feeds.start();
    // This must come before the rows are read below, because the feed table takes its addresses
    // from the environment when it is built. Rows read earlier would point at the real sites.
    feeds.point_endpoints(feeds::own_feed_endpoints(), feeds::SEARCH_ENDPOINT);
    chat.start();
    config::set_llm(chat.url(), "m");
    // One scripted reply serves every request of a test, however many chunks are sent, unless the
    // test scripts its own.
    chat.script({fakes::ChatServer::content(all_relevant(40))});
    wx.start();
    ::setenv("TICKVANE_ENDPOINT_NWS_ALERTS", wx.base().c_str(), 1);
    rows = feeds::all_feeds();
    // The template is a writable array because mkdtemp fills in the X characters in place. The
    // "data" folder below it is not created here, so saving has to create it.
    char tmpl[] = "/tmp/tv-events-XXXXXX";
    dir = ::mkdtemp(tmpl);
    archive = dir / "data" / "events.json";
  }
  void TearDown() override {
    // Environment variables last as long as the process, so any left set would send later tests to
    // servers that have gone.
    for (auto name : feeds::own_feed_endpoints())
      ::unsetenv(("TICKVANE_ENDPOINT_" + std::string(name)).c_str());
    ::unsetenv("TICKVANE_ENDPOINT_NEWS_SEARCH");
    ::unsetenv("TICKVANE_ENDPOINT_NWS_ALERTS");
    fs::remove_all(dir);
    config::detail::reset();
    events::detail::reset();
  }
  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  // On failure it reports the message and returns an empty list, so the caller's size checks fail
  // too.
  std::vector<MarketEvent> run() {
    auto r = events::fetch_events(archive);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<MarketEvent>{};
  }
  void seed(const std::vector<MarketEvent>& list) { ASSERT_TRUE(event_store::save(archive, list)); }

  fakes::FeedServer feeds;
  fakes::ChatServer chat;
  fakes::AlertsServer wx;
  fakes::WorldLog log;
  std::vector<feeds::FeedDef> rows;
  fs::path dir, archive;
};

TEST_F(Pipeline, EveryFeedFailsStillAnswersTheArchive) {
  wx.set({503, "down", "text/plain"});
  // The second event is 90,000 seconds old, which is 25 hours and past the age the archive keeps.
  // It must vanish from the answer and from the saved file, even in a run where no source delivers
  // anything.
  seed({ev("fresh", "Kept", NOW - 100), ev("stale", "Gone", NOW - 90'000)});
  auto out = run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, "fresh");
  EXPECT_EQ(log.count("[app_lib::events][WARN] feed "), 44);
  EXPECT_EQ(log.count("[WARN] feed BBC World failed: "), 1);
  EXPECT_EQ(
      log.count("[app_lib::events][WARN] weather: NWS fetch failed: HTTP status server error (503 Service "
                "Unavailable)"),
      1);
  EXPECT_EQ(log.count("[app_lib::events][INFO] relevance: 0 new headlines archived"), 1);
  EXPECT_EQ(chat.bodies().size(), 0u);
  EXPECT_EQ(event_store::load(archive).size(), 1u);  // the stale one left the file
}

TEST_F(Pipeline, EmptyEverything) {
  auto out = run();
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.count("relevance: 0 new headlines archived"), 1);
  EXPECT_EQ(log.count("weather: added"), 0);
  // A run with nothing to store still writes the file, as an empty JSON array.
  std::ifstream in(archive);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
}

TEST_F(Pipeline, DuplicateHeadlineFromTheFeedThatFinishedFirst) {
  // The two titles differ only in case and count as one headline. This copy is newer and comes
  // from an earlier row, but its reply is held back, so the other feed's copy arrives first and is
  // kept with its id and source.
  feeds.serve(rows[2].url, {200, rss({{"bbc-1", "OIL JUMPS", NOW - 10}}), "application/xml", 400});
  feeds.serve(rows[24].url, {200, rss({{"cnbc-1", "Oil jumps", NOW - 500}})});
  auto out = run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, "cnbc-1");
  EXPECT_EQ(out[0].source, "CNBC");
  EXPECT_EQ(out[0].instrument, "ES");
  EXPECT_EQ(log.count("relevance: 1 new headlines archived"), 1);
}

// Two feeds carry one headline; in the second run the other feed finishes first. The headline stays archived
// once, under the id it was first archived with, and is not judged again.
TEST_F(Pipeline, AHeadlineArchivedUnderOneFeedIsNotArchivedAgainUnderAnother) {
  feeds.serve(rows[2].url, {200, rss({{"bbc-1", "Oil jumps", NOW - 10}}), "application/xml", 400});
  feeds.serve(rows[24].url, {200, rss({{"cnbc-1", "OIL JUMPS", NOW - 500}})});
  ASSERT_EQ(run().size(), 1u);
  ASSERT_EQ(chat.bodies().size(), 1u);
  // The delays are now swapped, so the copy with the unarchived id arrives first. Matching by id
  // alone would take it for a new headline; it is recognised by its title.
  feeds.serve(rows[2].url, {200, rss({{"bbc-1", "Oil jumps", NOW - 10}})});
  feeds.serve(rows[24].url, {200, rss({{"cnbc-1", "OIL JUMPS", NOW - 500}}), "application/xml", 400});
  auto out = run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, "cnbc-1");
  EXPECT_EQ(chat.bodies().size(), 1u);  // nothing new to judge
  EXPECT_EQ(event_store::load(archive).size(), 1u);
  EXPECT_EQ(log.count("relevance: 0 new headlines archived"), 1);
}

TEST_F(Pipeline, CapKeepsTheNewestDated) {
  // 350 dated headlines over many feeds and 10 undated ones.
  for (int f = 0; f < 7; ++f) {
    std::vector<std::tuple<std::string, std::string, std::int64_t>> items;
    for (int i = 0; i < 50; ++i) {
      int n = f * 50 + i;
      // Each headline is a minute older than the one before, from d0 at NOW - 60 to d349 at NOW -
      // 21,000. The cap of 300 therefore cuts exactly after d299.
      items.push_back({"d" + std::to_string(n), "Dated " + std::to_string(n), NOW - 60 * (n + 1)});
    }
    feeds.serve(rows[f + 2].url, {200, rss(items)});
  }
  std::vector<std::tuple<std::string, std::string, std::int64_t>> undated;
  for (int i = 0; i < 10; ++i)
    undated.push_back({"u" + std::to_string(i), "Undated " + std::to_string(i), 0});
  feeds.serve(rows[0].url, {200, rss(undated)});
  auto out = run();
  ASSERT_EQ(out.size(), 300u);
  EXPECT_EQ(out.front().id, "d0");
  EXPECT_EQ(out.back().id, "d299");
  // Undated headlines rank as the oldest when the cap is applied. Were they given the run's clock
  // before that, they would rank as the newest and push out ten dated ones.
  for (const auto& e : out) EXPECT_NE(e.id[0], 'u');
  EXPECT_EQ(chat.bodies().size(), 8u);  // 300 headlines in chunks of 40
}

TEST_F(Pipeline, UndatedHeadlinesTakeTheRunsClock) {
  std::vector<std::tuple<std::string, std::string, std::int64_t>> items;
  for (int i = 0; i < 250; ++i)
    items.push_back({"d" + std::to_string(i), "Dated " + std::to_string(i), NOW - 60 * (i + 1)});
  feeds.serve(rows[3].url, {200, rss(items)});
  std::vector<std::tuple<std::string, std::string, std::int64_t>> undated;
  for (int i = 0; i < 10; ++i)
    undated.push_back({"u" + std::to_string(i), "Undated " + std::to_string(i), 0});
  feeds.serve(rows[0].url, {200, rss(undated)});
  auto out = run();
  // 250 dated and 10 undated headlines stay under the cap of 300, so none is dropped. The undated
  // ones then take NOW as their time and sort ahead of d0, which is a minute older.
  ASSERT_EQ(out.size(), 260u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(out[i].time, NOW);
    EXPECT_EQ(out[i].id[0], 'u');
  }
}

TEST_F(Pipeline, ArchivedHeadlinesAreNotJudgedAgain) {
  MarketEvent old = ev("keep-1", "Known headline", NOW - 1000);
  old.instrument = "CL";
  old.reason = "earlier verdict";
  seed({old});
  feeds.serve(rows[2].url,
              {200, rss({{"keep-1", "Known headline", NOW - 1000}, {"new-1", "New headline", NOW - 5}})});
  auto out = run();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "new-1");
  EXPECT_EQ(out[1].instrument, "CL");
  EXPECT_EQ(out[1].reason, "earlier verdict");
  // The known headline is filtered out before the prompt is built, so numbering starts at 0 with
  // the new one. Had it been judged again, the scripted reply would have replaced CL with ES.
  ASSERT_EQ(chat.bodies().size(), 1u);
  EXPECT_EQ(chat.bodies()[0].find("Known headline"), std::string::npos);
  EXPECT_NE(chat.bodies()[0].find("0. New headline"), std::string::npos);
}

TEST_F(Pipeline, WeatherAlertsAreAddedOnce) {
  wx.set({200, R"({"features":[
    {"id":"a1","properties":{"event":"Hurricane Warning","sent":"2023-11-14T22:00:00Z","areaDesc":"Gulf; Coast"}},
    {"id":"a2","properties":{"event":"Winter Storm Warning"}}]})"});
  // The archive id is the alert's own id behind "wx-", and that is how a1 is recognised as already
  // stored. Only a2 is new, and it counts in the archived total although the model is not asked
  // about it.
  seed({ev("wx-a1", "Hurricane Warning \xE2\x80\x94 Gulf", NOW - 100)});
  auto out = run();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "wx-a2");
  EXPECT_EQ(out[0].time, NOW);  // no "sent": the run's clock
  EXPECT_EQ(out[0].instrument, "NG");
  EXPECT_EQ(log.count("[app_lib::events][INFO] weather: added 1 new NWS alerts"), 1);
  EXPECT_EQ(log.count("relevance: 1 new headlines archived"), 1);
  EXPECT_EQ(chat.bodies().size(), 0u);  // weather is never judged

  log.clear();
  out = run();
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(log.count("weather: added"), 0);
  EXPECT_EQ(log.count("relevance: 0 new headlines archived"), 1);
}

TEST_F(Pipeline, ReplyCapAndArchiveKeepsAll) {
  std::vector<MarketEvent> many;
  // Events are one second apart, so all 700 are recent enough to keep. The answer stops at the
  // newest 500, e0 to e499, while the file must still hold the rest.
  for (int i = 0; i < 700; ++i) many.push_back(ev("e" + std::to_string(i), "T" + std::to_string(i), NOW - i));
  seed(many);
  auto out = run();
  ASSERT_EQ(out.size(), 500u);
  EXPECT_EQ(out[0].id, "e0");
  EXPECT_EQ(out[499].id, "e499");
  EXPECT_EQ(event_store::load(archive).size(), 700u);
}

// Saving is the last step that can go wrong, and its failure is only logged. The caller still gets
// the headline that was fetched and judged in this run.
TEST_F(Pipeline, SaveFailureStillAnswers) {
  fs::create_directories(archive.parent_path());
  archive = dir / "blocked";
  fs::create_directories(archive / "inside");  // a directory where the file should be
  feeds.serve(rows[2].url, {200, rss({{"n1", "New one", NOW - 5}})});
  auto out = run();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(log.count("[app_lib::events][WARN] event archive: save failed: "), 1);
}

TEST_F(Pipeline, StalledFeedIsSkippedAtItsTimeOut) {
  events::detail::set_feed_timeout(std::chrono::milliseconds(600));
  // The last row stalls (the server keeps a stalled request open after the client gave up, so a stall early
  // in the table would blur the in-flight count).
  feeds.serve(rows.back().url, {200, "", "application/xml", 0, true});
  // The short delay keeps requests open long enough to overlap, so the number in flight climbs to
  // its limit of 12. Each row has its own title and id, so nothing merges and only the stalled row
  // is missing from the count.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    feeds.serve(rows[i].url, {200, rss({{"s" + std::to_string(i), "Story " + std::to_string(i), NOW - 5}}),
                              "application/xml", 50});
  auto out = run();
  EXPECT_EQ(out.size(), rows.size() - 1);
  EXPECT_EQ(log.count("[WARN] feed Cointelegraph failed: error sending request for url ("), 1);
  EXPECT_EQ(log.count("failed"), 1);
  EXPECT_EQ(feeds.max_in_flight(), 12);
}

// Two runs overlap: the slow one started first and saves last, yet the archive keeps what the quick one
// added.
TEST_F(Pipeline, OverlappingRunsKeepEachOthersEvents) {
  feeds.serve(rows[2].url, {200, rss({{"slow-1", "Slow story", NOW - 50}}), "application/xml", 1'000});
  std::optional<tv::Result<std::vector<MarketEvent>>> slow;
  const int before = feeds.hits(rows[2].url);
  std::thread first([&] { slow = events::fetch_events(archive); });
  // The first run holds its slow reply once the feed has seen its request.
  while (feeds.hits(rows[2].url) == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  feeds.serve(rows[2].url, {200, rss({{"quick-1", "Quick story", NOW - 40}})});
  auto quick = run();
  first.join();
  ASSERT_TRUE(slow && *slow);
  EXPECT_EQ(quick.size(), 1u);
  std::set<std::string> ids;
  for (const auto& e : event_store::load(archive)) ids.insert(e.id);
  EXPECT_EQ(ids, (std::set<std::string>{"slow-1", "quick-1"}));
  // The slow run has to read the archive again when it saves. Writing back what it loaded at its
  // start would erase the quick story.
  EXPECT_EQ((*slow)->size(), 2u);  // the later run answers the merged archive
}

// A second run that starts while the first is judging waits for it and judges none of the same headlines
// again, those found not relevant included (they never reach the archive).
TEST_F(Pipeline, ARunStartedWhileAnotherJudgesJudgesNothingTwice) {
  feeds.serve(rows[2].url,
              {200, rss({{"oil-1", "Oil jumps", NOW - 50}, {"fluff-1", "Local fair opens", NOW - 40}})});
  // Headlines are numbered newest first, so index 0 is the fair and index 1 the oil story,
  // although the feed lists them the other way round. The delay holds the first run in its judging
  // step while the second one starts.
  chat.script(
      {{200, R"({"choices":[{"message":{"content":"[{\"i\":1,\"relevant\":true,\"instrument\":\"CL\"}]"}}]})",
        "application/json", 800}});
  std::optional<tv::Result<std::vector<MarketEvent>>> first;
  std::thread a([&] { first = events::fetch_events(archive); });
  while (chat.bodies().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // judging now
  auto second = run();
  a.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(chat.bodies().size(), 1u) << "the same headlines were judged twice";
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].id, "oil-1");
  EXPECT_EQ((*first)->size(), 1u);

  // Runs that do not overlap judge as before: what was not relevant is asked about again.
  chat.script({fakes::ChatServer::content("[]")});
  // The oil story is archived by now, so the rejected headline is the only one left to ask about
  // and moves up to index 0.
  run();
  ASSERT_EQ(chat.bodies().size(), 2u);
  EXPECT_NE(chat.bodies()[1].find("0. Local fair opens"), std::string::npos);
}

TEST_F(Pipeline, CommandUsesTheDataDirectory) {
  events::register_commands();
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data);
  feeds.serve(rows[2].url, {200, rss({{"c1", "Command headline", NOW - 5}})});
  auto answer = lib::call("load_events");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->find(R"({"id":"c1","time":)"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(data) / "com.tickvane.desktop" / "events.json"));
  // The command writes below XDG_DATA_HOME and not into the fixture's temporary folder, so
  // TearDown would leave this file behind for later tests.
  fs::remove(fs::path(data) / "com.tickvane.desktop" / "events.json");
}

}  // namespace
