#pragma once
// The application context the shell needs before it opens a window. Built once at start-up (app/) from values
// fixed at build time; immutable afterwards.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/shell/assets.hpp"
#include "platform/shell/permissions.hpp"

namespace shell {

struct Identity {
  std::string product_name;  // also the window and page title
  std::string version;
  std::string identifier;
};

struct WindowConfig {
  std::string label;
  std::string url;  // application-relative
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = false;
  bool decorations = true;
  bool drag_drop = true;  // the shell's native file-drop handler
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;  // created when the loop is ready, in order
  std::string csp;
  Permissions permissions;
  UpdaterConfig updater;
  std::span<const Asset> assets;
  std::span<const std::uint8_t> window_icon_rgba;  // 32×32 RGBA, 4,096 bytes; empty for none
  // Labels a page may open at run time (besides the configured windows); the grant applies to them too.
  std::vector<std::string> runtime_window_labels;
};

}  // namespace shell
