/*
 * Runs HTTP requests through a curl multi handle on the calling thread and follows redirects
 * itself instead of leaving them to curl. send hands one request to send_all, which keeps a
 * bounded set of Transfer objects going: prepare configures a hop, curl calls on_header and
 * on_write to collect the answer, and next_hop turns a redirect into the request for the next hop.
 * Credentials are dropped when a hop changes scheme, host or port. A Transfer must keep its
 * address while curl works on it, because the handle holds raw pointers into it. Results are
 * stored by input index, whatever the order of completion.
 */
#include "platform/http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/url/url.hpp"

namespace http {
namespace {

// curl_global_init must have finished before the first handle is made; call_once makes concurrent
// first callers wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An unset variable and an empty one both come back as an empty string, so callers test only for
// empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Compares byte by byte, ignoring case. The cast to unsigned char is needed because tolower is
// undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The part of a URL that decides whether credentials may travel on to the next hop; two origins
// match only when scheme, host and port are all equal.
struct Origin {
  std::string scheme, host;
  int port = 0;
  bool operator==(const Origin&) const = default;
};

// None when the URL cannot be read the way the transfer reads it; such a URL shares an origin with nothing.
std::optional<Origin> origin_of(std::string_view u) {
  auto p = url::parse_for_transfer(u);
  if (!p) return std::nullopt;
  return Origin{p->scheme, p->host, p->port ? *p->port : (p->scheme == "https" ? 443 : 80)};
}

// One request in flight (one hop of its redirect chain).
struct Transfer {
  // The curl handle points into this object (url, errbuf, the body in req, the object itself as
  // callback data), so none of these may be moved or changed while a hop is running.
  Request req;
  std::size_t index = 0;
  int hops = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;  // this hop's full URL
  Response resp;
  bool aborted = false;
  bool too_big = false;
  char errbuf[CURL_ERROR_SIZE] = {};

  // send_all takes the handle out of the multi handle before a Transfer is destroyed, which curl
  // requires before curl_easy_cleanup.
  ~Transfer() {
    if (header_list) curl_slist_free_all(header_list);
    if (easy) curl_easy_cleanup(easy);
  }
};

// Curl's body callback. Returning less than len makes curl end the transfer with an error; the
// flags aborted and too_big tell send_all why.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  bool redirect = status >= 300 && status < 400;
  // Chunks of a 2xx answer given to on_body are not stored, so max_body_bytes does not bound them.
  // Other statuses fall through, which keeps an error body readable in resp.body.
  if (t->req.on_body && status >= 200 && status < 300) {
    if (!t->req.on_body(std::string_view(data, len))) {
      t->aborted = true;
      return 0;
    }
    return len;
  }
  // The body of a 3xx answer is swallowed and does not count towards the limit, so a redirect that
  // is handed back to the caller has an empty body.
  if (redirect) return len;
  // A body of exactly max_body_bytes still passes. The test comes before the append, so the stored
  // body never exceeds the limit.
  if (t->resp.body.size() + len > t->req.max_body_bytes) {
    t->too_big = true;
    return 0;
  }
  t->resp.body.append(data, len);
  return len;
}

// Curl's header callback, called once per header line, including the status line and the blank
// line that ends the block.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  // A new status line starts a new header block, for example after a 100 Continue or a proxy's
  // CONNECT answer. Clearing here leaves only the last block's headers.
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  t->resp.headers.push_back({std::string(name), std::string(value), false});
  return len;
}

// Sets up the handle for one hop from t.req, both for a new Transfer and for one that goes on
// after a redirect. Everything left from the previous hop is reset first, so options such as
// credentials or a POST body cannot leak into the next one.
void prepare(Transfer& t) {
  if (t.easy) {
    curl_easy_reset(t.easy);
  } else {
    t.easy = curl_easy_init();
  }
  if (t.header_list) {
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
  }
  t.resp = Response{};
  t.aborted = false;
  t.too_big = false;
  t.errbuf[0] = 0;
  const Request& r = t.req;
  CURL* h = t.easy;
  t.url = r.full_url();
  curl_easy_setopt(h, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Curl must not follow redirects on its own, since next_hop decides which method, body and
  // credentials the next hop gets.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for time-outs, which would not work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // An empty string offers all encodings this curl can decode. The callbacks then receive decoded
  // bytes, so max_body_bytes counts the unpacked size.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);

  // Proxies only from the four upper-case variables; an empty CURLOPT_PROXY stops curl reading its own.
  const bool https = t.url.size() >= 6 && iequals(std::string_view(t.url).substr(0, 6), "https:");
  std::string proxy = env(https ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (proxy.empty()) proxy = env("ALL_PROXY");
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  std::string no_proxy = env("NO_PROXY");
  // Set even when empty, so that curl does not fall back to reading a no-proxy variable itself.
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());

  if (r.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  if (r.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  // Curl measures this as a speed below 1 byte per second over whole seconds: 2500 ms becomes 2 s,
  // and 300 ms is raised to 1 s because 0 would turn the check off.
  if (r.idle_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(r.idle_timeout.count() / 1000)));
  }
  if (!r.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, r.user_agent.c_str());
  if (r.basic_auth) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, r.basic_auth->first.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, r.basic_auth->second.c_str());
  }

  for (const Header& hd : r.headers) {
    // In curl's header syntax "Name;" sends a header with an empty value, whereas "Name:" would
    // remove the header.
    std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  // Removes the Expect: 100-continue header that curl may add to larger uploads, and with it the
  // wait for an interim answer.
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  // Curl does not copy the list, so it stays in t.header_list until the next prepare or the
  // destructor frees it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.header_list);

  if (r.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (r.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      // Only the method word changes here. A PUT or PATCH with a body gets its upload behaviour
      // from the POSTFIELDS options below.
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.method == "POST" || !r.body.empty()) {
      // The explicit size keeps zero bytes inside the body intact. POSTFIELDS is not copied
      // either, so t.req.body has to stay untouched during the hop. A POST with an empty body
      // still comes here and sends length 0.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
    }
  }
}

// After a hop finished: the next hop's request, when this one was a redirect to follow.
std::optional<Request> next_hop(Transfer& t) {
  long status = t.resp.status;
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
  char* loc = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &loc);
  // With max_redirects at 0 or below, the 3xx answer itself becomes the result, as it does when
  // there is no Location to follow. Going over a positive limit is an error instead, raised in
  // send_all.
  if (!loc || !*loc || t.req.max_redirects <= 0) return std::nullopt;
  Request next = t.req;
  next.url = loc;
  // Curl reports the redirect target as a complete URL; keeping the query would make full_url
  // append it a second time.
  next.query.clear();
  // A 303 turns everything but HEAD into a GET, while 301 and 302 do so only for POST. A PUT
  // answered with 302, or a POST answered with 307, is repeated with its method and body.
  if (status == 303 || ((status == 301 || status == 302) && t.req.method == "POST")) {
    if (next.method != "HEAD") next.method = "GET";
    next.body.clear();
    std::erase_if(next.headers, [](const Header& h) {
      return iequals(h.name, "Content-Type") || iequals(h.name, "Content-Length");
    });
  }
  const auto from = origin_of(t.url), to = origin_of(next.url);
  // The comparison is between this hop and the next, not with the first URL. What is removed stays
  // removed, because the stripped request becomes the base of later hops, even if one of them
  // returns to the first origin.
  if (!from || !to || !(*from == *to)) {
    std::erase_if(next.headers, [](const Header& h) {
      return h.sensitive || iequals(h.name, "Authorization") || iequals(h.name, "Cookie") ||
             iequals(h.name, "Proxy-Authorization");
    });
    next.basic_auth.reset();
  }
  return next;
}

}  // namespace

void Request::json_body(std::string text) {
  body = std::move(text);
  // Only the default GET is replaced, so a PUT or PATCH chosen beforehand is kept. The header is
  // added, not replaced, so a Content-Type already in the list would be sent as well.
  if (method == "GET") method = "POST";
  headers.push_back({"Content-Type", "application/json", false});
}

void Request::form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  body = url::form_encode(fields);
  if (method == "GET") method = "POST";
  headers.push_back({"Content-Type", "application/x-www-form-urlencoded", false});
}

std::string Request::full_url() const {
  if (query.empty()) return url;
  std::string q = url::form_encode(query);
  std::string out = url;
  auto hash = out.find('#');
  if (hash != std::string::npos) out.resize(hash);
  out += out.find('?') == std::string::npos ? '?' : '&';
  out += q;
  return out;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// The views point at string literals and stay valid for good. error_for_status relies on the empty
// view to recognise a code that has no entry here.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// Statuses outside 400 to 599 pass, including a 3xx that was not followed. A code without a phrase
// reads for example "599 <unknown status code>".
tv::Result<void> Response::error_for_status() const {
  if (status < 400 || status > 599) return {};
  std::string_view reason = reason_phrase(status);
  std::string code =
      reason.empty() ? fmt::format("{} <unknown status code>", status) : fmt::format("{} {}", status, reason);
  return tv::fail("HTTP status {} error ({}) for url ({})", status < 500 ? "client" : "server", code,
                  url::redact_userinfo(url));
}

std::vector<tv::Result<Response>> send_all(std::vector<Request> requests, std::size_t parallel) {
  global_init();
  std::vector<tv::Result<Response>> results(requests.size(), tv::Result<Response>(Response{}));
  if (requests.empty()) return results;
  // With 0, fill would start nothing and the untouched placeholder results would be returned as
  // successes.
  if (parallel == 0) parallel = 1;
  CURLM* multi = curl_multi_init();
  // Held by pointer so that growing or erasing in the vector does not move a Transfer that curl
  // has the address of.
  std::vector<std::unique_ptr<Transfer>> live;
  std::size_t next = 0;

  auto start = [&](std::unique_ptr<Transfer> t) {
    prepare(*t);
    curl_multi_add_handle(multi, t->easy);
    live.push_back(std::move(t));
  };
  auto fill = [&] {
    while (live.size() < parallel && next < requests.size()) {
      auto t = std::make_unique<Transfer>();
      t->req = std::move(requests[next]);
      t->index = next++;
      start(std::move(t));
    }
  };

  fill();
  while (!live.empty()) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = std::find_if(live.begin(), live.end(), [&](auto& t) { return t->easy == easy; });
      if (it == live.end()) continue;
      // The result and handle were copied out of msg above because removing the handle invalidates
      // msg. Taking t out of live also frees its slot for the next fill, or for its own next hop.
      std::unique_ptr<Transfer> t = std::move(*it);
      live.erase(it);
      curl_multi_remove_handle(multi, easy);
      // Checked before the curl code, because the refused write also shows up as a curl error and
      // would otherwise get the general message.
      if (t->too_big) {
        results[t->index] = tv::fail("answer larger than {} bytes for url ({})", t->req.max_body_bytes,
                                     url::redact_userinfo(t->url));
        continue;
      }
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t->resp.status);
      if (code != CURLE_OK) {
        // The failure status already arrived; a body that stalls after it must not hide it.
        if (code == CURLE_OPERATION_TIMEDOUT && t->resp.status >= 400 && t->resp.status <= 599 &&
            !t->aborted) {
          t->resp.body.clear();
          t->resp.url = t->url;
          results[t->index] = std::move(t->resp);
          continue;
        }
        results[t->index] = tv::fail("error sending request for url ({})", url::redact_userinfo(t->url));
        continue;
      }
      char* eff = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff);
      t->resp.url = eff ? eff : t->url;
      if (auto hop = next_hop(*t)) {
        // With max_redirects 10, ten hops are followed and the eleventh redirect fails. The target
        // must also pass is_web_url before it is requested.
        if (t->hops + 1 > t->req.max_redirects || !url::is_web_url(hop->url)) {
          results[t->index] = tv::fail("error following redirect for url ({})", url::redact_userinfo(t->url));
          continue;
        }
        // The same Transfer goes on with its index and hop count, so the final answer lands in the
        // slot of the original request.
        t->req = std::move(*hop);
        ++t->hops;
        start(std::move(t));
        continue;
      }
      results[t->index] = std::move(t->resp);
    }
    fill();
    if (live.empty()) break;
    // Waits until a socket is ready, at most 200 ms, so the loop does not spin; curl_multi_perform
    // then also gets to handle its time-outs.
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
  curl_multi_cleanup(multi);
  return results;
}

// Copies the request because send_all consumes its input; the single result is moved out.
tv::Result<Response> send(const Request& request) {
  std::vector<Request> one;
  one.push_back(request);
  auto r = send_all(std::move(one), 1);
  return std::move(r[0]);
}

}  // namespace http
