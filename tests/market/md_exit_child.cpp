// Returns from main while pool tasks keep asking for latest bars: the caches, locks and endpoint statics they
// use must outlive the static destructors that run at exit. md_exit_test runs this many times.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/endpoints/endpoints.hpp"
#include "platform/keychain/keychain.hpp"
#include "platform/task/task.hpp"
#include "src/market/bar_routing.hpp"
#include "src/market/databento.hpp"

int main(int argc, char** argv) {
  // A key and a history endpoint on a loopback port where nothing listens: every miss is a quick failure that
  // still goes through the cache, the clock and the endpoint lookup.
  keychain::set_store(std::make_shared<keychain::MemoryStore>());
  ::setenv("DATABENTO_API_KEY", "db-exit-test", 1);
  ::setenv("POLYGON_API_KEY", "pg-exit-test", 1);
  ::setenv("TICKVANE_ENDPOINT_DATABENTO_HIST", argc > 1 ? argv[1] : "http://127.0.0.1:9", 1);
  ::setenv("TICKVANE_ENDPOINT_POLYGON", argc > 1 ? argv[1] : "http://127.0.0.1:9", 1);
  ::setenv("TICKVANE_ENDPOINT_MD_EXIT_ELSEWHERE", "http://exit.invalid", 1);
  static std::atomic<int> rounds{0};
  for (int t = 0; t < 8; ++t) {
    task::spawn([t] {
      for (unsigned i = 0;; ++i) {
        const std::string n = std::to_string((i * 8 + static_cast<unsigned>(t)) % 300);
        (void)bar_routing::latest_bar((i & 1 ? "ES" : "fx:EUR") + n);
        if (i % 7 == 0) bar_routing::testing::clear_latest_caches();
        databento::recent_fold("NQ" + n, static_cast<std::int64_t>(i) * 60, 1.0, 1.0);
        (void)databento::databento_recent_bars("NQ" + n);
        (void)endpoints::base("MD_EXIT_ELSEWHERE", "http://127.0.0.1:9");
        rounds.fetch_add(1);
      }
    });
  }
  // Return once the tasks are well under way.
  while (rounds.load() < 400) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
