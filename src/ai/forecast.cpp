/*
 * Sends chart bars to a forecasting sidecar and returns the bars it predicts, with a separate
 * health probe that ends in a sentence for the user. Both build their address from the configured
 * base URL through trim_base, so a trailing slash there does not double up. forecast passes
 * transport, status and decoding errors to its caller, whereas probe turns them into text.
 */
#include "src/ai/forecast.hpp"

#include <fmt/format.h>

#include <chrono>

#include "platform/http/http.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"

namespace forecast {

namespace {
constexpr std::chrono::seconds FORECAST_TIMEOUT{120};
constexpr std::chrono::seconds HEALTH_TIMEOUT{5};
// The client's error text is the same for a time-out and a refusal, so a failure that took the whole
// time-out counts as one.
constexpr std::chrono::milliseconds TIMEOUT_SLACK{150};
}  // namespace

std::string trim_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

tv::Result<std::vector<Candle>> forecast(const std::vector<Candle>& candles, std::uint32_t horizon) {
  http::Request req;
  req.method = "POST";
  req.url = trim_base(config::kronos_url()) + "/forecast";
  req.json_body(json::write(ForecastReq{candles, horizon}));
  req.timeout = FORECAST_TIMEOUT;
  req.max_body_bytes = 8u << 20;  // a few hundred candles
  auto resp = http::send(req);
  if (!resp) return std::unexpected(std::move(resp.error()));
  // An HTTP error status ends the call here, before its body could be mistaken for a malformed
  // forecast.
  if (auto st = resp->error_for_status(); !st) return std::unexpected(std::move(st.error()));
  auto body = resp->json<ForecastResp>();
  if (!body) return std::unexpected(std::move(body.error()));
  return std::move(body->forecast);
}

std::string probe() {
  http::Request req;
  req.url = trim_base(config::kronos_url()) + "/health";
  req.timeout = HEALTH_TIMEOUT;
  req.max_body_bytes = 64u << 10;
  const auto started = std::chrono::steady_clock::now();
  auto resp = http::send(req);
  if (!resp) {
    // The threshold is 4.85 s: a quicker failure is reported as an absent sidecar.
    if (std::chrono::steady_clock::now() - started >= HEALTH_TIMEOUT - TIMEOUT_SLACK)
      return "Timed out reaching the Kronos sidecar";
    return "No Kronos sidecar (start agent/kronos_server.py)";
  }
  if (!resp->ok()) return fmt::format("Sidecar returned HTTP {}", resp->status);
  auto v = json::parse(resp->body);
  // A reply that is not JSON shows that something answers at this address, but not in the expected
  // form.
  if (!v) return "Sidecar responded oddly";
  const json::Value& installed = v->get("installed");
  // A success status alone is not enough: "installed" must be the JSON boolean true. A string or
  // number there counts as not installed.
  if (installed.is_bool() && installed.as_bool()) return "Connected \u2014 Kronos ready";
  return "Sidecar up, but Kronos not installed (pip install)";
}

void register_commands() {
  lib::bind("load_forecast",
            [](std::vector<Candle> candles, std::uint32_t horizon) { return forecast(candles, horizon); });
  lib::bind("probe_kronos", [] { return probe(); });
}

}  // namespace forecast
