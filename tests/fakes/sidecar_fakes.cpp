/*
 * Gives each sidecar fake its default routes, registered in the constructors through on() as
 * either a fixed Reply or a function that builds one from the recorded request.
 */
#include "tests/fakes/sidecar_fakes.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/parse.hpp"

namespace fakes {

AgentSidecarFake::AgentSidecarFake() {
  reply("sidecar says hi");
}

void AgentSidecarFake::reply(const std::string& text) {
  on("POST", "/chat", Reply{200, R"({"reply":)" + json_quote(text) + R"(,"agent":"desk"})"});
}

KronosFake::KronosFake() {
  on("GET", "/health",
     Reply{200, R"({"status":"ok","installed":true,"model":"kronos-small","device":"cpu"})"});
  // A flat forecast continuing the last bar, one minute apart, in the service's own format.
  on("POST", "/forecast", [](const Recorded& req) {
    // With exceptions off, a malformed body becomes a discarded value, which is no object and so
    // gets the 422. The key lookups run only on an object, where a missing key reads as null and
    // fails its type check.
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j["candles"].is_array() || j["candles"].empty() ||
        !j["horizon"].is_number_unsigned())
      return Reply{422, R"({"detail":"bad request"})"};
    const auto& last = j["candles"].back();
    long long t = last["time"].get<long long>();
    double c = last["close"].get<double>();
    nlohmann::json out = nlohmann::json::array();
    // A last bar at time 600 with horizon 3 gives bars at 660, 720 and 780; horizon 0 gives an
    // empty forecast.
    for (unsigned i = 1; i <= j["horizon"].get<unsigned>(); ++i)
      out.push_back(
          {{"time", t + 60LL * i}, {"open", c}, {"high", c}, {"low", c}, {"close", c}, {"volume", 0.0}});
    return Reply{200, nlohmann::json{{"forecast", out}, {"model", "kronos-small"}}.dump()};
  });
}

BacktestFake::BacktestFake() {
  on("GET", "/health", Reply{200, R"({"status":"ok"})"});
  on("POST", "/backtest", [](const Recorded& req) {
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j["candles"].is_array()) return Reply{422, R"({"detail":"bad request"})"};
    // A missing "dollar" reads as null, whose size is 0.
    nlohmann::json out = {{"trades", 0},
                          {"bars", j["candles"].size()},
                          {"dollar_bars", j["dollar"].size()},
                          {"equity", nlohmann::json::array()}};
    return Reply{200, out.dump()};
  });
}

}  // namespace fakes
