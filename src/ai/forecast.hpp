#pragma once
// Client of the forecasting sidecar the user runs beside the program (a Kronos model served over HTTP): the
// chart's bars out, predicted bars back, and a one-sentence health check.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "src/market/databento.hpp"

namespace forecast {

using Candle = databento::Candle;

struct ForecastReq {
  std::vector<Candle> candles;
  std::uint32_t horizon = 0;
};
TV_JSON_RECORD(ForecastReq, candles, horizon)

struct ForecastResp {
  std::vector<Candle> forecast;
};
TV_JSON_RECORD(ForecastResp, forecast)

// POST {candles, horizon} to "<base>/forecast" (120 s); the answer's "forecast" bars unchanged.
tv::Result<std::vector<Candle>> forecast(const std::vector<Candle>& candles, std::uint32_t horizon);

// GET "<base>/health" (5 s), told as one sentence. Never fails.
std::string probe();

// The base URL with every trailing "/" removed.
std::string trim_base(std::string_view base);

// Binds load_forecast and probe_kronos.
void register_commands();

}  // namespace forecast
