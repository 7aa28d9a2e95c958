#pragma once
// The front-end files embedded in the executable (Brotli-compressed) and the rules for serving them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct Asset {
  std::string_view key;  // path under the build directory with a leading "/"
  const unsigned char* data;
  std::size_t size;        // compressed bytes
  std::size_t plain_size;  // bytes after decompression
};

// Finds the file for a request path (query string and fragment ignored): the exact key, then key + ".html",
// then key + "/index.html", and otherwise "/index.html". Null only when the table has no "/index.html".
const Asset* resolve_asset(std::span<const Asset> table, std::string_view request_path);

// The content type served for a key, by its extension.
std::string_view content_type(std::string_view key);

// The decompressed bytes of an asset; nullopt when the stored bytes are not valid Brotli of the stated size.
std::optional<std::string> inflate(const Asset& asset);

}  // namespace shell
