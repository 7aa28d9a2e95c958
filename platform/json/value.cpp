/*
 * Implements the lenient side of Value: each accessor asks the variant for the wanted alternative
 * and otherwise returns a fallback, none or a shared empty object, so lookups can be chained
 * without checks. describe turns a value into the wording used in type errors.
 */
#include "platform/json/value.hpp"

#include <charconv>
#include <cmath>

#include "platform/json/writer.hpp"

namespace json {

namespace {
// Accessors return references, so their fallbacks need storage that outlives the call. These
// constants are shared by all values.
const Value NULL_VALUE{};
const std::string EMPTY_STRING;
const Value::Array EMPTY_ARRAY;
const Value::Object EMPTY_OBJECT;
}  // namespace

bool Value::as_bool(bool fallback) const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return fallback;
}

double Value::as_double(double fallback) const {
  return number().value_or(fallback);
}

// Integers beyond 2^53 may lose their low digits in the conversion to double.
std::optional<double> Value::number() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> Value::int64() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  // A Value built from uint64_t stays unsigned even when small, so 5 held that way is still
  // returned; anything above INT64_MAX gives none.
  if (auto* u = std::get_if<std::uint64_t>(&v_); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

const std::string& Value::as_string() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return EMPTY_STRING;
}

std::optional<std::string_view> Value::string() const {
  if (auto* s = std::get_if<std::string>(&v_)) return std::string_view(*s);
  return std::nullopt;
}

const Value::Array& Value::items() const {
  if (auto* a = std::get_if<Array>(&v_)) return *a;
  return EMPTY_ARRAY;
}

const Value::Object& Value::members() const {
  if (auto* o = std::get_if<Object>(&v_)) return *o;
  return EMPTY_OBJECT;
}

std::size_t Value::size() const {
  if (auto* a = std::get_if<Array>(&v_)) return a->size();
  if (auto* o = std::get_if<Object>(&v_)) return o->size();
  return 0;
}

// A linear scan in stored order, so the first duplicate wins. The pointer refers into this value
// and is invalidated when its member list is reallocated.
const Value* Value::find(std::string_view key) const {
  if (auto* o = std::get_if<Object>(&v_)) {
    for (const Member& m : *o)
      if (m.key == key) return &m.value;
  }
  return nullptr;
}

const Value& Value::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : NULL_VALUE;
}

const Value& Value::operator[](std::size_t i) const {
  const Array& a = items();
  return i < a.size() ? a[i] : NULL_VALUE;
}

bool Value::operator==(const Value& other) const {
  // Variants compare the held alternative first, so integer 5, unsigned 5 and 5.0 all differ.
  // Objects compare as lists, so member order matters.
  return v_ == other.v_;
}

namespace {
std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Keeps a whole float distinct from an integer in messages: 5 becomes 5.0, while 1e+20 already
  // shows its form. Infinity and NaN are left as they are.
  if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::integer:
      return "integer `" + std::to_string(*v.int64()) + "`";
    case Value::Kind::unsigned_integer:
      // Read from the variant directly because int64() gives none above INT64_MAX.
      return "integer `" + std::to_string(std::get<std::uint64_t>(v.raw())) + "`";
    case Value::Kind::floating:
      return "floating point `" + float_text(v.as_double()) + "`";
    case Value::Kind::string:
      return "string " + quote(v.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "value";
}

}  // namespace json
