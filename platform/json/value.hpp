#pragma once
// The general parsed JSON value, for outside services' answers and anything without a fixed record shape:
//   auto v = json::parse(text); then v->get("results"), (*v)["x"].as_double(), v->is_array() ...
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace json {

struct Member;

class Value {
 public:
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;  // document order, duplicates kept

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(unsigned u) : v_(std::int64_t{u}) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const {
    auto k = kind();
    return k == Kind::integer || k == Kind::unsigned_integer || k == Kind::floating;
  }
  // An integer token (no fraction, no exponent) that fits i64 or u64.
  bool is_integer() const {
    auto k = kind();
    return k == Kind::integer || k == Kind::unsigned_integer;
  }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Lenient accessors: the wanted value, or the fallback when the kind differs.
  bool as_bool(bool fallback = false) const;
  double as_double(double fallback = 0) const;  // any number
  std::optional<double> number() const;         // any number, else none
  std::optional<std::int64_t> int64() const;    // integer tokens that fit i64, else none
  const std::string& as_string() const;         // "" when not a string
  std::optional<std::string_view> string() const;

  const Array& items() const;     // empty when not an array
  const Object& members() const;  // empty when not an object
  Array& items_mut() { return std::get<Array>(v_); }
  Object& members_mut() { return std::get<Object>(v_); }
  std::size_t size() const;  // array length or member count

  // Object lookup (first member with that key); a null value when missing or not an object.
  const Value& get(std::string_view key) const;
  const Value& operator[](std::string_view key) const { return get(key); }
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const Value& operator[](std::size_t i) const;  // null when out of range

  bool operator==(const Value&) const;

  const std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>&
  raw() const {
    return v_;
  }

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

// serde-style description of what was found: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Value& v);

}  // namespace json
