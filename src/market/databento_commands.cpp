// The market-data commands in the registry, and the brokerage's stock bars behind the history routing.
#include "app/exit_hook.hpp"
#include "src/core/lib.hpp"
#include "src/market/bar_routing.hpp"
#include "src/market/databento.hpp"
#include "src/market/polygon.hpp"
#include "src/market/symsearch.hpp"

#if defined(TICKVANE_HAVE_ALPACA)
#include "src/broker/alpaca.hpp"
#endif

namespace databento {

// The lambdas take owned strings by value, so the functions that accept a string_view read storage
// that lives until the call returns.
void register_commands() {
#if defined(TICKVANE_HAVE_ALPACA)
  // The broker goes in as three callables, so the connection state is read whenever the first one
  // is called, not frozen at registration.
  bar_routing::set_broker(bar_routing::Broker{[] { return alpaca::is_connected(); },
                                              [](const std::string& t) { return alpaca::bars(t); },
                                              [](const std::string& t) { return alpaca::latest_bar(t); }});
#endif
  lib::bind("load_history", [](std::string symbol) { return bar_routing::load_history(symbol); });
  lib::bind("latest_bar", [](std::string symbol) { return bar_routing::latest_bar(symbol); });
  lib::bind("load_delta", [](std::string symbol) { return load_delta(symbol); });
  lib::bind("probe_databento", [] { return probe_databento(); });
  // Stopping needs no separate call before a new start, because stream_start stops the running
  // feed first, even when none of its symbols are futures.
  lib::bind("databento_stream_start",
            [](std::vector<std::string> symbols) { stream_start(std::move(symbols)); });
  lib::bind("databento_stream_stop", [] { stop_live(); });
  lib::bind("databento_recent_bars", [](std::string symbol) { return databento_recent_bars(symbol); });
  // The exit step blocks until the feed thread has been joined. With no feed running it does
  // nothing, so it may follow a stop from the page.
  app::exit_hook::provide(app::exit_hook::Step::databento_stop_live, stop_live);
}

}  // namespace databento

namespace polygon {

void register_commands() {
  lib::bind("probe_polygon", [] { return probe(); });
}

}  // namespace polygon

namespace symsearch {

void register_commands() {
  lib::bind("search_symbols", [](std::string query) { return search_symbols(query); });
}

}  // namespace symsearch
