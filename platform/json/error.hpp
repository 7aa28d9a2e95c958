#pragma once
// The error value every module returns: `tv::Result<T>` is `std::expected<T, tv::Error>`, and the message is
// the English text the page sees when a command fails.
//
//   tv::Result<int> parse_port(std::string_view s) {
//     if (s.empty()) return tv::fail("empty port");
//     return 8080;
//   }
//   tv::Result<void> ok() { return {}; }
//   return tv::fail("no history for {}", symbol);   // fmt formatting
#include <fmt/format.h>

#include <expected>
#include <string>
#include <utility>

namespace tv {

struct Error {
  std::string message;
  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  const std::string& what() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

template <class... A>
requires(sizeof...(A) > 0) std::unexpected<Error> fail(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<A>(args)...)));
}

}  // namespace tv
