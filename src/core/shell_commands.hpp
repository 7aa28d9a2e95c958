#pragma once
// The shell's own commands: log_event, open_external, open_logs, save_snapshot.
#include <string>
#include <string_view>

namespace lib {

// Binds the four commands to the registry.
void register_commands();

// The snapshot file name's stem for a page-given name ("" when it has none; exposed for tests).
std::string snapshot_stem(std::string_view name);

}  // namespace lib
