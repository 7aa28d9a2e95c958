/*
 * Posts one form-encoded range request and feeds the answer's body, chunk by chunk, into a Decoder
 * whose drain() passes records to the caller's callback during the transfer. The outcome is then
 * judged in a fixed order: an error from decoding or the callback, a transport error, the HTTP
 * status, and last a stream that ended too early. The caller may therefore already have handled
 * records when an error comes back.
 */
#include "platform/dbn/historical.hpp"

#include <optional>

#include "platform/http/http.hpp"
#include "platform/json/parse.hpp"

namespace dbn {

tv::Result<Historical> Historical::create(std::string key, HistoricalOptions options) {
  if (key.empty()) return tv::fail("empty Databento API key");
  // A colon ends the user name in HTTP Basic credentials, so a key holding one would be split
  // there; spaces and control characters are refused too.
  for (unsigned char c : key)
    if (c < 0x21 || c == 0x7F || c == ':') return tv::fail("invalid Databento API key");
  return Historical(std::move(key), std::move(options));
}

std::string error_message_from_body(std::string_view body) {
  auto v = json::parse(body);
  if (!v || !v->is_object()) return {};
  const json::Value& detail = v->get("detail");
  if (detail.is_string()) return detail.as_string();
  if (detail.is_object()) {
    if (auto m = detail.get("message").string()) return std::string(*m);
  }
  if (auto m = v->get("message").string()) return std::string(*m);
  return {};
}

tv::Result<void> Historical::get_range(const RangeRequest& r,
                                       const std::function<Result<void>(const Record&)>& on_record) const {
  http::Request req;
  req.method = "POST";
  req.url = options_.base_url + "/v0/timeseries.get_range";
  req.form_body({{"dataset", r.dataset},
                 {"schema", r.schema},
                 {"symbols", r.symbols},
                 {"stype_in", r.stype_in},
                 {"stype_out", r.stype_out},
                 {"start", std::to_string(r.start_ns)},
                 {"end", std::to_string(r.end_ns)},
                 {"encoding", "dbn"},
                 {"compression", "zstd"}});
  req.headers.push_back({"Accept", "application/json", false});
  req.basic_auth = std::make_pair(key_, std::string());
  req.connect_timeout = options_.connect_timeout;
  req.idle_timeout = options_.stall_timeout;
  req.timeout = options_.total_timeout;

  Decoder decoder;
  // on_body can only answer true or false, so the reason for stopping is kept here.
  std::optional<tv::Error> stopped;
  req.on_body = [&](std::string_view chunk) {
    decoder.write(chunk.data(), chunk.size());
    auto ok = decoder.drain(on_record);
    if (!ok) {
      stopped = tv::Error(ok.error().message);
      return false;
    }
    return true;
  };
  auto resp = http::send(req);
  // Looked at before resp, because refusing a chunk also ends the send and this error names the
  // cause.
  if (stopped) return std::unexpected(*stopped);
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok()) {
    std::string message = error_message_from_body(resp->body);
    if (!message.empty()) return tv::fail(std::move(message));
    if (auto st = resp->error_for_status(); !st) return st;
    // Reached when error_for_status() passes a status that ok() rejects.
    return tv::fail("Databento returned HTTP {}", resp->status);
  }
  if (auto done = decoder.finish(); !done) return tv::fail(std::move(done.error().message));
  return {};
}

}  // namespace dbn
