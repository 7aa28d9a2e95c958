#pragma once
// The exit hook: on the application's exit, the background activities that outlive a request are stopped on
// the main thread in a fixed order, whatever order their modules registered in:
//   1. runtime::stop        (the local inference server)
//   2. alpaca::stop_stream  (the stock-trade stream)
//   3. databento::stop_live (the futures live feed)
// A module provides its stop function once, from its register_commands():
//   app::exit_hook::provide(app::exit_hook::Step::databento_stop_live, databento::stop_live);
#include <functional>

namespace app::exit_hook {

enum class Step { runtime_stop = 0, alpaca_stop_stream = 1, databento_stop_live = 2 };

// Sets the function of a step (a later call replaces it).
void provide(Step step, std::function<void()> fn);
// Runs every provided step in order, each to completion; a step not provided is skipped.
void run();
// Forgets every step (tests).
void reset();

}  // namespace app::exit_hook
