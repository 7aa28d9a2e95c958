#pragma once
// The application context fixed at build time: identity, the window `main`, the content-security policy, the
// plug-in permissions of both windows, the update endpoint and key, and the embedded front-end files.
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/context.hpp"

namespace app {

inline constexpr std::string_view PRODUCT_NAME = "tickvane";
inline constexpr std::string_view VERSION = "0.1.20";
inline constexpr std::string_view IDENTIFIER = "com.tickvane.desktop";
inline constexpr std::string_view EDITOR_LABEL = "indicator-editor";
inline constexpr std::string_view UPDATE_PATH = "/updates/latest.json";

// Outside hosts the page reaches directly: build settings in cmake/parts/90-app.cmake (TICKVANE_HOST_*), by
// default the basemap basemaps.cartocdn.com, the radar service rainviewer.com (index api.rainviewer.com), the
// weather alerts api.weather.gov and the natural events eonet.gsfc.nasa.gov. The page must use the same
// hosts. The calendar frame's inline loader is app/calendar-loader.js, byte for byte (import it with "?raw"):
// the policy admits it by its digest, computed from that file at build time.
struct PolicyHosts {
  std::string calendar_widget;  // script and frame of the economic-calendar widget
  std::string basemap;          // map style and tiles, and every subdomain
  std::string radar;            // radar service: API host and tiles on its subdomains
  std::string radar_api;
  std::string weather_api;  // National Weather Service alerts
  std::string events_api;   // natural-events API
  std::string ipc_http;     // the bridge's plain-HTTP origin
};

PolicyHosts policy_hosts();
// The policy text: ten directives in their fixed order; `loader_sha256` is the base64 SHA-256 of the calendar
// widget's inline loader.
std::string content_security_policy(const PolicyHosts& hosts, std::string_view loader_sha256);

std::vector<shell::PermissionManifest> permission_manifests();
std::vector<shell::Grant> grants();

// The whole context; never fails (everything is static data).
shell::Context build_context();

// Build-time values (generated).
std::string_view calendar_loader_sha256();
std::string_view update_base_url();
std::string_view update_public_key();

}  // namespace app
