#pragma once
// Binds every module's command handlers to the registry (src/core/lib.hpp). Call once before the first
// dispatch; calling again does nothing.
namespace commands {
void register_all();
}
