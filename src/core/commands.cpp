/*
 * Runs the registration function of every listed module, so that the command registry holds their
 * handlers before the first command is dispatched. The once flag covers concurrent callers too: a
 * second thread waits here until the first has bound everything.
 */
#include "src/core/commands.hpp"

#include <mutex>

#include "src/ai/agents.hpp"
#include "src/ai/backtest.hpp"
#include "src/ai/forecast.hpp"
#include "src/ai/hwfit.hpp"
#include "src/ai/llm.hpp"
#include "src/ai/models.hpp"
#include "src/ai/runtime.hpp"
#include "src/broker/alpaca.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"
#include "src/core/shell_commands.hpp"
#include "src/market/databento.hpp"
#include "src/market/polygon.hpp"
#include "src/market/symsearch.hpp"
#include "src/world/calendar.hpp"
#include "src/world/events.hpp"
#include "src/world/flights.hpp"
// One include and one call per module; add yours (and set_property(GLOBAL APPEND PROPERTY
// TICKVANE_COMMAND_LIBS <your library>) in your cmake fragment).

namespace commands {

void register_all() {
  // If a registration throws, call_once leaves the flag unset and the next call runs the list
  // again from the top.
  static std::once_flag once;
  std::call_once(once, [] {
    config::register_commands();
    lib::register_commands();
    alpaca::register_commands();
    databento::register_commands();
    polygon::register_commands();
    symsearch::register_commands();
    llm::register_commands();
    agents::register_commands();
    forecast::register_commands();
    backtest::register_commands();
    events::register_commands();
    flights::register_commands();
    calendar::register_commands();
    runtime::register_commands();
    models::register_commands();
    hwfit::register_commands();
  });
}

}  // namespace commands
