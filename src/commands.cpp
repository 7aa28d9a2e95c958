/*
 * Registers the commands of the program's modules by calling each module's register_commands() in
 * a fixed order, once per process.
 */
#include "src/commands.hpp"

#include <mutex>

#include "src/agents.hpp"
#include "src/alpaca.hpp"
#include "src/backtest.hpp"
#include "src/config.hpp"
#include "src/databento.hpp"
#include "src/forecast.hpp"
#include "src/lib.hpp"
#include "src/llm.hpp"
#include "src/runtime.hpp"
#include "src/models.hpp"
#include "src/hwfit.hpp"
#include "src/polygon.hpp"
#include "src/symsearch.hpp"
#include "src/calendar.hpp"
#include "src/events.hpp"
#include "src/flights.hpp"
// One include and one call per module; add yours (and set_property(GLOBAL APPEND PROPERTY TICKVANE_COMMAND_LIBS
// <your library>) in your cmake fragment).

namespace commands {

void register_all() {
  static std::once_flag once;
  // Later calls do nothing, and a concurrent caller waits until the first has finished. If a
  // module throws, the flag stays unset and the next call runs the list again from the top,
  // including modules that had already registered.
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
