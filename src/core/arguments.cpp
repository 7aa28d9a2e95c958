/*
 * Turns a call's JSON text into one ArgValue per argument of its command. read_args() walks the
 * top-level object once and matches each key against the command's table. Byte arrays go to
 * read_bytes(), and everything else becomes a json::Value tree through to_value(). A bad value is
 * recorded in its own argument's error, while text that cannot be parsed sets the failure for the
 * whole call. simdjson's On-Demand reader moves forward through the text, so values are consumed
 * in the order they appear.
 */
#include "src/core/arguments.hpp"

#include <simdjson.h>

#include <cstdint>

#include "platform/json/dom.hpp"
#include "platform/json/value.hpp"

namespace lib {
namespace {

namespace od = simdjson::ondemand;

// `depth` counts the arrays and objects around `v`; a deeper text is refused before it can exhaust the stack.
tv::Result<json::Value> to_value(od::value v, std::size_t depth = 0) {
  od::json_type t;
  // On-Demand parsing finds errors only when a value is reached, so each access is checked, not
  // just the start.
  if (v.type().get(t)) return tv::fail("invalid JSON");
  switch (t) {
    case od::json_type::array: {
      if (depth >= json::MAX_DEPTH) return tv::fail(json::depth_message());
      od::array arr;
      if (v.get_array().get(arr)) return tv::fail("invalid JSON");
      json::Value::Array out;
      for (auto el : arr) {
        od::value x;
        if (el.get(x)) return tv::fail("invalid JSON");
        auto cv = to_value(x, depth + 1);
        if (!cv) return cv;
        out.push_back(std::move(*cv));
      }
      return json::Value(std::move(out));
    }
    case od::json_type::object: {
      if (depth >= json::MAX_DEPTH) return tv::fail(json::depth_message());
      od::object obj;
      if (v.get_object().get(obj)) return tv::fail("invalid JSON");
      json::Value::Object out;
      for (auto f : obj) {
        // The key must be read before the value because the reader only moves forward. It is
        // copied into a string that the new member can own.
        std::string_view key;
        if (f.unescaped_key().get(key)) return tv::fail("invalid JSON");
        std::string k(key);
        auto cv = to_value(f.value(), depth + 1);
        if (!cv) return cv;
        out.push_back(json::Member{std::move(k), std::move(*cv)});
      }
      return json::Value(std::move(out));
    }
    case od::json_type::number: {
      // Integers keep their own 64-bit types, since a double would lose digits above 2^53:
      // 9007199254740993 stays exact.
      od::number_type nt;
      if (v.get_number_type().get(nt)) return tv::fail("invalid JSON");
      if (nt == od::number_type::signed_integer) {
        std::int64_t i;
        if (v.get_int64().get(i)) return tv::fail("invalid JSON");
        return json::Value(i);
      }
      if (nt == od::number_type::unsigned_integer) {
        std::uint64_t u;
        if (v.get_uint64().get(u)) return tv::fail("invalid JSON");
        return json::Value(u);
      }
      double d;
      if (v.get_double().get(d)) return tv::fail("invalid JSON");
      return json::Value(d);
    }
    case od::json_type::string: {
      std::string_view s;
      if (v.get_string().get(s)) return tv::fail("invalid JSON");
      return json::Value(std::string(s));
    }
    case od::json_type::boolean: {
      bool b;
      if (v.get_bool().get(b)) return tv::fail("invalid JSON");
      return json::Value(b);
    }
    case od::json_type::null:
      if (!v.is_null()) return tv::fail("invalid JSON");
      return json::Value();
  }
  return tv::fail("invalid JSON");
}

// bytes: an array of integers 0..255, read without building a tree (snapshots reach 32 MiB).
void read_bytes(od::value v, ArgValue& out) {
  // A value too deep to read is reported as such, not as a wrong type.
  auto type_error = [&](od::value x, std::string_view expected) {
    // Reads the offending value in full, as its description goes into the message.
    auto cv = to_value(x);
    if (!cv) return cv.error().message;
    return "invalid type: " + json::describe(*cv) + ", expected " + std::string(expected);
  };
  od::json_type t;
  if (v.type().get(t)) {
    out.error = "invalid JSON";
    return;
  }
  if (t != od::json_type::array) {
    out.error = type_error(v, "a sequence");
    return;
  }
  od::array arr;
  if (v.get_array().get(arr)) {
    out.error = "invalid JSON";
    return;
  }
  for (auto el : arr) {
    od::value x;
    if (el.get(x) || x.type().get(t)) {
      out.error = "invalid JSON";
      return;
    }
    if (t == od::json_type::number) {
      od::number_type nt;
      if (x.get_number_type().get(nt)) {
        out.error = "invalid JSON";
        return;
      }
      if (nt == od::number_type::signed_integer) {
        std::int64_t i = 0;
        if (x.get_int64().get(i)) {
          out.error = "invalid JSON";
          return;
        }
        // 256 stops the reading with an error. The bytes before it stay in out.bytes, so out.error
        // has to be looked at first.
        if (i < 0 || i > 255) {
          out.error = "invalid value: integer `" + std::to_string(i) + "`, expected u8";
          return;
        }
        out.bytes.push_back(static_cast<std::uint8_t>(i));
        continue;
      }
      // simdjson reports this type only for integers of 2^63 and above, so the value is out of
      // range without a test.
      if (nt == od::number_type::unsigned_integer) {
        std::uint64_t u = 0;
        if (x.get_uint64().get(u)) {
          out.error = "invalid JSON";
          return;
        }
        out.error = "invalid value: integer `" + std::to_string(u) + "`, expected u8";
        return;
      }
    }
    // Reached by non-numbers and by fractions such as 1.5.
    out.error = type_error(x, "u8");
    return;
  }
}

}  // namespace

std::vector<ArgValue> read_args(const Command& c, const std::string& args_json,
                                std::optional<std::string>& failure) {
  std::vector<ArgValue> args(c.args.size());
  if (c.args.empty()) return args;
  std::string_view text = args_json;
  auto first_non_blank = text.find_first_not_of(" \t\r\n");
  if (first_non_blank == std::string_view::npos) return args;  // no object: every key missing
  // simdjson needs spare bytes after the end of the text, which this copy provides.
  simdjson::padded_string padded(text);
  od::parser parser;
  od::document doc;
  if (parser.iterate(padded).get(doc)) {
    failure = "invalid JSON";
    return args;
  }
  od::object obj;
  if (doc.get_object().get(obj)) return args;  // not an object: every key missing
  for (auto f : obj) {
    std::string_view key;
    if (f.unescaped_key().get(key)) {
      failure = "invalid JSON";
      return args;
    }
    std::size_t i = 0;
    while (i < c.args.size() && c.args[i].key != key) ++i;
    if (i == c.args.size()) continue;  // keys not read by the command are ignored
    ArgValue& a = args[i];
    // Starts afresh when a key is repeated, so the last one wins and no bytes or error remain from
    // an earlier one.
    a = ArgValue{};
    a.present = true;
    // The kind only picks the reader here; whether a value suits a kind such as `number` or
    // `boolean` is not checked in this function.
    if (c.args[i].kind == Kind::bytes) {
      read_bytes(f.value(), a);
    } else {
      auto v = to_value(f.value());
      if (!v)
        a.error = v.error().message;
      else
        a.value = std::move(*v);
    }
  }
  return args;
}

}  // namespace lib
