#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

namespace rec {
struct Candle {
  std::int64_t time = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};
TV_JSON_RECORD(Candle, time, open, high, low, close, volume)

struct Tick {
  std::string symbol;
  std::optional<double> price;
  std::vector<std::string> tags;
  std::optional<Candle> bar;
};
TV_JSON_RECORD(Tick, symbol, price, tags, bar)

struct Renamed {
  double bid = 0;
  int count = 7;
};
inline constexpr auto tv_json_fields(std::type_identity<Renamed>) {
  return json::fields("Renamed", json::field("bp", &Renamed::bid),
                      json::field("n", &Renamed::count, json::Default));
}
}  // namespace rec

namespace {

TEST(JsonWrite, RecordsAreCompactInDeclarationOrderWithEveryKey) {
  rec::Candle c{1700000040, 4500.25, 4501.0, 4499.75, 4500.5, 12.0};
  EXPECT_EQ(json::write(c),
            R"({"time":1700000040,"open":4500.25,"high":4501.0,"low":4499.75,"close":4500.5,"volume":12.0})");
  rec::Tick t{"ES.v.0", std::nullopt, {"a", "b"}, std::nullopt};
  EXPECT_EQ(json::write(t), R"({"symbol":"ES.v.0","price":null,"tags":["a","b"],"bar":null})");
  rec::Renamed r{1.5, 2};
  EXPECT_EQ(json::write(std::vector<rec::Renamed>{r, r}), R"([{"bp":1.5,"n":2},{"bp":1.5,"n":2}])");
}

TEST(JsonWrite, NonFiniteNumbersAreNull) {
  rec::Candle c{
      1,   std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      0.0, -0.0};
  EXPECT_EQ(json::write(c), R"({"time":1,"open":null,"high":null,"low":null,"close":0.0,"volume":-0.0})");
}

TEST(JsonWrite, StringsAreEscapedAndInvalidUtf8Replaced) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s", R"("q\"b\\s")"},
      {"a\nb\rc\td\b\f", R"("a\nb\rc\td\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff"
       "end",
       "\"bad\xef\xbf\xbd"
       "end\""},
      {"trunc\xe2\x82", "\"trunc\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate half
  };
  for (const Case& c : cases) EXPECT_EQ(json::quote(c.in), c.out) << c.in;
  EXPECT_EQ(json::write(std::string("\0x", 2)), R"("\u0000x")");
}

// Doubles must look exactly as nlohmann::json writes them.
TEST(JsonWrite, DoublesMatchNlohmann) {
  const double fixed[] = {0.0,
                          1.0,
                          -1.0,
                          4500.25,
                          0.1,
                          1e-4,
                          1.5e-4,
                          1e-5,
                          123456789012345.0,
                          1e15,
                          1e16,
                          1.5e16,
                          1e21,
                          1e100,
                          1e-100,
                          5e-324,
                          1.7976931348623157e308,
                          0.3,
                          2.5,
                          100.0,
                          1234.5678,
                          -0.0001,
                          9007199254740993.0,
                          0.000123456,
                          0.5,
                          0.05,
                          0.0005,
                          0.1 + 0.2,
                          123456789.1234,
                          999999999.9999,
                          1e9 - 0.5,
                          100.10,
                          4500.75,
                          -4499.5,
                          0.00015,
                          12.000001,
                          1e9,
                          999999999.0,
                          0.0625};
  for (double d : fixed) {
    json::Writer w;
    w.number(d);
    EXPECT_EQ(w.str(), nlohmann::json(d).dump()) << d;
  }
  // Prices on a tick grid and whole volumes, as bars carry them: byte-identical.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::int64_t> ticks(0, 40'000'000);
  for (int i = 0; i < 100000; ++i) {
    double d = static_cast<double>(ticks(rng)) * (i % 3 == 0 ? 0.25 : i % 3 == 1 ? 0.01 : 1.0) / 100.0;
    json::Writer w;
    w.number(d);
    ASSERT_EQ(w.str(), nlohmann::json(d).dump()) << d;
  }
  // Arbitrary doubles: ours are the shortest text that reads back exactly; nlohmann's Grisu2 sometimes picks
  // a different last digit or one more digit, never fewer.
  std::uniform_int_distribution<int> exp(-30, 30);
  std::uniform_real_distribution<double> mant(-10, 10);
  for (int i = 0; i < 100000; ++i) {
    double d = mant(rng) * std::pow(10.0, exp(rng));
    json::Writer w;
    w.number(d);
    std::string theirs = nlohmann::json(d).dump();
    ASSERT_EQ(std::strtod(w.str().c_str(), nullptr), d) << w.str();
    ASSERT_LE(w.str().size(), theirs.size()) << w.str() << " vs " << theirs;
  }
}

TEST(JsonRead, RecordErrorsNameTheField) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"({"time":1,"open":1,"high":2,"close":1,"volume":3})", "missing field `low`"},
      {R"({"time":1,"time":2,"open":1,"high":2,"low":0,"close":1,"volume":3})", "duplicate field `time`"},
      {R"({"time":"1","open":1,"high":2,"low":0,"close":1,"volume":3})",
       "invalid type: string \"1\", expected i64"},
      {R"({"time":1.5,"open":1,"high":2,"low":0,"close":1,"volume":3})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"time":1,"open":null,"high":2,"low":0,"close":1,"volume":3})", "invalid type: null, expected f64"},
      {R"([1,2,3])", "invalid type: sequence, expected struct Candle"},
      {R"("x")", "invalid type: string \"x\", expected struct Candle"},
  };
  for (const Case& c : cases) {
    auto r = json::read<rec::Candle>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(JsonRead, UnknownKeysIgnoredOptionalsMayBeMissingOrNull) {
  auto c = json::read<rec::Candle>(
      R"({"x":{"deep":[1,2]},"time":5,"open":1,"high":2,"low":0,"close":1,"volume":3})");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->time, 5);
  EXPECT_EQ(c->volume, 3.0);
  auto t = json::read<rec::Tick>(R"({"symbol":"A","tags":[],"price":null})");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_FALSE(t->price);
  EXPECT_FALSE(t->bar);
  auto missing = json::read<rec::Tick>(R"({"tags":[]})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `symbol`");
  auto r = json::read<rec::Renamed>(R"({"bp":2})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count, 7);  // defaulted field keeps its initial value
}

TEST(JsonRead, IntegerRangesAndKinds) {
  EXPECT_EQ(json::read<std::uint32_t>("4294967295").value(), 4294967295u);
  EXPECT_EQ(json::read<std::uint32_t>("4294967296").error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json::read<std::uint32_t>("-1").error().message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::read<std::uint32_t>("5.0").error().message,
            "invalid type: floating point `5.0`, expected u32");
  EXPECT_EQ(json::read<std::uint8_t>("256").error().message, "invalid value: integer `256`, expected u8");
  EXPECT_EQ(json::read<std::int64_t>("18446744073709551615").error().message,
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(json::read<double>("7").value(), 7.0);
  EXPECT_EQ(json::read<bool>("1").error().message, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(json::read<std::string>("true").error().message,
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(json::read<std::vector<int>>("{}").error().message, "invalid type: map, expected a sequence");
  EXPECT_TRUE(json::read<int>("{").error().message.starts_with("invalid JSON"));
}

TEST(JsonValue, ParsesAndWritesBackInOrder) {
  auto v = json::parse(R"({"b":1,"a":[true,null,"x",-2,1.5,18446744073709551615],"b":2,"s":"\u00e9\n"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get("b").as_double(), 1.0);  // first of a repeated key
  EXPECT_EQ(v->size(), 4u);
  EXPECT_TRUE((*v)["a"][0].as_bool());
  EXPECT_TRUE((*v)["a"][1].is_null());
  EXPECT_EQ((*v)["a"][2].as_string(), "x");
  EXPECT_EQ((*v)["a"][3].int64(), -2);
  EXPECT_FALSE((*v)["a"][4].is_integer());
  EXPECT_TRUE((*v)["a"][9].is_null());
  EXPECT_TRUE(v->get("missing").is_null());
  EXPECT_EQ(json::write(*v), R"({"b":1,"a":[true,null,"x",-2,1.5,18446744073709551615],"b":2,"s":"é\n"})");
  auto bars = json::decode<std::vector<rec::Candle>>(
      json::parse(R"([{"time":1,"open":1,"high":1,"low":1,"close":1,"volume":1}])").value());
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->size(), 1u);
}

// An outside answer may carry integers past 64 bits; they are kept as doubles, never a reason to drop the
// answer.
TEST(JsonValue, IntegersPast64BitsAreKeptAsDoubles) {
  auto v =
      json::parse(R"({"pnl_cents":123456789012345678901234,"low":-9223372036854775809,)"
                  R"("max":18446744073709551615,"min":-9223372036854775808,"text":"99999999999999999999999",)"
                  R"("list":[1,184467440737095516160,2.5e3]})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_DOUBLE_EQ(v->get("pnl_cents").as_double(), 1.2345678901234568e23);
  EXPECT_FALSE(v->get("pnl_cents").is_integer());
  EXPECT_DOUBLE_EQ(v->get("low").as_double(), -9223372036854775809.0);
  EXPECT_TRUE(v->get("max").is_integer());  // the edges still fit
  EXPECT_EQ(v->get("min").int64(), INT64_MIN);
  EXPECT_EQ(v->get("text").as_string(), "99999999999999999999999");
  EXPECT_DOUBLE_EQ(v->get("list")[1].as_double(), 1.8446744073709552e20);
  EXPECT_EQ(v->get("list")[2].as_double(), 2500.0);
  // A number that is malformed stays an error.
  for (const char* bad : {"[01]", "[1.]", "[-]", "[123456789012345678901234567890x]", "[1e]"})
    EXPECT_TRUE(json::parse(bad).error().message.starts_with("invalid JSON")) << bad;
}

TEST(JsonValue, BuildingValuesByHand) {
  std::string_view sv = "view";
  json::Value v(json::Value::Object{
      {"u", json::Value(7u)}, {"s", json::Value(sv)}, {"n", json::Value(std::uint64_t{9})}});
  EXPECT_EQ(json::write(v), R"({"u":7,"s":"view","n":9})");
  EXPECT_EQ(v["u"].int64(), 7);
  EXPECT_EQ(v["n"].int64(), 9);
  EXPECT_EQ(json::decode<std::uint32_t>(v["u"]).value(), 7u);
}

TEST(JsonWrite, StreamingWriterAndRaw) {
  json::Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.integer(1);
  w.begin_object();
  w.end_object();
  w.null();
  w.end_array();
  w.key("raw");
  w.value(json::Raw{R"({"x":1})"});
  w.escaped_key("k\"");
  w.value(std::map<std::string, int>{{"z", 1}, {"y", 2}});
  w.end_object();
  EXPECT_EQ(w.take(), R"({"a":[1,{},null],"raw":{"x":1},"k\"":{"y":2,"z":1}})");
}

}  // namespace

// Outside answers are read through one parser; a document nested past the bound is refused with its message.
TEST(JsonRead, NestingIsBounded) {
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  auto v = json::parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "invalid JSON: nested deeper than 512 levels");
  EXPECT_FALSE(json::parse(std::string(100000, '{')));
  EXPECT_TRUE(json::parse(std::string(512, '[') + std::string(512, ']')));
  auto obj = json::parse(R"({"a":)" + std::string(600, '[') + std::string(600, ']') + "}");
  ASSERT_FALSE(obj);
  EXPECT_EQ(obj.error().message, "invalid JSON: nested deeper than 512 levels");
}
