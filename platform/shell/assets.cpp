/*
 * Finds the embedded asset for a request path, names its media type from the extension and unpacks
 * its Brotli data. The three steps are independent functions over a table supplied by the caller,
 * and none of them keeps state.
 */
#include "platform/shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace shell {
namespace {

// A linear search for an exact key. The pointer returned refers into the caller's table and is
// valid only as long as that is.
const Asset* find(std::span<const Asset> table, std::string_view key) {
  for (const auto& a : table)
    if (a.key == key) return &a;
  return nullptr;
}

}  // namespace

// "/login?x=1" is tried as "/login", "/login.html" and "/login/index.html", then falls back to
// "/index.html". The result is null only when the table lacks that page as well.
const Asset* resolve_asset(std::span<const Asset> table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string key(path);
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  if (const Asset* a = find(table, key)) return a;
  if (const Asset* a = find(table, key + ".html")) return a;
  if (const Asset* a = find(table, key + "/index.html")) return a;
  return find(table, "/index.html");
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> TYPES{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // The dot must follow the last slash: "/v1.2/readme" has no extension and gets the default type,
  // while "/a.min.js" is matched as ".js". The comparison is case-sensitive.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    auto ext = key.substr(dot);
    for (const auto& [e, type] : TYPES)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

// plain_size must be the exact unpacked size, as it sets the size of the output buffer.
std::optional<std::string> inflate(const Asset& asset) {
  std::string out(asset.plain_size, '\0');
  std::size_t out_size = out.size();
  // A zero-length buffer pointer must still be valid for the decoder.
  char empty = 0;
  auto* dst = reinterpret_cast<std::uint8_t*>(out.empty() ? &empty : out.data());
  // out_size goes in as the capacity and comes back as the bytes written, so data that unpacks to
  // fewer bytes than declared is refused, just like data that does not fit.
  if (BrotliDecoderDecompress(asset.size, asset.data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.plain_size)
    return std::nullopt;
  return out;
}

}  // namespace shell
