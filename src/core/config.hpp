#pragma once
// Settings every module reads. Call a getter each time you need the value; never keep a copy.
// Resolution: a value set at run time (front end, or the keychain at start-up) > environment > default.
//   config::llm_url()       run-time, TICKVANE_LLM_URL, else a loopback chat server on 8767/11434/1234/8080
//   config::llm_model()     run-time, TICKVANE_LLM_MODEL, "hermes3"
//   config::llm_key()       run-time, TICKVANE_LLM_KEY (trimmed; empty = none)
//   config::llm_key_for(u)  llm_key() when it may go to u: a run-time key only to the origin it was set for
//   config::polygon_key()   run-time, POLYGON_API_KEY (trimmed; empty = none)
//   config::databento_key() run-time, DATABENTO_API_KEY (trimmed; empty = none)
//   config::kronos_url()    run-time, TICKVANE_KRONOS_URL, "http://localhost:8766"
//   config::backtest_url()  TICKVANE_BACKTEST_URL, "http://localhost:8768"
//   config::ai_enabled()    run-time switch, true at launch
// Setters ignore empty or invalid input (URLs must be http/https) and keep the previous value.
// Tests: keychain::set_store(memory store) before touching keys; config::detail::reset() between cases.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"

namespace config {

bool ai_enabled();
std::string llm_url();
std::string llm_model();
std::optional<std::string> llm_key();
// The model key for a request to `url`. A key set at run time (or loaded from the keychain) is bound to the
// origin (scheme, host, port) of the chat URL in effect when it was set and is none for every other origin,
// so a key entered for one provider never reaches the next or a local server; a keychain key stored without
// an origin is none everywhere. The environment's key is unbound.
std::optional<std::string> llm_key_for(std::string_view url);
std::optional<std::string> polygon_key();
std::optional<std::string> databento_key();
std::string kronos_url();
std::string backtest_url();

void set_polygon_key(std::string_view key);
void set_databento_key(std::string_view key);
// Binds the key to the origin of llm_url() at the time of the call.
void set_llm_key(std::string_view key);
void set_kronos_url(std::string_view url);
// `url` may be empty (only the model changes), `model` may be empty (only the URL changes).
void set_llm(std::string_view url, std::string_view model);
// The page's setter: as set_llm, except that an empty URL drops the run-time URL (back to the environment's
// URL or loopback discovery) and, with an empty model as well, the run-time model.
void set_llm_config(std::string_view url, std::string_view model);
void set_ai_enabled(bool enabled);

// [polygon, databento, llm]: a key is available (run-time value or environment, untrimmed, non-empty).
std::array<bool, 3> data_keys_present();

// Fills keys not yet set from the keychain entry (service com.tickvane.desktop, account "datakeys").
void load_keys_from_keychain();

// The keychain record.
struct DataKeys {
  std::optional<std::string> polygon;
  std::optional<std::string> databento;
  std::optional<std::string> llm;
  std::optional<std::string> llm_origin;  // the origin the llm key was entered for
};
TV_JSON_RECORD(DataKeys, polygon, databento, llm, llm_origin)

// Binds set_polygon_key, set_databento_key, set_llm_key, set_kronos_url, set_llm_config, set_ai_enabled,
// data_keys_present.
void register_commands();

namespace detail {
// Every run-time value back to its initial state, discovery cache emptied, ports and clock restored.
void reset();
// Ports probed by discovery (tests use free ephemeral ports).
void set_probe_ports(std::vector<std::uint16_t> ports);
// Monotonic clock used by the discovery cache.
void set_clock(std::function<std::chrono::steady_clock::time_point()> now);
// Number of discovery probes made since reset (each probe round counts once).
int probe_rounds();
}  // namespace detail

}  // namespace config
