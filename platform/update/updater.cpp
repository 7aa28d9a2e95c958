/*
 * Finds, fetches and installs a newer build of the program. The order is check, download, install:
 * check turns the manifest into a Release if it is newer, download fetches its URL and returns the
 * body only after the signatures hold, and install swaps the executable. Config and Release carry
 * the state between the steps, and both network steps go through a Fetch, whose signature http_get
 * fits. install checks no signature itself, so its bytes must be the ones download returned.
 */
#include "platform/update/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/json/dom.hpp"
#include "platform/update/minisign.hpp"
#include "platform/update/version.hpp"

namespace shell::updater {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Cuts a URL down to its lower-case host: after the scheme, user@Host:8443/x gives host and
// [::1]:8080 gives ::1. The path is cut first, so an @ or : inside it is not taken for part of the
// host. Without "://" the result is empty.
std::string host_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with("[")) return lower(rest.substr(1, rest.find(']') - 1));
  return lower(rest.substr(0, rest.find(':')));
}

std::string sys_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool allowed_url(std::string_view url) {
  std::string u = lower(url.substr(0, 8));
  if (u.starts_with("https://")) return !host_of(url).empty();
  if (u.starts_with("http://")) {
    auto h = host_of(url);
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
  }
  return false;
}

std::expected<Release, std::string> parse_manifest(std::string_view body, std::string_view target) {
  // The string views below point into the parser's memory, so each is copied into rel before the
  // parser goes away.
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (json::parse_dom(parser, body, doc)) return std::unexpected("invalid update manifest");
  Release rel;
  std::string_view s;
  // simdjson hands back an error code, so a true condition means the field is missing or not a
  // string. Date and notes may be absent.
  if (doc["version"].get_string().get(s)) return std::unexpected("update manifest lacks `version`");
  rel.version = std::string(s);
  if (!doc["pub_date"].get_string().get(s)) rel.date = std::string(s);
  if (!doc["notes"].get_string().get(s)) rel.notes = std::string(s);
  // A manifest lists one entry per platform, or carries url and signature at its top for a single one.
  simdjson::dom::element entry = doc;
  simdjson::dom::element per_platform;
  // Without an entry for target the lookup fails and entry stays the top level; if that has no url
  // either, there is no download for the platform.
  if (!doc["platforms"][target].get(per_platform)) entry = per_platform;
  if (entry["url"].get_string().get(s))
    return std::unexpected("update manifest has no download for this platform");
  rel.url = std::string(s);
  if (entry["signature"].get_string().get(s)) return std::unexpected("update manifest lacks `signature`");
  rel.signature = std::string(s);
  return rel;
}

std::expected<std::optional<Release>, std::string> check(const Config& cfg, const Fetch& fetch) {
  if (!allowed_url(cfg.endpoint)) return std::unexpected("update endpoint must use https");
  auto res = fetch(cfg.endpoint);
  if (!res) return std::unexpected(res.error());
  if (res->status == 204) return std::optional<Release>{};
  if (res->status != 200)
    return std::unexpected("update server answered status " + std::to_string(res->status));
  auto rel = parse_manifest(res->body, cfg.target);
  if (!rel) return std::unexpected(rel.error());
  auto c = compare_versions(rel->version, cfg.current_version);
  if (!c) return std::unexpected("invalid version `" + rel->version + "` in update manifest");
  // An equal or older version is a normal result with no release, not an error.
  if (*c <= 0) return std::optional<Release>{};
  return std::optional<Release>{std::move(*rel)};
}

std::expected<std::string, std::string> download(const Config& cfg, const Release& rel, const Fetch& fetch) {
  // Key and signature are parsed before the fetch, so a malformed one fails without a long
  // download.
  auto key = minisign::parse_public_key(cfg.pubkey);
  if (!key) return std::unexpected("update public key: " + key.error());
  auto sig = minisign::parse_signature(rel.signature);
  if (!sig) return std::unexpected("update signature: " + sig.error());
  if (!allowed_url(rel.url)) return std::unexpected("update download must use https");
  auto res = fetch(rel.url);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200)
    return std::unexpected("update download answered status " + std::to_string(res->status));
  if (auto ok = minisign::verify(*key, *sig, res->body); !ok) return std::unexpected(ok.error());
  return std::move(res->body);
}

std::expected<void, std::string> install(std::string_view bytes, const std::string& exe_path) {
  namespace fs = std::filesystem;
  fs::path target(exe_path);
  fs::path dir = target.parent_path();
  // The temporary file shares the target's directory because rename works only within one file
  // system. mkstemp fills in the X characters in tmpl itself.
  std::string tmpl = (dir / ".tickvane-update-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(sys_error("cannot create the new executable"));
  auto fail = [&](std::string_view what) {
    // The message is built first because close and unlink may change errno.
    auto msg = sys_error(what);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(msg);
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write the new executable");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // mkstemp creates the file readable and writable by its owner only, so it could not be run yet.
  if (::fchmod(fd, 0755) != 0) return fail("cannot mark the new executable runnable");
  // Synced before the rename, so that a crash does not leave the name pointing at unwritten data.
  if (::fsync(fd) != 0) return fail("cannot sync the new executable");
  ::close(fd);
  if (::rename(tmpl.c_str(), exe_path.c_str()) != 0) {
    auto msg = sys_error("cannot replace the executable");
    ::unlink(tmpl.c_str());
    return std::unexpected(msg);
  }
  // Syncing the directory makes the rename itself last through a crash. A failure is ignored,
  // since the new executable is already in place.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {
std::size_t collect(char* ptr, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(ptr, size * n);
  // Any other count makes libcurl abort the transfer.
  return size * n;
}
}  // namespace

std::expected<Response, std::string> http_get(const std::string& url) {
  if (!allowed_url(url)) return std::unexpected("error sending request for url (" + url + ")");
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("error sending request for url (" + url + ")");
  Response out;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stricter than the first request: a loopback server on http may redirect only to https.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tickvane/0.1 (desktop)");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Proxies come only from the upper-case environment variables.
  for (const char* var : {"HTTPS_PROXY", "ALL_PROXY", "HTTP_PROXY"}) {
    const char* v = std::getenv(var);
    bool https = url.starts_with("https");
    // An https URL tries HTTPS_PROXY, then ALL_PROXY; an http one ALL_PROXY, then HTTP_PROXY. The
    // first non-empty value wins.
    if (v && *v && (std::strcmp(var, "HTTP_PROXY") != 0 || !https) &&
        (std::strcmp(var, "HTTPS_PROXY") != 0 || https)) {
      curl_easy_setopt(curl, CURLOPT_PROXY, v);
      break;
    }
  }
  if (const char* np = std::getenv("NO_PROXY"); np && *np) curl_easy_setopt(curl, CURLOPT_NOPROXY, np);
  CURLcode rc = curl_easy_perform(curl);
  // A 404 is still CURLE_OK here, so callers judge the status. It is read before cleanup frees the
  // handle.
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected("error sending request for url (" + url + ")");
  return out;
}

}  // namespace shell::updater
