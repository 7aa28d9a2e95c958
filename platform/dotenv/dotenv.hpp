#pragma once
// Loads KEY=VALUE lines from a .env file in the working directory or the nearest parent that has one, never
// overriding a variable already set. Every failure is ignored. A file not owned by the user, or writable by
// group or others, is skipped: it could redirect keys.
#include <filesystem>

namespace dotenv {

void load();
// Same, starting the search at `dir` (tests). Returns the file used, or empty.
std::filesystem::path load_from(const std::filesystem::path& dir);

}  // namespace dotenv
