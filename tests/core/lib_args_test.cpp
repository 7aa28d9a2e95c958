// Argument reading of the registry, for every argument kind. Binds test handlers to other modules' names, so
// it links the registry alone.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "src/core/lib.hpp"

namespace t {
// time is an integer and the rest are doubles, which shows in the answers: 1 is written back as 1
// for time but as 1.0 for open.
struct Candle {
  std::int64_t time = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};
// The order of the names here is the order of the fields in the JSON text and of the keys in a
// bulk table.
TV_JSON_RECORD(Candle, time, open, high, low, close, volume)
struct ChatMessage {
  std::string role, content;
};
TV_JSON_RECORD(ChatMessage, role, content)
}  // namespace t

namespace {

// Binds small handlers that echo what they were given, so a test can see how each argument was
// converted. The lambdas do not name the JSON keys; the registry matches them to parameters by
// position, so "url" arrives as u and "model" as m.
class Args : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, and the bindings then serve the tests that
  // follow.
  static void SetUpTestSuite() {
    lib::bind("set_llm_config", [](std::string u, std::string m) { return u + "|" + m; });
    lib::bind("set_ai_enabled", [](bool b) { return b; });
    // limit is the one optional parameter: a missing limitPrice and a null one both arrive empty
    // and are echoed as null.
    lib::bind("alpaca_place_order", [](std::string s, std::string side, double qty, std::string type,
                                       std::optional<double> limit, std::string tif) {
      return json::Value(
          json::Value::Array{s, side, qty, type, limit ? json::Value(*limit) : json::Value(), tif});
    });
    // params is taken as raw JSON, so text or null will do, but the key itself must be there.
    lib::bind("run_backtest", [](std::string s, std::uint32_t years, std::uint32_t back, std::uint32_t tf,
                                 json::Value params) {
      // The three numbers are widened to 64 bits before they are put in the array; the range check
      // against u32 has already been made by the reader.
      return json::Value(
          json::Value::Array{s, std::uint64_t{years}, std::uint64_t{back}, std::uint64_t{tf}, params});
    });
    lib::bind("databento_stream_start", [](std::vector<std::string> symbols) { return symbols; });
    lib::bind("save_snapshot", [](const std::vector<std::uint8_t>& bytes, std::string name) {
      return std::to_string(bytes.size()) + ":" + name;
    });
    // The smaller of size and horizon is used so that resize can only shorten the list. A horizon
    // above the number of candles would otherwise pad it with zero candles.
    lib::bind("load_forecast", [](std::vector<t::Candle> candles, std::uint32_t horizon) {
      candles.resize(std::min<std::size_t>(candles.size(), horizon));
      return candles;
    });
    // A failure returned by the handler reaches the caller as its bare text, without the "invalid
    // args" prefix that the reader's own errors carry.
    lib::bind("agent_chat", [](std::vector<t::ChatMessage> m) -> tv::Result<std::string> {
      if (m.empty()) return tv::fail("no messages");
      return m.back().content;
    });
  }
};

TEST_F(Args, ReaderErrorsForEveryKind) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;  // rejection text
  };
  // Arguments are read in the order of the parameters and the first failure ends the call: "{}"
  // lacks both keys, yet the message names url alone. A whole number out of range, such as -1 or
  // 4294967296 (one past the largest u32), is an "invalid value", while 1.5 is an "invalid type".
  // The last row passes the reader and is refused by the handler.
  const Case cases[] = {
      {"set_llm_config", "{}",
       "invalid args `url` for command `set_llm_config`: command set_llm_config missing required key url"},
      {"set_llm_config", R"({"model":"m"})",
       "invalid args `url` for command `set_llm_config`: command set_llm_config missing required key url"},
      {"set_llm_config", R"({"url":5,"model":"m"})",
       "invalid args `url` for command `set_llm_config`: invalid type: integer `5`, expected a string"},
      {"set_llm_config", R"({"url":"u"})",
       "invalid args `model` for command `set_llm_config`: command set_llm_config missing required key "
       "model"},
      {"set_llm_config", R"({"url":null,"model":"m"})",
       "invalid args `url` for command `set_llm_config`: invalid type: null, expected a string"},
      {"set_ai_enabled", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_ai_enabled`: invalid type: string \"true\", expected a "
       "boolean"},
      {"alpaca_place_order", R"({"symbol":"A","side":"buy","qty":"1","orderType":"market","tif":"day"})",
       "invalid args `qty` for command `alpaca_place_order`: invalid type: string \"1\", expected f64"},
      {"alpaca_place_order",
       R"({"symbol":"A","side":"buy","qty":1,"orderType":"limit","limitPrice":"9","tif":"day"})",
       "invalid args `limitPrice` for command `alpaca_place_order`: invalid type: string \"9\", expected "
       "f64"},
      {"alpaca_place_order", R"({"symbol":"A","side":"buy","qty":1,"orderType":"limit"})",
       "invalid args `tif` for command `alpaca_place_order`: command alpaca_place_order missing required key "
       "tif"},
      {"run_backtest", R"({"symbol":"ES","years":1,"back":0,"tfMin":-1,"params":{}})",
       "invalid args `tfMin` for command `run_backtest`: invalid value: integer `-1`, expected u32"},
      {"run_backtest", R"({"symbol":"ES","years":1.5,"back":0,"tfMin":1,"params":{}})",
       "invalid args `years` for command `run_backtest`: invalid type: floating point `1.5`, expected u32"},
      {"run_backtest", R"({"symbol":"ES","years":4294967296,"back":0,"tfMin":1,"params":{}})",
       "invalid args `years` for command `run_backtest`: invalid value: integer `4294967296`, expected u32"},
      {"run_backtest", R"({"symbol":"ES","years":1,"back":0,"tfMin":1})",
       "invalid args `params` for command `run_backtest`: command run_backtest missing required key params"},
      {"databento_stream_start", R"({"symbols":["ES.v.0",1]})",
       "invalid args `symbols` for command `databento_stream_start`: invalid type: integer `1`, expected a "
       "string"},
      {"databento_stream_start", R"({"symbols":"ES.v.0"})",
       "invalid args `symbols` for command `databento_stream_start`: invalid type: string \"ES.v.0\", "
       "expected a "
       "sequence"},
      {"save_snapshot", R"({"bytes":[137,80,256],"name":"x"})",
       "invalid args `bytes` for command `save_snapshot`: invalid value: integer `256`, expected u8"},
      {"save_snapshot", R"({"bytes":[137,-1],"name":"x"})",
       "invalid args `bytes` for command `save_snapshot`: invalid value: integer `-1`, expected u8"},
      {"save_snapshot", R"({"bytes":[1.5],"name":"x"})",
       "invalid args `bytes` for command `save_snapshot`: invalid type: floating point `1.5`, expected u8"},
      {"save_snapshot", R"({"bytes":"iVBO","name":"x"})",
       "invalid args `bytes` for command `save_snapshot`: invalid type: string \"iVBO\", expected a "
       "sequence"},
      {"save_snapshot", R"({"name":"x"})",
       "invalid args `bytes` for command `save_snapshot`: command save_snapshot missing required key bytes"},
      {"load_forecast", R"({"candles":[{"time":1,"open":1,"high":1,"close":1,"volume":1}],"horizon":3})",
       "invalid args `candles` for command `load_forecast`: missing field `low`"},
      {"load_forecast", R"({"candles":[],"horizon":-3})",
       "invalid args `horizon` for command `load_forecast`: invalid value: integer `-3`, expected u32"},
      {"agent_chat", R"({"messages":[{"role":"user"}]})",
       "invalid args `messages` for command `agent_chat`: missing field `content`"},
      {"agent_chat", R"({"messages":[]})", "no messages"},
  };
  for (const Case& c : cases) {
    auto a = lib::call(c.name, c.args);
    ASSERT_FALSE(a.has_value()) << c.name << " " << c.args << " answered " << a.value_or("");
    EXPECT_EQ(a.error(), c.answer) << c.name << " " << c.args;
  }
}

// Gives depth opening marks followed by as many closing ones: nested(2) is "[[]]".
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// A hostile page could send an argument nested far deeper than any command needs; the reader must refuse it
// with its message rather than recurse until the stack runs out.
TEST_F(Args, DeeplyNestedArgumentsAreRefusedNotRecursed) {
  const std::string depth = "invalid JSON: nested deeper than 512 levels";
  // args and answer are std::string here, not pointers as in the other tables, because they are
  // joined at run time and the struct has to own the result.
  const struct {
    const char* name;
    std::string args;
    std::string answer;
  } cases[] = {
      {"run_backtest", R"({"symbol":"ES","years":1,"back":0,"tfMin":1,"params":)" + nested(100000) + "}",
       "invalid args `params` for command `run_backtest`: " + depth},
      {"load_forecast", R"({"horizon":3,"candles":)" + nested(100000) + "}",
       "invalid args `candles` for command `load_forecast`: " + depth},
      {"save_snapshot", R"({"name":"x","bytes":[)" + nested(100000) + "]}",
       "invalid args `bytes` for command `save_snapshot`: " + depth},
  };
  for (const auto& c : cases) {
    auto a = lib::call(c.name, c.args);
    ASSERT_FALSE(a.has_value()) << c.name;
    EXPECT_EQ(a.error(), c.answer) << c.name;
  }
  // An ignored key may be as deep as it likes (it is skipped, not read); real depths still work.
  auto skipped = lib::call("set_llm_config", R"({"url":"u","model":"m","extra":)" + nested(100000) + "}");
  // Reading goes by the parameters, so a key that matches none of them is passed over. Its 100000
  // levels must neither raise the depth error nor exhaust the stack.
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  // 500 levels stay below the limit of 512, so this must go through to the handler.
  auto fine = lib::call("run_backtest",
                        R"({"symbol":"ES","years":1,"back":0,"tfMin":1,"params":)" + nested(500) + "}");
  ASSERT_TRUE(fine.has_value()) << fine.error();
}

TEST_F(Args, AcceptedArgumentsReachTheHandler) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;  // JSON
  };
  // The rows cover what the reader lets pass: keys in another order, unknown keys at the top level
  // and inside a record (extra, vwap), a whole number for a double (2 comes back as 2.0) and the
  // largest u32, 4294967295. In the load_forecast row the horizon of 1 cuts two candles to one.
  const Case cases[] = {
      {"set_llm_config", R"({"model":"m","extra":[1,{"x":2}],"url":"u"})", R"("u|m")"},
      {"set_ai_enabled", R"({"enabled":false})", "false"},
      {"alpaca_place_order", R"({"symbol":"A","side":"buy","qty":2,"orderType":"market","tif":"day"})",
       R"(["A","buy",2.0,"market",null,"day"])"},
      {"alpaca_place_order",
       R"({"symbol":"A","side":"buy","qty":2.5,"orderType":"limit","limitPrice":null,"tif":"day"})",
       R"(["A","buy",2.5,"limit",null,"day"])"},
      {"alpaca_place_order",
       R"({"symbol":"A","side":"sell","qty":1,"orderType":"limit","limitPrice":101.25,"tif":"gtc"})",
       R"(["A","sell",1.0,"limit",101.25,"gtc"])"},
      {"run_backtest", R"({"symbol":"ES","years":1,"back":0,"tfMin":4294967295,"params":{"a":[null,true]}})",
       R"(["ES",1,0,4294967295,{"a":[null,true]}])"},
      {"run_backtest", R"({"symbol":"ES","years":1,"back":0,"tfMin":5,"params":"text"})",
       R"(["ES",1,0,5,"text"])"},
      {"run_backtest", R"({"symbol":"ES","years":1,"back":0,"tfMin":5,"params":null})",
       R"(["ES",1,0,5,null])"},
      {"databento_stream_start", R"({"symbols":[]})", "[]"},
      {"save_snapshot", R"({"bytes":[0,255,137],"name":"n"})", R"("3:n")"},
      {"load_forecast",
       R"({"candles":[{"time":1,"open":1,"high":2,"low":0.5,"close":1.5,"volume":10,"vwap":3},{"time":2,"open":1,"high":1,"low":1,"close":1,"volume":1}],"horizon":1})",
       R"([{"time":1,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0}])"},
      {"agent_chat", R"({"messages":[{"role":"user","content":"hi \u00e9"}]})", R"("hi é")"},
  };
  for (const Case& c : cases) {
    auto a = lib::call(c.name, c.args);
    ASSERT_TRUE(a.has_value()) << c.name << " " << c.args << ": " << a.error();
    // The answer is JSON text, so a string result carries its quotes: the handler's u|m is
    // compared as "u|m" with the quotes included.
    EXPECT_EQ(*a, c.answer) << c.name << " " << c.args;
  }
}

TEST_F(Args, NamesMatchWholeAndCaseSensitive) {
  // Near misses of a real name: other case, a trailing blank, a bare prefix and nothing at all.
  for (const char* name : {"Set_ai_enabled", "set_ai_enabled ", "set_ai", "", "plugin:window|minimize"}) {
    auto a = lib::call(name, R"({"enabled":true})");
    ASSERT_FALSE(a);
    // The name is put into the message unchanged, so the empty one gives two blanks between
    // "Command" and "not".
    EXPECT_EQ(a.error(), std::string("Command ") + name + " not found");
  }
}

TEST_F(Args, TableHasTheCountsByModeAndSubsystem) {
  // by is indexed by the subsystem's number, so it needs a slot for the highest one; 7 slots take
  // 0 to 6.
  int s = 0, a = 0, by[7] = {};
  for (const auto& c : lib::commands()) {
    (c.mode == lib::Mode::sync ? s : a)++;
    by[static_cast<int>(c.subsystem)]++;
  }
  // The numbers depend on each other: 23 and 30 make 53, and so do 11, 9, 16, 3 and 14. Slots 0
  // and 3 are therefore empty, though they are not checked. Adding a command means changing the
  // total, one mode and one subsystem.
  EXPECT_EQ(lib::commands().size(), 53u);
  EXPECT_EQ(s, 23);
  EXPECT_EQ(a, 30);
  EXPECT_EQ(by[1], 11);
  EXPECT_EQ(by[2], 9);
  EXPECT_EQ(by[4], 16);
  EXPECT_EQ(by[5], 3);
  EXPECT_EQ(by[6], 14);
}

TEST_F(Args, SynchronousAnswersBeforeReturnAsynchronousOnAPoolThread) {
  std::thread::id where;
  bool answered = false;
  // The callback writes plain locals without a lock. That works because a synchronous command
  // answers on this thread before dispatch returns.
  lib::dispatch("set_ai_enabled", R"({"enabled":true})", "main", [&](lib::Answer a) {
    answered = a.has_value();
    where = std::this_thread::get_id();
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(where, std::this_thread::get_id());

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::thread::id> async_where;
  // This callback runs on another thread, so what it shares with the test is guarded by mu.
  lib::dispatch("agent_chat", R"({"messages":[{"role":"u","content":"c"}]})", "main", [&](lib::Answer a) {
    EXPECT_EQ(a.value_or(""), "\"c\"");
    std::lock_guard lock(mu);
    async_where = std::this_thread::get_id();
    // Notifying with the lock still held keeps the waiting test from going on, and destroying cv,
    // before this call is done.
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  // The predicate is tested before the first wait, so an answer that came before this line is not
  // missed.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return async_where.has_value(); }));
  EXPECT_NE(*async_where, std::this_thread::get_id());
}

// A list of numeric records can be handed over as values; its text, the same values and every other answer
// stay as lib::call gives them.
TEST_F(Args, RecordListsCanBeHandedOverAsValues) {
  const char* args =
      R"({"candles":[{"time":9007199254740993,"open":4500.25,"high":-0.0,"low":0.1,"close":1e300,"volume":7},
                                   {"time":60,"open":1,"high":2,"low":3,"close":4,"volume":5}],"horizon":2})";
  std::mutex mu;
  std::condition_variable cv;
  // One of these two is filled for each dispatch: table when the result is handed over as values,
  // answer otherwise. Both start empty, which wait relies on.
  std::optional<shell::bulk::Table> table;
  std::optional<lib::Answer> answer;
  auto on_answer = [&](lib::Answer a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
    cv.notify_all();
  };
  auto on_table = [&](shell::bulk::Table t) {
    std::lock_guard lock(mu);
    table = std::move(t);
    cv.notify_all();
  };
  auto wait = [&] {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return table || answer; }));
  };
  lib::dispatch("load_forecast", args, "main", on_answer, on_table);
  wait();
  ASSERT_TRUE(table && !answer);
  EXPECT_EQ(table->keys, (std::vector<std::string>{"time", "open", "high", "low", "close", "volume"}));
  // Two candles of six fields, stored one row after the other, make 12 values; the second candle
  // starts at index 6.
  ASSERT_EQ(table->values.size(), 12u);
  // The integer past 2^53 is rounded as JSON.parse rounds its text; minus zero stays.
  EXPECT_EQ(table->values[0], 9007199254740992.0);
  // Minus zero compares equal to zero, so the sign has to be asked for separately. Index 2 is high
  // of the first candle.
  EXPECT_TRUE(table->values[2] == 0 && std::signbit(table->values[2]));
  // Skips time, open and high of the first candle. What remains is its low, close and volume (0.1,
  // 1e300, 7), then the whole second candle from 60 to 5.
  EXPECT_EQ((std::vector<double>(table->values.begin() + 3, table->values.end())),
            (std::vector<double>{0.1, 1e300, 7, 60, 1, 2, 3, 4, 5}));
  // The text made from the table must be the very text that call gives for the same arguments,
  // although values holds time as a rounded double.
  EXPECT_EQ(lib::Answer(table->text()), lib::call("load_forecast", args));

  // Rejections and answers of other shapes go to on_answer as before.
  table.reset();
  lib::dispatch("load_forecast", R"({"candles":[],"horizon":"x"})", "main", on_answer, on_table);
  wait();
  EXPECT_TRUE(!table && answer && !answer->has_value());
  // The old answer has to go first, or wait would find it and return before the new one is there.
  answer.reset();
  // agent_chat answers with a string, not a list of records, so on_table is passed but stays
  // uncalled.
  lib::dispatch("agent_chat", R"({"messages":[{"role":"u","content":"c"}]})", "main", on_answer, on_table);
  wait();
  EXPECT_EQ(answer, lib::Answer("\"c\""));
}

// Thirty A calls that each wait for all the others: they finish only if all run at once.
TEST_F(Args, ThirtyAsynchronousCallsRunAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  // Each call counts itself and waits for the count to reach 30; wait_for gives up mu meanwhile,
  // so the others can get in. With room for 29 threads the last call could not start until one had
  // timed out and returned false. The handler refers to this test's locals and stays bound, so
  // probe_llm must not be called after the test ends.
  lib::bind("probe_llm", [&] {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 30; });
  });
  // yes is atomic because it is raised before the lock is taken. answers is changed under mu,
  // where the final wait reads it.
  std::atomic<int> yes{0}, answers{0};
  for (int i = 0; i < 30; ++i)
    lib::dispatch("probe_llm", "{}", "main", [&](lib::Answer a) {
      if (a.value_or("") == "true") ++yes;
      std::lock_guard lock(mu);
      // Counted after yes, so once answers is 30 the value of yes is final.
      ++answers;
      cv.notify_all();
    });
  std::unique_lock lock(mu);
  // 30 seconds is longer than the handler's own 20, so calls that time out together can still
  // report false and be counted below.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answers == 30; }));
  EXPECT_EQ(yes.load(), 30);
}

}  // namespace
