#pragma once
// Self-update: release manifest check, verified download and atomic installation of the executable. The
// network is reached through a fetch function so the logic runs against a loopback fake in tests.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell::updater {

struct Config {
  std::string endpoint;         // manifest URL
  std::string pubkey;           // minisign public key (file text or its base64 form)
  std::string current_version;  // the running version
  std::string target = "linux-x86_64";
};

struct Release {
  std::string version;
  std::string date;   // empty when the manifest has none
  std::string notes;  // empty when the manifest has none
  std::string url;
  std::string signature;  // minisign signature (file text or base64)
};

struct Response {
  long status = 0;
  std::string body;
};
using Fetch = std::function<std::expected<Response, std::string>(const std::string& url)>;

// True for https URLs, and for http on a loopback host (127.0.0.1, ::1, localhost) only.
bool allowed_url(std::string_view url);

// A newer release than the running one, nullopt when there is none (status 204, or not newer).
std::expected<std::optional<Release>, std::string> check(const Config& cfg, const Fetch& fetch);
// Parses a manifest body; exposed for tests.
std::expected<Release, std::string> parse_manifest(std::string_view body, std::string_view target);
// Downloads the release and checks its signature; the verified bytes.
std::expected<std::string, std::string> download(const Config& cfg, const Release& rel, const Fetch& fetch);
// Replaces `exe_path` with `bytes` atomically (a new file beside it, synced, then renamed over it).
std::expected<void, std::string> install(std::string_view bytes, const std::string& exe_path);

// The real fetch over libcurl: GET with a time-out, redirects only to allowed URLs.
std::expected<Response, std::string> http_get(const std::string& url);

}  // namespace shell::updater
