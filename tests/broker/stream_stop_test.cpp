// Stopping a live feed while its host-name lookup hangs: run with the stall shim preloaded, which holds every
// lookup of "localhost" until released. The stop must come back while the lookup is still held.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "platform/keychain/keychain.hpp"
#include "src/broker/alpaca.hpp"
#include "src/core/config.hpp"
#include "src/market/databento.hpp"

namespace {

using namespace std::chrono_literals;

struct Shim {
  void (*arm)(const char*) = nullptr;
  int (*entered)() = nullptr;
  int (*waiting)() = nullptr;
  void (*release)() = nullptr;
  Shim() {
    arm = reinterpret_cast<void (*)(const char*)>(dlsym(RTLD_DEFAULT, "tv_stall_arm"));
    entered = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "tv_stall_entered"));
    waiting = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "tv_stall_waiting"));
    release = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "tv_stall_release"));
  }
  bool loaded() const { return arm && entered && waiting && release; }
};

// Starts a feed whose lookup stalls, stops it, and tells whether the stop returned while the lookup was still
// held. The lookup is released in the end either way (at the latest after a generous wait), so a stop that
// waits on it shows up as a failure rather than a hang.
bool stop_returns_during_a_stalled_lookup(const std::function<void()>& start,
                                          const std::function<void()>& stop) {
  Shim shim;
  const int before = shim.entered();
  shim.arm("localhost");
  start();
  while (shim.entered() == before) std::this_thread::sleep_for(1ms);
  auto stopped = std::async(std::launch::async, stop);
  const bool early = stopped.wait_for(20s) == std::future_status::ready;
  const bool still_held = shim.waiting() > 0;
  shim.release();
  stopped.get();
  return early && still_held;
}

class StreamStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Shim().loaded()) << "run with the stall shim preloaded (LD_PRELOAD)";
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
  }
};

TEST_F(StreamStop, FuturesFeedStopsWithoutWaitingOnTheLookup) {
  ::setenv("DATABENTO_API_KEY", "db-0123456789", 1);
  ::setenv("TICKVANE_ENDPOINT_DATABENTO_LIVE", "http://localhost:9", 1);
  EXPECT_TRUE(stop_returns_during_a_stalled_lookup([] { databento::start_live({"ES.v.0"}); },
                                                   [] { databento::stop_live(); }));
  EXPECT_FALSE(databento::live_running());
  // Switching symbols is a stop and a start: it too comes back while the old lookup hangs.
  EXPECT_TRUE(stop_returns_during_a_stalled_lookup([] { databento::start_live({"ES.v.0"}); },
                                                   [] { databento::stream_start({"NQ.v.0"}); }));
  databento::stop_live();
}

TEST_F(StreamStop, StockTradeStreamStopsWithoutWaitingOnTheLookup) {
  ::setenv("TICKVANE_ENDPOINT_ALPACA_STREAM", "http://localhost:9", 1);
  alpaca::store("PKSTALL", "SKSTALL", true);
  EXPECT_TRUE(stop_returns_during_a_stalled_lookup([] { alpaca::start_stream("AAPL"); },
                                                   [] { alpaca::stop_stream(); }));
}

}  // namespace
