/*
 * Works out per-user directories from environment variables, with defaults under the home
 * directory. home() is the base of the chain: data_home() turns to it when XDG_DATA_HOME gives
 * nothing, app_data() and app_log() extend that result, and a failure is passed up unchanged.
 */
#include "platform/dirs/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace dirs {
namespace {

// An unset, empty or relative value comes back as an empty path, which callers read as "use the
// default".
std::filesystem::path env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v && v[0] == '/') return v;
  return {};
}

}  // namespace

tv::Result<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::filesystem::path(h);
  // Covers a process started without HOME by asking the user database.
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return tv::fail("unknown path");
}

tv::Result<std::filesystem::path> data_home() {
  if (auto d = env_dir("XDG_DATA_HOME"); !d.empty()) return d;
  auto h = home();
  if (!h) return h;
  return *h / ".local" / "share";
}

tv::Result<std::filesystem::path> app_data() {
  auto d = data_home();
  if (!d) return d;
  return *d / APP_ID;
}

tv::Result<std::filesystem::path> app_log() {
  auto d = app_data();
  if (!d) return d;
  return *d / "logs";
}

tv::Result<std::filesystem::path> app_cache() {
  std::filesystem::path base = env_dir("XDG_CACHE_HOME");
  if (base.empty()) {
    auto h = home();
    if (!h) return h;
    base = *h / ".cache";
  }
  return base / APP_ID;
}

tv::Result<std::filesystem::path> pictures() {
  auto h = home();
  if (!h) return h;
  std::filesystem::path config = env_dir("XDG_CONFIG_HOME");
  if (config.empty()) config = *h / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_PICTURES_DIR=";
    if (!line.starts_with(key)) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home /home/u, "$HOME/Pics" becomes /home/u/Pics; 5 is the length of "$HOME".
    if (v.starts_with("$HOME")) v = h->string() + v.substr(5);
    // A relative or empty value is passed over and the search goes on with the next line.
    if (!v.empty() && v[0] == '/') return std::filesystem::path(v);
  }
  return *h / "Pictures";
}

}  // namespace dirs
