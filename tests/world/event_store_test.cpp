/*
 * Tests the event archive, a JSON file of market events, through its save, load, merge and commit
 * calls. Most tests write a file in a fresh temporary directory, either as raw text or through a
 * save, and compare what loads back or the exact bytes. The last two put commits under stress,
 * first from several threads with a reader watching, then in a child process that is killed while
 * saving. Commits prune by age against the `now` they are given, so event times are chosen
 * relative to it.
 */
#include "src/world/event_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "tests/fakes/world_fakes.hpp"

namespace {

using events::MarketEvent;
namespace fs = std::filesystem;

// A temporary directory that lives as long as the object and is removed with its contents.
class Dir {
 public:
  Dir() {
    // mkdtemp writes the chosen name over the X's, so it needs a mutable string, not a literal.
    std::string tmpl = "/tmp/tv-archive-XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
  }
  ~Dir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives an empty string when the file cannot be opened, which the concurrent reader below relies
// on before the first save.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put(const fs::path& p, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // caller loads it.
  std::ofstream(p, std::ios::binary) << text;
}

// The title is derived from the id; reason, url and summary stay unset and are saved as null.
MarketEvent ev(std::string id, std::int64_t time, std::optional<std::string> instrument = std::nullopt) {
  MarketEvent e;
  e.id = std::move(id);
  e.time = time;
  e.quality = "minute";
  e.title = "t " + e.id;
  e.category = "macro";
  e.source = "src";
  e.instrument = std::move(instrument);
  return e;
}

std::vector<std::string> ids(const std::vector<MarketEvent>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

constexpr const char* GOOD =
    R"({"id":"a","time":5,"quality":"minute","title":"A","category":"macro","source":"S","instrument":null,)"
    R"("reason":null,"url":null,"summary":null})";

TEST(EventArchive, ExactBytes) {
  Dir d;
  const auto p = d.path() / "events.json";
  ASSERT_TRUE(event_store::save(p, {}));
  EXPECT_EQ(slurp(p), "[]");
  EXPECT_TRUE(event_store::load(p).empty());

  MarketEvent a = ev("x\"1", -3, "CL");
  a.title = "Oil \\ up\x01 \xE2\x80\x94 now";
  a.reason = "cut";
  a.url = "https://x.example/1";
  a.summary = "s";
  MarketEvent b = ev("y", 7);
  ASSERT_TRUE(event_store::save(p, {a, b}));
  EXPECT_EQ(slurp(p),
            "[{\"id\":\"x\\\"1\",\"time\":-3,\"quality\":\"minute\",\"title\":\"Oil \\\\ up\\u0001 "
            "\xE2\x80\x94 now\","
            "\"category\":\"macro\",\"source\":\"src\",\"instrument\":\"CL\",\"reason\":\"cut\","
            "\"url\":\"https://x.example/1\",\"summary\":\"s\"},"
            "{\"id\":\"y\",\"time\":7,\"quality\":\"minute\",\"title\":\"t y\",\"category\":\"macro\","
            "\"source\":\"src\",\"instrument\":null,\"reason\":null,\"url\":null,\"summary\":null}]");
  EXPECT_EQ(event_store::load(p), (std::vector<MarketEvent>{a, b}));
  // No temporary file stays behind.
  int files = 0;
  for (auto& f : fs::directory_iterator(d.path())) files += f.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(EventArchive, MissingEmptyAndWholeFileErrorsLoadEmpty) {
  fakes::WorldLog log;
  Dir d;
  const auto p = d.path() / "events.json";
  EXPECT_TRUE(event_store::load(p).empty());
  EXPECT_EQ(log.lines().size(), 0u);  // a missing archive is the first run, not a fault
  // None of these is one complete array of records; the fourth holds a good record but has text
  // after the closing bracket.
  for (const std::string& text :
       std::vector<std::string>{"", "   ", "[", std::string("[") + GOOD + "] x", "{}", "[1,2", "nonsense"}) {
    put(p, text);
    EXPECT_TRUE(event_store::load(p).empty()) << text;
  }
  fs::create_directories(d.path() / "dir.json");
  EXPECT_TRUE(event_store::load(d.path() / "dir.json").empty());  // unreadable, not a crash
  // The log spans the whole test, so a count of 1 also shows that the malformed texts above were
  // not reported as read failures.
  EXPECT_EQ(log.count("event archive: read failed: "), 1);
  // Blanks after the closing bracket are accepted, unlike the stray x above.
  put(p, std::string("[") + GOOD + "]  \n\t ");
  EXPECT_EQ(event_store::load(p).size(), 1u);
}

// One bad record is logged and skipped; the good records around it survive, and the next save keeps them.
TEST(EventArchive, BadRecordsAreSkippedNotTheWholeArchive) {
  // The first four spoil only the time: a fraction, a string, an exponent, and
  // 9223372036854775808, one more than a signed 64-bit integer holds. The rest have a null title,
  // a repeated key, a missing title, a url of the wrong type, and a value that is no object.
  const std::string bads[] = {
      R"({"id":"b","time":1.5,"quality":"q","title":"t","category":"c","source":"s"})",
      R"({"id":"b","time":"1","quality":"q","title":"t","category":"c","source":"s"})",
      R"({"id":"b","time":1e3,"quality":"q","title":"t","category":"c","source":"s"})",
      R"({"id":"b","time":9223372036854775808,"quality":"q","title":"t","category":"c","source":"s"})",
      R"({"id":"b","time":1,"quality":"q","title":null,"category":"c","source":"s"})",
      R"({"id":"b","id":"c","time":1,"quality":"q","title":"t","category":"c","source":"s"})",
      R"({"id":"b","time":1,"quality":"q","category":"c","source":"s"})",
      R"({"id":"b","time":1,"quality":"q","title":"t","category":"c","source":"s","url":5})",
      R"("just text")",
  };
  for (const auto& bad : bads) {
    fakes::WorldLog log;
    Dir d;
    const auto p = d.path() / "events.json";
    // Offset 7 is the id's single letter, just after {"id":" so this is the same record with id z.
    const std::string good2 = std::string(GOOD).replace(7, 1, "z");
    put(p, std::string("[") + GOOD + "," + bad + "," + good2 + "]");
    auto loaded = event_store::load(p);
    EXPECT_EQ(ids(loaded), (std::vector<std::string>{"a", "z"})) << bad;
    // Records are numbered from 0, so the bad one between a and z is record 1.
    EXPECT_EQ(log.count("event archive: skipped unreadable record 1"), 1) << bad;
    // With now at 10 the records' time of 5 is well within the day that is kept, so pruning cannot
    // hide a lost record.
    auto c = event_store::commit(p, {}, 10);
    ASSERT_TRUE(c.saved);
    EXPECT_EQ(ids(event_store::load(p)), (std::vector<std::string>{"a", "z"})) << bad;
  }
}

TEST(EventArchive, ExtraKeysAndNullOptionals) {
  Dir d;
  const auto p = d.path() / "events.json";
  put(p,
      R"([{"x":{"deep":[1,{"y":null}]},"id":"a","time":5,"quality":"minute","title":"A","category":"macro",)"
      R"("source":"S","Instrument":3}, {"id":"b","time":6,"quality":"q","title":"B","category":"c","source":"s",)"
      R"("summary":null,"url":"https://b"}])");
  auto loaded = event_store::load(p);
  ASSERT_EQ(loaded.size(), 2u);
  // "Instrument" with a capital is an unknown key, so its number is ignored instead of making the
  // record unreadable.
  EXPECT_FALSE(loaded[0].instrument);  // keys match byte for byte
  EXPECT_FALSE(loaded[1].summary);
  EXPECT_EQ(loaded[1].url, "https://b");
  ASSERT_TRUE(event_store::save(p, loaded));
  // Unknown keys are not carried through a load and save.
  EXPECT_EQ(slurp(p).find("deep"), std::string::npos);
  EXPECT_NE(slurp(p).find(R"("summary":null)"), std::string::npos);
}

TEST(EventArchive, MergePrune) {
  const std::int64_t now = 1'000'000;
  {
    // The cutoff is inclusive: an event exactly 86,400 seconds old (time 913,600) stays and one a
    // second older goes. Future events are kept, and the newest comes first.
    auto m = event_store::merge_prune({ev("old", now - 86'401), ev("edge", now - 86'400)},
                                      {ev("future", now + 500)}, now);
    EXPECT_EQ(ids(m), (std::vector<std::string>{"future", "edge"}));
  }
  {  // same id, same time: the archived copy with its verdict stays
    auto m = event_store::merge_prune({ev("a", now, "CL")}, {ev("a", now, "GC")}, now);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].instrument, "CL");
  }
  {  // a newer fresh copy wins
    auto m = event_store::merge_prune({ev("a", now - 10, "CL")}, {ev("a", now, "GC")}, now);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].instrument, "GC");
  }
  {  // equal times keep archived-then-fresh order
    auto m = event_store::merge_prune({ev("p", now), ev("q", now)}, {ev("r", now), ev("s", now + 1)}, now);
    EXPECT_EQ(ids(m), (std::vector<std::string>{"s", "p", "q", "r"}));
  }
}

TEST(EventArchive, SaveCreatesDirectoriesAndFailsWithTheOsMessage) {
  Dir d;
  const auto p = d.path() / "a" / "b" / "events.json";
  ASSERT_TRUE(event_store::save(p, {ev("x", 1)}));
  EXPECT_EQ(event_store::load(p).size(), 1u);

  // The rename fails when the archive's name is taken by a non-empty directory; nothing is left behind.
  const auto blocked = d.path() / "c" / "events.json";
  // The inner directory makes the archive's own path a non-empty directory, which a rename cannot
  // replace with a file.
  fs::create_directories(blocked / "inside");
  auto r = event_store::save(blocked, {ev("x", 1)});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
  int entries = 0;
  for ([[maybe_unused]] auto& f : fs::directory_iterator(d.path() / "c")) ++entries;
  // The one entry is the blocking directory itself, so the failed save removed its temporary file.
  EXPECT_EQ(entries, 1);

  // A parent that is a file cannot be created.
  put(d.path() / "file", "x");
  auto r2 = event_store::save(d.path() / "file" / "events.json", {});
  ASSERT_FALSE(r2);
  EXPECT_FALSE(r2.error().message.empty());
}

// Overlapping runs each add their own events; none is lost, and the file always holds one whole array.
TEST(EventArchive, ConcurrentCommitsKeepEveryonesEvents) {
  // If two commits read the same archive and then saved in turn, the second would erase the first
  // one's event and the final count would fall below 4 * 25 = 100. The ids are all distinct and
  // the oldest event is 24 seconds old, so neither merging nor pruning lowers the count.
  Dir d;
  const auto p = d.path() / "events.json";
  const std::int64_t now = 2'000'000;
  constexpr int THREADS = 4, EACH = 25;
  std::atomic<bool> torn{false};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto text = slurp(p);
      // Empty text is let through because the file does not exist until the first commit ends;
      // after that a partly written file would lack its closing bracket.
      if (!text.empty() && (text.front() != '[' || text.back() != ']')) torn = true;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        auto c = event_store::commit(p, {ev(std::to_string(t) + "-" + std::to_string(i), now - i)}, now);
        if (!c.saved) torn = true;
      }
    });
  for (auto& w : writers) w.join();
  // Set only after every writer has joined, so the reader watches the file during all the commits.
  done = true;
  reader.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(event_store::load(p).size(), static_cast<std::size_t>(THREADS * EACH));
}

// A process killed outright in the middle of saving leaves the archive as its last finished save (or a later
// one), never a half-written file, and the next start loads and saves it again.
TEST(EventArchive, KilledMidSaveLeavesAWholeArchive) {
  // All rounds share one archive, so each child starts from what the previous kill left; the round
  // number in the ids keeps their events apart.
  Dir d;
  const auto p = d.path() / "events.json";
  const std::int64_t now = 2'000'000;
  for (int round = 0; round < 6; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipefd[0]);
      // Each generation adds 40 events with long titles, so every save rewrites a growing file.
      for (int gen = 0;; ++gen) {
        std::vector<MarketEvent> fresh;
        for (int i = 0; i < 40; ++i) {
          auto e = ev("r" + std::to_string(round) + "g" + std::to_string(gen) + "-" + std::to_string(i),
                      now - gen);
          e.title = std::string(300, 'x');
          fresh.push_back(std::move(e));
        }
        // The child leaves by _exit so that it never runs the test's own cleanup, such as removing
        // the shared directory. Exit codes 3 and 4 mean it was not ended by a signal, which the
        // parent's check reports.
        if (!event_store::commit(p, std::move(fresh), now).saved) ::_exit(3);
        // The number is sent only after the commit has returned, so whatever the parent reads
        // names a finished save.
        if (::write(pipefd[1], &gen, sizeof gen) != sizeof gen) ::_exit(4);
      }
    }
    ::close(pipefd[1]);
    int saved = -1, gen = 0;
    // A few saves first, then the kill at a different point of a later save each round.
    while (saved < 2 && ::read(pipefd[0], &gen, sizeof gen) == sizeof gen) saved = gen;
    // The delay grows from 1 to 36 ms over the six rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + 7 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own: " << status;
    while (::read(pipefd[0], &gen, sizeof gen) == sizeof gen) saved = gen;
    ::close(pipefd[0]);
    // The drain above collects numbers sent before the kill but not yet read. It ends only because
    // both write ends are closed, the parent's by its own close and the child's by its death.
    ASSERT_GE(saved, 0) << "no save finished before the kill";

    const std::string text = slurp(p);
    auto loaded = event_store::load(p);
    // Loading skips bad records, so a successful load alone proves little; encoding the result
    // again gives the same bytes only if nothing was skipped.
    EXPECT_EQ(event_store::encode(loaded), text) << "every record of the file is whole and read back";
    std::set<std::string> have;
    for (auto& e : loaded) have.insert(e.id);
    // Checks up to the last reported generation; a later one may also be there, if its save
    // finished but its number was never sent.
    for (int g = 0; g <= saved; ++g)
      for (int i = 0; i < 40; ++i) {
        const std::string id =
            "r" + std::to_string(round) + "g" + std::to_string(g) + "-" + std::to_string(i);
        ASSERT_TRUE(have.count(id)) << id << " was saved before the kill and is gone";
      }
    // Whatever the killed process left behind must not stop the next commit.
    ASSERT_TRUE(event_store::commit(p, {ev("after-" + std::to_string(round), now)}, now).saved);
  }
}

}  // namespace
