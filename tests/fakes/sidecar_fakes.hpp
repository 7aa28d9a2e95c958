#pragma once
// Loopback stand-ins for the sidecar services the user runs beside the program: the agent sidecar (POST
// /chat), the forecasting sidecar (POST /forecast, GET /health) and the back-testing sidecar (POST /backtest,
// GET /health). Each answers in the service's JSON by default; tests replace any route with on().
#include <string>

#include "tests/fakes/ai_scripted_server.hpp"

namespace fakes {

// POST /chat {"messages":[...]} -> {"reply": "..."}
class AgentSidecarFake : public ScriptedServer {
 public:
  AgentSidecarFake();
  void reply(const std::string& text);
};

// POST /forecast {"candles":[...],"horizon":n} -> {"forecast":[n bars after the last one]}
// GET /health -> {"installed":true,...}
class KronosFake : public ScriptedServer {
 public:
  KronosFake();
};

// POST /backtest {"candles":[...],"dollar":[...],"params":...} -> a result object
// GET /health -> {"status":"ok"}
class BacktestFake : public ScriptedServer {
 public:
  BacktestFake();
};

}  // namespace fakes
