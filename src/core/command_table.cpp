// The program's 53 commands: each name with its mode, its argument keys and kinds in reading order, and the
// subsystem that owns it. The page's table (web/src/bridge/commands.ts) is checked against this one.
#include "src/core/lib.hpp"

namespace lib {
namespace {

// Both public functions below go through this one, so listing the commands and looking one up
// always use the same data.
const std::vector<Command>& table() {
  // Built on the first call, which C++ makes thread-safe, and constant from then on. Because the
  // vector never grows or moves, pointers from find_command() stay valid while the program runs.
  // In each row the argument order matters: read_args() returns values by position, so for
  // alpaca_place_order index 0 is the symbol and index 4 the limit price. Reordering a row shifts
  // those indexes. Keys must match the JSON exactly, including the capitals in "tfMin" and
  // "orderType", or the argument stays missing.
  static const std::vector<Command> t = {
      {"data_keys_present", Mode::sync, {}, Subsystem::shell},
      {"log_event", Mode::sync, {{"level", Kind::string}, {"message", Kind::string}}, Subsystem::shell},
      {"open_external", Mode::sync, {{"url", Kind::string}}, Subsystem::shell},
      {"open_logs", Mode::sync, {}, Subsystem::shell},
      {"save_snapshot", Mode::sync, {{"bytes", Kind::bytes}, {"name", Kind::string}}, Subsystem::shell},
      {"set_ai_enabled", Mode::sync, {{"enabled", Kind::boolean}}, Subsystem::shell},
      {"set_databento_key", Mode::sync, {{"key", Kind::string}}, Subsystem::shell},
      {"set_kronos_url", Mode::sync, {{"url", Kind::string}}, Subsystem::shell},
      {"set_llm_config", Mode::sync, {{"url", Kind::string}, {"model", Kind::string}}, Subsystem::shell},
      {"set_llm_key", Mode::sync, {{"key", Kind::string}}, Subsystem::shell},
      {"set_polygon_key", Mode::sync, {{"key", Kind::string}}, Subsystem::shell},
      {"databento_recent_bars", Mode::sync, {{"symbol", Kind::string}}, Subsystem::market_data},
      {"databento_stream_start", Mode::sync, {{"symbols", Kind::strings}}, Subsystem::market_data},
      {"databento_stream_stop", Mode::sync, {}, Subsystem::market_data},
      {"latest_bar", Mode::task, {{"symbol", Kind::string}}, Subsystem::market_data},
      {"load_delta", Mode::task, {{"symbol", Kind::string}}, Subsystem::market_data},
      {"load_history", Mode::task, {{"symbol", Kind::string}}, Subsystem::market_data},
      {"probe_databento", Mode::task, {}, Subsystem::market_data},
      {"probe_polygon", Mode::task, {}, Subsystem::market_data},
      {"search_symbols", Mode::task, {{"query", Kind::string}}, Subsystem::market_data},
      {"agent_chat", Mode::task, {{"messages", Kind::chat_messages}}, Subsystem::ai},
      {"list_models", Mode::task, {}, Subsystem::ai},
      {"load_forecast", Mode::task, {{"candles", Kind::candles}, {"horizon", Kind::u32}}, Subsystem::ai},
      {"model_fit", Mode::sync, {{"model", Kind::string}}, Subsystem::ai},
      {"ollama_available", Mode::task, {}, Subsystem::ai},
      {"probe_backtest", Mode::task, {}, Subsystem::ai},
      {"probe_kronos", Mode::task, {}, Subsystem::ai},
      {"probe_llm", Mode::task, {}, Subsystem::ai},
      {"pull_model", Mode::task, {{"model", Kind::string}}, Subsystem::ai},
      {"recommended_models", Mode::task, {}, Subsystem::ai},
      {"run_analysis", Mode::task, {{"contract", Kind::string}, {"context", Kind::string}}, Subsystem::ai},
      {"run_backtest",
       Mode::task,
       {{"symbol", Kind::string},
        {"years", Kind::u32},
        {"back", Kind::u32},
        {"tfMin", Kind::u32},
        {"params", Kind::any}},
       Subsystem::ai},
      {"run_bundled_model", Mode::task, {{"model", Kind::string}, {"quant", Kind::string}}, Subsystem::ai},
      {"runtime_status", Mode::sync, {}, Subsystem::ai},
      {"search_models", Mode::task, {{"query", Kind::string}}, Subsystem::ai},
      {"stop_bundled_model", Mode::sync, {}, Subsystem::ai},
      {"load_calendar", Mode::task, {}, Subsystem::world_events},
      {"load_events", Mode::task, {}, Subsystem::world_events},
      {"load_flights", Mode::task, {}, Subsystem::world_events},
      {"alpaca_account", Mode::task, {}, Subsystem::brokerage},
      {"alpaca_cancel_order", Mode::task, {{"id", Kind::string}}, Subsystem::brokerage},
      {"alpaca_close_position", Mode::task, {{"symbol", Kind::string}}, Subsystem::brokerage},
      {"alpaca_connected", Mode::sync, {}, Subsystem::brokerage},
      {"alpaca_disconnect", Mode::sync, {}, Subsystem::brokerage},
      {"alpaca_orders", Mode::task, {}, Subsystem::brokerage},
      {"alpaca_place_order",
       Mode::task,
       {{"symbol", Kind::string},
        {"side", Kind::string},
        {"qty", Kind::number},
        {"orderType", Kind::string},
        {"limitPrice", Kind::optional_number},
        {"tif", Kind::string}},
       Subsystem::brokerage},
      {"alpaca_positions", Mode::task, {}, Subsystem::brokerage},
      {"alpaca_quote", Mode::task, {{"symbol", Kind::string}}, Subsystem::brokerage},
      {"alpaca_set_mode", Mode::sync, {{"paper", Kind::boolean}}, Subsystem::brokerage},
      {"alpaca_status", Mode::sync, {}, Subsystem::brokerage},
      {"alpaca_stream_start", Mode::sync, {{"symbol", Kind::string}}, Subsystem::brokerage},
      {"alpaca_stream_stop", Mode::sync, {}, Subsystem::brokerage},
      {"set_alpaca_creds",
       Mode::task,
       {{"key", Kind::string}, {"secret", Kind::string}, {"paper", Kind::boolean}},
       Subsystem::brokerage},
  };
  // An empty argument list has an effect of its own: read_args() returns at once for such a
  // command without looking at the text, so even malformed JSON is no failure there. The kind
  // matters as well: `bytes`, used by save_snapshot, selects the reader that builds no tree, and
  // the other kinds are read as general JSON values.
  return t;
}

}  // namespace

// Hands out the table itself, not a copy, so callers may keep the reference and iterate in the
// order written above.
const std::vector<Command>& commands() {
  return table();
}

// Gives a pointer into the table, which the caller must not delete. An unknown name is an ordinary
// outcome, so the result has to be tested for null before use.
const Command* find_command(std::string_view name) {
  // Compares names exactly, case included: "alpaca_quote" is found and "Alpaca_Quote" is not. The
  // scan stops at the first match, so if a name were entered twice the later row would never be
  // reached. Names should therefore stay unique when a command is added.
  for (const Command& c : table())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace lib
