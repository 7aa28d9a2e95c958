#include "src/lib.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/keychain/keychain.hpp"
#include "platform/task/task.hpp"
#include "src/commands.hpp"
#include "src/config.hpp"

namespace {

// Commands whose module has not landed yet. Each module removes its own names when it binds them.
const std::set<std::string> NOT_LANDED = {
    // market data
    "databento_recent_bars", "databento_stream_start", "databento_stream_stop", "search_symbols",
    // AI and analytics
    "model_fit", "ollama_available",
    "pull_model", "recommended_models", "run_bundled_model",
    "runtime_status", "search_models", "stop_bundled_model",
    // world events
    "load_calendar", "load_events", "load_flights",
};

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    commands::register_all();
  }
};

TEST_F(Registry, UnboundCommandsAreExactlyThoseNotLanded) {
  auto unbound = lib::unbound_commands();
  EXPECT_EQ(std::set<std::string>(unbound.begin(), unbound.end()), NOT_LANDED);
  for (const std::string& name : NOT_LANDED) {
    auto a = lib::call(name, "{}");
    ASSERT_FALSE(a.has_value()) << name;
    EXPECT_EQ(a.error(), name + " is not available yet");
  }
}

}  // namespace
