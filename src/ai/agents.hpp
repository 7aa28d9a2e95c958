#pragma once
// The AI desk: the eight-role analysis of one contract (four analysts, a bull and a bear researcher, a
// trader, a risk manager; one model call each, strictly in turn) and the desk chat, answered by the user's
// agent sidecar when one is configured, else by the model.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/error.hpp"
#include "platform/json/record.hpp"
#include "src/ai/llm.hpp"

namespace agents {

struct AgentTake {
  std::string role;
  std::string text;
  bool operator==(const AgentTake&) const = default;
};
TV_JSON_RECORD(AgentTake, role, text)

struct Analysis {
  std::string contract;
  std::vector<AgentTake> analysts;
  std::string bull;
  std::string bear;
  std::string decision;
  std::string risk;
};
TV_JSON_RECORD(Analysis, contract, analysts, bull, bear, decision, risk)

struct Role {
  std::string_view name;
  std::string_view prompt;
};

inline constexpr std::array<Role, 4> ANALYST_ROLES = {{
    {"Fundamentals Analyst",
     "You are the Fundamentals Analyst on a CME futures desk. Reason about supply/demand for this contract "
     "\u2014 "
     "inventories, production, OPEC or central-bank policy, COT positioning, the physical balance. State "
     "what the "
     "fundamental picture argues for. Be concrete; skip hedging filler."},
    {"Sentiment Analyst",
     "You are the Sentiment Analyst on a futures desk. Gauge market risk appetite and positioning around "
     "this "
     "contract \u2014 risk-on vs risk-off, crowding, fear/greed, flow. Say which way sentiment leans and "
     "why."},
    {"News / Macro Analyst",
     "You are the News/Macro Analyst on a futures desk. Using the recent headlines provided, interpret how "
     "current "
     "events and macro indicators bear on this contract. Tie specific events to likely price impact. Ignore "
     "noise."},
    {"Technical Analyst",
     "You are the Technical Analyst on a futures desk. From the price snapshot provided, read trend, "
     "momentum, and "
     "key support/resistance. State what the chart argues for, using MACD/RSI/structure language where it "
     "fits."},
}};

inline constexpr std::string_view BULL_PROMPT =
    "You are the Bullish Researcher. Given the analyst reports, build the strongest evidence-based case to "
    "be LONG "
    "this contract. Engage the bearish risks honestly, then argue the upside.";
inline constexpr std::string_view BEAR_PROMPT =
    "You are the Bearish Researcher. Given the analyst reports, build the strongest evidence-based case to "
    "be "
    "SHORT or to avoid this contract. Engage the bullish points honestly, then argue the downside.";
inline constexpr std::string_view TRADER_PROMPT =
    "You are the Trader. Weigh the analyst reports and the bull/bear debate, then commit to a call: "
    "direction "
    "(LONG / SHORT / FLAT), conviction (low/medium/high), rough timing, and a one-line rationale. Decide "
    "\u2014 do "
    "not sit on the fence unless the evidence is genuinely balanced.";
inline constexpr std::string_view RISK_PROMPT =
    "You are the Risk Manager. Given the proposed trade, approve or flag it. Name the single biggest risk to "
    "the "
    "position and give a sizing/stop note. Be the adult in the room.";

// The text followed by the brevity instruction.
std::string brief(std::string_view text);

// Leading and trailing Unicode white space removed.
std::string trim(std::string_view text);

// The eight calls, each stage seeing the trimmed answers before it; the first failure ends it.
tv::Result<Analysis> analyze(std::string_view contract, std::string_view context);
// "Local AI is off" when the switch is off, else analyze.
tv::Result<Analysis> run_analysis(const std::string& contract, const std::string& context);

// POST {"messages": [...]} to "<base without trailing slashes>/chat" (180 s); the "reply" string as received.
tv::Result<std::string> sidecar_chat(std::string_view base_url,
                                     const std::vector<llm::ChatMessage>& messages);
// The sidecar named by TICKVANE_AGENT_URL, falling back to the model with one warning line.
tv::Result<std::string> agent_chat(const std::vector<llm::ChatMessage>& messages);

// Binds run_analysis and agent_chat.
void register_commands();

}  // namespace agents
