#pragma once
// The bundled llama.cpp server as a child process: starting it for a model-hub model, stopping it, and its
// status with the model download's progress. Installing it is runtime_install, the hub's files runtime_hub.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"

namespace runtime {

inline constexpr std::uint16_t SERVER_PORT = 8767;

struct RuntimeStatus {
  bool installed = false;
  std::optional<std::string> running_model;
  std::optional<double> download_pct;  // a 32-bit value, carried in its shortest decimal form
};
TV_JSON_RECORD(RuntimeStatus, installed, running_model, download_pct)

// Checks of run_bundled_model's arguments (owner/name of letters, digits, '.', '_', '-', neither part "." or
// ".."; quantisation of letters, digits and '_').
bool valid_model_id(std::string_view id);
bool valid_quant(std::string_view quant);

tv::Result<std::string> run_model(const std::filesystem::path& exe, std::string_view model,
                                  std::string_view quant);
tv::Result<std::string> run_bundled_model(std::string_view model, std::string_view quant);
RuntimeStatus runtime_status();
void stop();

// Binds run_bundled_model, stop_bundled_model, runtime_status, and provides runtime::stop to the exit hook.
void register_commands();

namespace detail {
// The child's environment: the names it keeps (PATH, HOME, locale, proxies, HF_*, ...), never keys.
bool child_env_keeps(std::string_view name);
// Percentage of `sum` over `total` as runtime_status reports it (none when either is 0).
std::optional<double> download_pct(std::uint64_t sum, std::uint64_t total);
// The pid of the recorded server (tests).
std::optional<int> server_pid();
// Called between spawning and recording the child (tests).
void set_after_spawn_hook(void (*hook)(int pid));
}  // namespace detail

}  // namespace runtime
