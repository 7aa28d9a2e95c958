// The application scheme: the embedded files under tickvane://localhost, and how a scheme request is
// answered.
#include <optional>
#include <string>

#include "platform/shell/answer_stream.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/internal.hpp"
#include "platform/shell/shell.hpp"

namespace shell {

// Answers page requests for embedded files out of memory. on_app_scheme checks the origin, decodes
// the path, looks the file up, inflates it and builds the response; its failures go through
// finish, which builds an answer of any status from a string. Both put the body in a heap string
// behind a GBytes and a stream, and both call set_type last, since that hands the headers over to
// the response.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign, so "100%" and "%4" pass through
    // unchanged, as does "%zz". "%2F" gives 2 * 16 + 15 = 47, a slash. Text is decoded once:
    // "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex(text[i + 1]), l = hex(text[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {

// Headers given to a response replace what it had, the content type among them; with nosniff an answer
// without one is refused (a stylesheet then applies no rules). So the type goes into the headers themselves,
// and is set again once they are in place.
void set_type(WebKitURISchemeResponse* resp, SoupMessageHeaders* h, const char* type) {
  soup_message_headers_replace(h, "Content-Type", type);
  soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
  webkit_uri_scheme_response_set_content_type(resp, type);
}
}  // namespace

void finish(WebKitURISchemeRequest* req, int status, std::string body, const char* type, bool cors) {
  // The GBytes points into this string without copying it, so the string lives on the heap until
  // the last reference to the bytes goes.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = shell::answer_stream_new(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Without this header a page of APP_ORIGIN could not read an answer that comes from another
  // origin.
  if (cors) soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(APP_ORIGIN).c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  set_type(resp, h, type);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_app_scheme(WebKitURISchemeRequest* req, gpointer) {
  const char* uri_c = webkit_uri_scheme_request_get_uri(req);
  std::string_view uri = uri_c ? uri_c : "";
  std::string prefix = std::string(APP_ORIGIN);
  if (!uri.starts_with(prefix) || (uri.size() > prefix.size() && uri[prefix.size()] != '/')) {
    finish(req, 404, "not found", "text/plain; charset=utf-8", false);
    return;
  }
  std::string path(uri.substr(prefix.size()));
  if (path.empty()) path = "/";
  const Asset* a = resolve_asset(S->ctx.assets, percent_decode(path));
  // A path without an asset and an asset that does not inflate both leave the body unset and get
  // the same 500.
  std::optional<std::string> body = a ? inflate(*a) : std::nullopt;
  if (!body) {
    finish(req, 500, "embedded file unreadable", "text/plain; charset=utf-8", false);
    return;
  }
  // Taken from the key of the asset found, not from the requested path, so the type fits the bytes
  // sent.
  std::string type(content_type(a->key));
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = shell::answer_stream_new(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy binds the document that carries it, so only HTML gets it; the prefix test allows a
  // charset after the type.
  if (type.starts_with("text/html"))
    soup_message_headers_append(h, "Content-Security-Policy", S->ctx.csp.c_str());
  set_type(resp, h, type.c_str());
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace shell
