/*
 * Turns a typed query into a short list of stock and ETF symbols. The query is trimmed by Unicode
 * rules and sent to Yahoo's search endpoint; the reply body is parsed into quotes, and each quote
 * passes a filter that checks its type, upper-cases the ticker and picks a display name. Trimming
 * and upper-casing share one UTF-8 decoder that moves forward even on broken input. Nothing is
 * kept between calls.
 */
#include "src/market/symsearch.hpp"

#include <chrono>

#include "platform/endpoints/endpoints.hpp"
#include "platform/http/http.hpp"

namespace symsearch {

namespace {

// Decodes one UTF-8 character at `i`; U+FFFD for a broken sequence (one byte consumed).
char32_t next_char(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length; 0 marks a stray continuation byte or an invalid
  // lead. For C3 9F the length is 2, and 3 shifted by six plus 1F gives DF.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return ++i, U'\uFFFD';
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
    // possible start of its own.
    if ((x >> 6) != 2) return ++i, U'\uFFFD';
    c = (c << 6) | (x & 0x3F);
  }
  i += len;
  return c;
}

// The set matches the Unicode White_Space property, so no-break and ideographic spaces are trimmed
// too.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Upper case by the Unicode rules, as far as it can yield ASCII letters; none for any other character.
std::optional<std::string> ascii_upper(std::string_view s) {
  // One unsupported character rejects the whole string, digits, dots and hyphens included: BRK-B
  // yields none.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = next_char(s, i);
    if (c >= 'a' && c <= 'z')
      out.push_back(static_cast<char>(c - 32));
    else if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c));
    else if (c == 0x131)
      out += "I";  // dotless i
    else if (c == 0x17F)
      out += "S";  // long s
    else if (c == 0xDF)
      out += "SS";  // sharp s
    else if (c == 0xFB00)
      out += "FF";  // the Latin ligatures
    else if (c == 0xFB01)
      out += "FI";
    else if (c == 0xFB02)
      out += "FL";
    else if (c == 0xFB03)
      out += "FFI";
    else if (c == 0xFB04)
      out += "FFL";
    else if (c == 0xFB05 || c == 0xFB06)
      out += "ST";
    else
      return std::nullopt;
  }
  return out;
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    size_t i = begin;
    if (!is_space(next_char(s, i))) break;
    begin = i;
  }
  // Walk back over whole characters: find each character's start by its lead byte.
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) >> 6) == 2) --start;
    size_t i = start;
    // The second test covers a space followed by stray continuation bytes: the walk back lands on
    // the space, but decoding it ends before end, so the broken bytes are kept.
    if (!is_space(next_char(s, i)) || i != end) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::optional<SymHit> accept_quote(std::string_view symbol, const std::optional<std::string>& quote_type,
                                   const std::optional<std::string>& name) {
  if (!quote_type) return std::nullopt;
  std::string kind;
  if (*quote_type == "EQUITY")
    kind = "Stock";
  else if (*quote_type == "ETF")
    kind = "ETF";
  else
    return std::nullopt;
  // The length is tested after upper-casing, since one character may become up to three letters.
  // The result is ASCII, so bytes equal letters and the limit is five.
  auto upper = ascii_upper(symbol);
  if (!upper || upper->empty() || upper->size() > 5) return std::nullopt;
  return SymHit{*upper, name && !name->empty() ? *name : *upper, kind};
}

// Hits keep the order of the reply. A body without quotes gives an empty list, while a repeated
// quotes key or a list that does not decode fails the whole body.
tv::Result<std::vector<SymHit>> hits_from_body(std::string_view body) {
  auto v = json::parse(body);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return tv::fail(json::detail::invalid_type(*v, "struct SearchResp"));
  const json::Value* quotes = nullptr;
  for (const auto& m : v->members()) {
    if (m.key != "quotes") continue;
    if (quotes) return tv::fail("duplicate field `quotes`");
    quotes = &m.value;
  }
  std::vector<SymHit> hits;
  if (!quotes) return hits;
  auto items = json::decode<std::vector<Quote>>(*quotes);
  if (!items) return std::unexpected(items.error());
  for (const Quote& q : *items) {
    // A longname that is present but empty still wins over shortname; accept_quote then shows the
    // ticker instead.
    const std::optional<std::string>& name = q.longname ? q.longname : q.shortname;
    if (auto hit = accept_quote(q.symbol, q.quoteType, name)) hits.push_back(std::move(*hit));
  }
  return hits;
}

tv::Result<std::vector<SymHit>> search_symbols(std::string_view query) {
  std::string q = trim_unicode(query);
  // A blank query returns an empty success without a request.
  if (q.empty()) return std::vector<SymHit>{};
  http::Request req;
  req.url = endpoints::base(ENDPOINT, "https://query2.finance.yahoo.com") + "/v1/finance/search";
  req.query = {{"q", q},
               {"quotesCount", "12"},
               {"newsCount", "0"},
               {"listsCount", "0"},
               {"enableFuzzyQuery", "false"}};
  req.user_agent = "Mozilla/5.0 (tickvane)";
  req.timeout = std::chrono::seconds(10);
  req.max_body_bytes = 2u << 20;
  auto resp = http::send(req);
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok()) {
    if (auto st = resp->error_for_status(); !st) return std::unexpected(st.error());
    return tv::fail("symbol search returned HTTP {}", resp->status);
  }
  auto hits = hits_from_body(resp->body);
  // Parse failures get a prefix here, which tells them apart from transport errors that are passed
  // on unchanged.
  if (!hits) return tv::fail("error decoding response body: {}", hits.error().message);
  return hits;
}

}  // namespace symsearch
