#pragma once
// Stock and ETF search for the symbol search box, against a public finance symbol-search service.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"

namespace symsearch {

inline constexpr std::string_view ENDPOINT = "SYMSEARCH";

struct SymHit {
  std::string symbol;
  std::string name;
  std::string kind;  // "Stock" or "ETF"
  bool operator==(const SymHit&) const = default;
};
TV_JSON_RECORD(SymHit, symbol, name, kind)

// One result item of the service's answer.
struct Quote {
  std::string symbol;
  std::optional<std::string> shortname;
  std::optional<std::string> longname;
  std::optional<std::string> quoteType;
};
TV_JSON_RECORD(Quote, symbol, shortname, longname, quoteType)

// The accept rule for one quote: plain-ticker stocks and ETFs only.
std::optional<SymHit> accept_quote(std::string_view symbol, const std::optional<std::string>& quote_type,
                                   const std::optional<std::string>& name);
// The hits of an answer body, in its order.
tv::Result<std::vector<SymHit>> hits_from_body(std::string_view body);
// Trims Unicode white space from both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);

tv::Result<std::vector<SymHit>> search_symbols(std::string_view query);

void register_commands();

}  // namespace symsearch
