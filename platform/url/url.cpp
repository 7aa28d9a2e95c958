/*
 * Takes URLs apart, compares that reading with libcurl's, strips user-info from texts and
 * percent-encodes values. parse() works on a cleaned copy of the text and fills a Url whose
 * strings own their data. parse_for_transfer() runs parse() and libcurl's parser on the same text
 * and gives a result only where scheme, host and port agree. The functions share no state between
 * calls.
 */
#include "platform/url/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace url {
namespace {

// ASCII classes, whatever the process locale says a letter is.
bool ascii_alpha(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_alnum(unsigned char c) {
  return ascii_alpha(c) || (c >= '0' && c <= '9');
}
char ascii_lower(unsigned char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

// Expects a lower-cased scheme. For these schemes parse() takes any number of slashes or
// backslashes before the host.
bool is_special(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once only: %41 gives A, while %2541 gives %41. A '%' without two hex digits after it
// stays, which lets the host check turn it down.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Runs on the decoded host, so a delimiter written as %2F or %40 is caught as well. '%' is listed
// for what one decoding leaves behind. Bytes from 0x80 up pass.
bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

}  // namespace

std::optional<Url> parse(std::string_view text) {
  // Outer C0 controls and spaces go, inner tabs and line breaks are removed.
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string s;
  for (std::size_t i = b; i < e; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') s.push_back(text[i]);

  if (s.empty() || !ascii_alpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() &&
         (ascii_alnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  // Without a colon after the scheme characters the text is not an absolute URL.
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  Url u;
  u.scheme = s.substr(0, i);
  std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(), ascii_lower);
  // A view into s, so s must stay unchanged from here on; the Url fields get copies.
  std::string_view rest = std::string_view(s).substr(i + 1);

  // The fragment goes first, because a '?' after '#' belongs to the fragment: /a#b?c has path /a
  // and no query.
  auto split_tail = [&](std::string_view tail) {
    auto hash = tail.find('#');
    if (hash != std::string_view::npos) tail = tail.substr(0, hash);
    auto q = tail.find('?');
    if (q != std::string_view::npos) {
      u.query = std::string(tail.substr(q + 1));
      tail = tail.substr(0, q);
    }
    u.path = std::string(tail);
  };

  // Other schemes have an authority only after "//"; mailto:a@b gets the path a@b and an empty
  // host.
  if (!is_special(u.scheme)) {
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      auto end = rest.find_first_of("/?#");
      std::string_view auth = rest.substr(0, end);
      auto at = auth.rfind('@');
      if (at != std::string_view::npos) auth = auth.substr(at + 1);
      u.host = std::string(auth);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    split_tail(rest);
    return u;
  }

  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  // For these schemes a backslash ends the authority just as a slash does.
  auto end = rest.find_first_of("/\\?#");
  std::string_view auth = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The last '@' ends the user-info, so a@b@c has host c.
  auto at = auth.rfind('@');
  if (at != std::string_view::npos) auth = auth.substr(at + 1);

  std::string_view host = auth, port;
  // Brackets are handled first, as the colons inside an IPv6 literal must not be taken for the
  // start of a port.
  if (!auth.empty() && auth[0] == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = auth.substr(1, close - 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    u.host = std::string(host);
  } else {
    auto colon = auth.find(':');
    if (colon != std::string_view::npos) {
      host = auth.substr(0, colon);
      port = auth.substr(colon + 1);
    }
    std::string h = percent_decode(host);
    if (h.empty() && u.scheme != "file") return std::nullopt;
    for (unsigned char c : h)
      if (forbidden_host_char(c)) return std::nullopt;
    std::transform(h.begin(), h.end(), h.begin(), ascii_lower);
    u.host = std::move(h);
  }
  if (!port.empty()) {
    unsigned long n = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + static_cast<unsigned long>(c - '0');
      // Tested after each digit, so n cannot overflow however long the text is.
      if (n > 65535) return std::nullopt;
    }
    u.port = static_cast<std::uint16_t>(n);
  }
  split_tail(tail);
  return u;
}

std::optional<Url> parse_for_transfer(std::string_view text) {
  // parse() would strip or reinterpret some of these characters, so they are refused before it
  // runs. NUL is among them, so c_str() below gives libcurl the whole text.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == '\\') return std::nullopt;
  auto ours = parse(text);
  if (!ours) return std::nullopt;

  // Frees the handle on each of the early returns below.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h) return std::nullopt;
  const std::string s(text);
  // The flags an easy handle uses when it reads CURLOPT_URL.
  if (curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  // Copies one part out of the handle and frees libcurl's string. None also stands for a part the
  // URL lacks.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(h.get(), which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    std::string out(v);
    curl_free(v);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  // A zone id is a host reading of its own (curl keeps it apart from the address).
  if (part(CURLUPART_ZONEID)) return std::nullopt;
  auto lower = [](std::string v) {
    std::transform(v.begin(), v.end(), v.begin(), ascii_lower);
    return v;
  };
  std::string theirs_host = lower(*host);
  // libcurl keeps the brackets of an IPv6 host, while parse() drops them.
  if (theirs_host.size() >= 2 && theirs_host.front() == '[' && theirs_host.back() == ']')
    theirs_host = theirs_host.substr(1, theirs_host.size() - 2);
  // No flag for default ports is passed, so a URL without a port gives none here, just as in
  // parse().
  std::optional<std::uint16_t> theirs_port;
  if (auto p = part(CURLUPART_PORT)) {
    unsigned long n = 0;
    for (char c : *p) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned long>(c - '0');
      if (n > 65535) return std::nullopt;
    }
    theirs_port = static_cast<std::uint16_t>(n);
  }
  bool same_host = theirs_host == ours->host;
  // One address can have several texts, such as 0:0:0:0:0:0:0:1 and ::1, so the binary addresses
  // are compared. On a match libcurl's form becomes the host.
  if (!same_host && theirs_host.find(':') != std::string::npos) {
    // IPv6 literals: libcurl writes them in their short form.
    in6_addr a{}, b{};
    same_host = inet_pton(AF_INET6, theirs_host.c_str(), &a) == 1 &&
                inet_pton(AF_INET6, ours->host.c_str(), &b) == 1 && std::memcmp(&a, &b, sizeof a) == 0;
    if (same_host) ours->host = theirs_host;
  }
  // The ports also count as different when just one side has one.
  if (lower(*scheme) != ours->scheme || !same_host || theirs_port != ours->port) return std::nullopt;
  // User-info is reported, not refused; a caller that wants none has to look at the flag.
  ours->userinfo = part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
  return ours;
}

std::string redact_userinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    std::size_t auth = scheme_end + 3;
    std::size_t stop = auth;
    while (stop < text.size() && std::string_view("/?#) \t\r\n").find(text[stop]) == std::string_view::npos)
      ++stop;
    std::size_t at = text.substr(auth, stop - auth).rfind('@');
    // Written before auth moves on, or the user-info would be copied with it.
    out.append(text.substr(pos, auth - pos));
    if (at != std::string_view::npos) auth += at + 1;
    out.append(text.substr(auth, stop - auth));
    pos = stop;
  }
  out.append(text.substr(pos));
  return out;
}

// parse() alone decides, so outer blanks are allowed here although parse_for_transfer() refuses
// them.
bool is_web_url(std::string_view text) {
  auto u = parse(text);
  return u && (u->scheme == "http" || u->scheme == "https") && !u->host.empty();
}

// Works byte by byte: é in UTF-8 becomes %C3%A9. '/', '&' and '=' are encoded too, so pass one
// component, not a whole URL.
std::string encode_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

namespace {
// Differs from encode_component(): '*' stays, '~' becomes %7E and a space becomes '+'. A real '+'
// becomes %2B, so the two stay apart.
std::string form_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}
}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // out is empty only before the first pair, since each pair writes at least '='.
    if (!out.empty()) out.push_back('&');
    out += form_component(k);
    out.push_back('=');
    out += form_component(v);
  }
  return out;
}

}  // namespace url
