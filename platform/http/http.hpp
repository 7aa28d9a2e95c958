#pragma once
// HTTP(S) client over libcurl. One call, one request; time-outs per request; only http and https; proxies
// only from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY; server certificates checked against the system
// store.
//
//   http::Request req;
//   req.url = endpoints::base("POLYGON", "https://api.polygon.io") + "/v2/aggs/ticker/" +
//   url::encode_component(t); req.query = {{"adjusted", "true"}, {"limit", "50000"}};
//   req.headers.push_back({"Authorization", "Bearer " + key, /*sensitive=*/true});
//   req.timeout = std::chrono::seconds(20);
//   auto resp = http::send(req);                       // tv::Result<Response>
//   if (!resp) return std::unexpected(resp.error());   // "error sending request for url (...)"
//   if (auto ok = resp->error_for_status(); !ok) ...   // "HTTP status client error (404 Not Found) for url
//   (...)" auto body = resp->json<AggResp>();                 // "error decoding response body" on any decode
//   failure
// POST JSON: req.method = "POST"; req.json_body(json::write(payload));  form: req.form_body({{"k","v"}});
// Basic auth: req.basic_auth = {{user, password}} (sensitive). Large downloads: set req.on_body; chunks of a
// 2xx answer go there instead of resp.body (return false to abort; the send then fails). Many at once on one
// thread: auto all = http::send_all(std::move(requests), 16);  // results in input order Sensitive headers
// are never logged and are dropped when a redirect leaves the original scheme/host/port.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/reader.hpp"

namespace http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

inline constexpr std::size_t DEFAULT_MAX_BODY = 16u << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;  // appended form-encoded ("?" or "&")
  std::vector<Header> headers;
  std::string body;
  std::string user_agent;  // empty: none sent
  std::optional<std::pair<std::string, std::string>> basic_auth;
  std::chrono::milliseconds timeout{30'000};     // whole request
  std::chrono::milliseconds connect_timeout{0};  // 0: bounded by timeout only
  // Aborts a transfer that moves no byte for this long (0: off). For long downloads without a total time-out.
  std::chrono::milliseconds idle_timeout{0};
  int max_redirects = 10;
  // Bytes of answer kept in Response::body (error bodies too); past it the send fails with
  // "answer larger than {} bytes for url ({})". Set one that fits the kind of answer.
  std::size_t max_body_bytes = DEFAULT_MAX_BODY;
  std::function<bool(std::string_view chunk)> on_body;

  void json_body(std::string text);  // + Content-Type: application/json
  void form_body(const std::vector<std::pair<std::string, std::string>>& fields);  // + x-www-form-urlencoded
  // The URL with the query appended, as the error texts name it.
  std::string full_url() const;
};

struct Response {
  long status = 0;
  std::string url;  // final URL after redirects
  std::vector<Header> headers;
  std::string body;

  bool ok() const { return status >= 200 && status < 300; }
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive, first match
  // Fails for 4xx/5xx with "HTTP status client error ({} {}) for url ({})" / "... server error ...".
  tv::Result<void> error_for_status() const;
  // Decodes the body; any failure reads "error decoding response body".
  template <class T>
  tv::Result<T> json() const {
    auto v = json::read<T>(body);
    if (!v) return tv::fail("error decoding response body");
    return v;
  }
  tv::Result<json::Value> json_value() const { return json<json::Value>(); }
};

// "Not Found" for 404 and so on ("" when unknown).
std::string_view reason_phrase(long status);

// Transport failures (connect, TLS, time-out, aborted stream) read "error sending request for url ({})". A
// 4xx/5xx status whose body is still incomplete when the time-out strikes is that status with an empty body.
tv::Result<Response> send(const Request& request);

// Runs the requests concurrently on the calling thread (curl multi), at most `parallel` at a time.
std::vector<tv::Result<Response>> send_all(std::vector<Request> requests, std::size_t parallel = 16);

}  // namespace http
