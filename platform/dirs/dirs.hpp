#pragma once
// Standard directories (Linux mapping). Each fails with "unknown path" when there is no home directory.
//   app_data()  $XDG_DATA_HOME/com.tickvane.desktop          (default ~/.local/share/...)
//   app_log()   $XDG_DATA_HOME/com.tickvane.desktop/logs
//   app_cache() $XDG_CACHE_HOME/com.tickvane.desktop          (default ~/.cache/...)
//   data_home() $XDG_DATA_HOME                                 (the user data directory)
//   pictures()  XDG_PICTURES_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Pictures
// Nothing is created here.
#include <filesystem>
#include <string_view>

#include "platform/json/error.hpp"

namespace dirs {

inline constexpr std::string_view APP_ID = "com.tickvane.desktop";
inline constexpr std::string_view APP_VERSION = "0.1.20";

tv::Result<std::filesystem::path> home();
tv::Result<std::filesystem::path> data_home();
tv::Result<std::filesystem::path> app_data();
tv::Result<std::filesystem::path> app_log();
tv::Result<std::filesystem::path> app_cache();
tv::Result<std::filesystem::path> pictures();

}  // namespace dirs
