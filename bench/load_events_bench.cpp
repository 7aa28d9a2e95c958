// The news pipeline against the loopback feed server: 44 feeds of 50 items each (RSS, RDF, Atom and JSON
// Feed, each answering after its own delay), one of them stalled. The whole run is compared with the slowest
// single feed measured in the same process (the stalled one counts at its time-out); the goal is a ratio of
// at most 1.2, never the sum of the feeds. The time-out is TICKVANE_BENCH_FEED_TIMEOUT_MS (default 3000) to
// keep runs short.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/keychain/keychain.hpp"
#include "src/core/config.hpp"
#include "src/world/events.hpp"
#include "src/world/feeds.hpp"
#include "tests/fakes/world_fakes.hpp"

namespace {

constexpr std::int64_t ITEMS = 50;
constexpr std::size_t STALLED_ROW = 20;

std::string body_for(std::size_t row, std::int64_t now) {
  auto title = [&](std::int64_t i) {
    // A mix the keyword fall-back keeps or drops.
    static const char* words[] = {"Crude rally", "Local fair", "Fed minutes", "Gold and copper slide",
                                  "Sports"};
    return std::string(words[(row + i) % 5]) + " " + std::to_string(row) + "-" + std::to_string(i);
  };
  auto iso = [](std::int64_t t) {
    std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf);
  };
  std::string out;
  switch (row % 4) {
    case 0:
      out = "<rss version=\"2.0\"><channel>";
      for (std::int64_t i = 0; i < ITEMS; ++i)
        out += "<item><title>" + title(i) + "</title><guid>r" + std::to_string(row) + "-" +
               std::to_string(i) + "</guid><link>https://n.example/" + std::to_string(i) +
               "</link><pubDate>" + iso(now - 60 * (i + 1)) +
               "</pubDate><description>Summary text for the item.</description></item>";
      return out + "</channel></rss>";
    case 1:
      out =
          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
          "xmlns=\"http://purl.org/rss/1.0/\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
      for (std::int64_t i = 0; i < ITEMS; ++i)
        out += "<item rdf:about=\"https://d.example/" + std::to_string(row) + "/" + std::to_string(i) +
               "\"><title>" + title(i) + "</title><dc:date>" + iso(now - 90 * (i + 1)) + "</dc:date></item>";
      return out + "</rdf:RDF>";
    case 2:
      out = "<feed xmlns=\"http://www.w3.org/2005/Atom\">";
      for (std::int64_t i = 0; i < ITEMS; ++i)
        out += "<entry><id>urn:" + std::to_string(row) + ":" + std::to_string(i) + "</id><title>" + title(i) +
               "</title><link href=\"https://a.example/" + std::to_string(i) + "\"/><updated>" +
               iso(now - 45 * (i + 1)) + "</updated><summary>Atom summary.</summary></entry>";
      return out + "</feed>";
    default:
      out = R"({"version":"https://jsonfeed.org/version/1.1","items":[)";
      for (std::int64_t i = 0; i < ITEMS; ++i)
        out += std::string(i ? "," : "") + R"({"id":"j)" + std::to_string(row) + "-" + std::to_string(i) +
               R"(","title":")" + title(i) + R"(","url":"https://j.example/1","date_published":")" +
               iso(now - 30 * (i + 1)) + R"("})";
      return out + "]}";
  }
}

struct World {
  fakes::FeedServer feeds;
  fakes::AlertsServer wx;
  std::vector<feeds::FeedDef> rows;
  std::filesystem::path dir;
  std::chrono::milliseconds timeout{3000};

  World() {
    if (const char* t = std::getenv("TICKVANE_BENCH_FEED_TIMEOUT_MS"))
      timeout = std::chrono::milliseconds(std::atoi(t));
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::set_ai_enabled(false);  // the keyword judge: the run's time is the feeds' time
    events::detail::set_feed_timeout(timeout);
    feeds.start();
    feeds.point_endpoints(feeds::own_feed_endpoints(), feeds::SEARCH_ENDPOINT);
    wx.start();
    ::setenv("TICKVANE_ENDPOINT_NWS_ALERTS", wx.base().c_str(), 1);
    rows = feeds::all_feeds();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      fakes::Reply r{200, body_for(i, now), "application/xml", static_cast<int>(20 + (i * 37) % 380)};
      if (i == STALLED_ROW) r.stall = true;
      feeds.serve(rows[i].url, r);
    }
    char tmpl[] = "/tmp/tv-bench-events-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~World() { std::filesystem::remove_all(dir); }
};

void BM_LoadEvents(benchmark::State& state) {
  static World world;
  const auto archive = world.dir / "events.json";
  double whole_ms = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    std::filesystem::remove(archive);
    auto t0 = std::chrono::steady_clock::now();
    auto r = events::fetch_events(archive);
    whole_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    answered = r ? r->size() : 0;
    benchmark::DoNotOptimize(answered);
  }
  // Reference in the same run: each answering feed on its own; the stalled one counts at its time-out.
  double slowest_ms = static_cast<double>(world.timeout.count());
  for (std::size_t i = 0; i < world.rows.size(); ++i) {
    if (i == STALLED_ROW) continue;
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(events::fetch_one(world.rows[i]));
    slowest_ms = std::max(
        slowest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["whole_ms"] = whole_ms;
  state.counters["slowest_feed_ms"] = slowest_ms;
  state.counters["ratio"] = whole_ms / slowest_ms;
  state.counters["events"] = static_cast<double>(answered);
  std::printf("load_events: whole run %.0f ms, slowest single feed %.0f ms, ratio %.2fx (goal <= 1.2x)\n",
              whole_ms, slowest_ms, whole_ms / slowest_ms);
}
BENCHMARK(BM_LoadEvents)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
