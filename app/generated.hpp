#pragma once
// Declarations of what the build generates from web/dist, the calendar loader and the window icon.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/shell/assets.hpp"

namespace app::generated {

extern const char CALENDAR_LOADER_SHA256[];  // base64 of SHA-256 of app/calendar-loader.js
std::span<const shell::Asset> assets();
std::span<const std::uint8_t> window_icon_rgba();  // 32×32 RGBA

}  // namespace app::generated
