#pragma once
// JSON for every module: a fast streaming writer, records whose fields are declared once, a reader that checks
// them, and a general parsed value for outside services' answers.
//
// Records: declare the struct, then its fields once, beside it (same namespace):
//   struct Candle { std::int64_t time = 0; double open = 0, high = 0, low = 0, close = 0, volume = 0; };
//   TV_JSON_RECORD(Candle, time, open, high, low, close, volume)
// When a JSON key differs from the member name, or a missing key should keep the member's default:
//   inline constexpr auto tv_json_fields(std::type_identity<Quote>) {
//     return json::fields("Quote", json::field("bp", &Quote::bid), json::field("t", &Quote::time, json::Default));
//   }
// Writing: json::write(candles) gives compact text, keys in declaration order, every key present; std::optional
// absent and non-finite doubles are null. Doubles look exactly as nlohmann::json writes them (4500.0, 1e+16).
// Reading: json::read<std::vector<Candle>>(text) -> tv::Result<...>. Unknown keys are ignored; errors read
// "missing field `low`", "duplicate field `time`", "invalid type: string \"x\", expected f64".
// std::optional members may be missing or null. Supported member types: bool, integers (range-checked),
// float/double, std::string, std::optional<T>, std::vector<T>, std::map<std::string, T>, json::Value (any
// JSON), json::Raw (pre-written JSON text, write only), nested records.
// Vendor answers: auto v = json::parse(text); then v->get("results"), (*v)["x"].as_double(), v->is_array() ...
//   or decode a part: json::decode<Bar>(v->get("bar")).
// Custom forms (e.g. a record that may also come as an array): define beside the type
//   tv::Result<T> tv_json_decode(std::type_identity<T>, const json::Value&);
//   void tv_json_write(json::Writer&, const T&);
// Streaming by hand: json::Writer w; w.begin_object(); w.key("a"); w.value(1.5); w.end_object(); w.take();
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/error.hpp"

namespace json {

// ---------------------------------------------------------------------------------------------------------------
// General value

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
  bool is_number() const { auto k = kind(); return k == Kind::integer || k == Kind::unsigned_integer || k == Kind::floating; }
  // An integer token (no fraction, no exponent) that fits i64 or u64.
  bool is_integer() const { auto k = kind(); return k == Kind::integer || k == Kind::unsigned_integer; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Lenient accessors: the wanted value, or the fallback when the kind differs.
  bool as_bool(bool fallback = false) const;
  double as_double(double fallback = 0) const;  // any number
  std::optional<double> number() const;          // any number, else none
  std::optional<std::int64_t> int64() const;     // integer tokens that fit i64, else none
  const std::string& as_string() const;          // "" when not a string
  std::optional<std::string_view> string() const;

  const Array& items() const;     // empty when not an array
  const Object& members() const;  // empty when not an object
  Array& items_mut() { return std::get<Array>(v_); }
  Object& members_mut() { return std::get<Object>(v_); }
  std::size_t size() const;       // array length or member count

  // Object lookup (first member with that key); a null value when missing or not an object.
  const Value& get(std::string_view key) const;
  const Value& operator[](std::string_view key) const { return get(key); }
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const Value& operator[](std::size_t i) const;  // null when out of range

  bool operator==(const Value&) const;

  const std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>& raw()
      const {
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

// Already-written JSON text, copied into the output as it stands.
struct Raw {
  std::string text;
};

// Parses any JSON text. Errors read "invalid JSON: ...".
tv::Result<Value> parse(std::string_view text);

// serde-style description of what was found: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Value& v);

// ---------------------------------------------------------------------------------------------------------------
// Record field lists

struct DefaultTag {};
inline constexpr DefaultTag Default{};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  bool defaulted = false;  // missing key keeps the member's initial value
  using record_type = T;
  using member_type = M;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, false};
}
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, DefaultTag) {
  return {key, member, true};
}

template <class... F>
struct Record {
  std::string_view name;
  std::tuple<F...> list;
};

template <class... F>
constexpr Record<F...> fields(std::string_view name, F... f) {
  return {name, std::tuple<F...>(f...)};
}

class Writer;

template <class T>
concept record = requires { tv_json_fields(std::type_identity<T>{}); };

template <class T>
concept custom_writer = requires(Writer& w, const T& t) { tv_json_write(w, t); };

template <class T>
concept custom_reader = requires(const Value& v) {
  { tv_json_decode(std::type_identity<T>{}, v) } -> std::same_as<tv::Result<T>>;
};

// ---------------------------------------------------------------------------------------------------------------
// Writer

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace detail

class Writer {
 public:
  Writer() { out_.reserve(256); }
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void begin_object() { sep(); out_.push_back('{'); comma_ = false; }
  void end_object() { out_.push_back('}'); comma_ = true; }
  void begin_array() { sep(); out_.push_back('['); comma_ = false; }
  void end_array() { out_.push_back(']'); comma_ = true; }
  // A key known to need no escaping (record field names).
  void key(std::string_view k) {
    sep();
    out_.push_back('"');
    out_.append(k);
    out_.append("\":", 2);
    comma_ = false;
  }
  // A key already written with its quotes and colon ("\"time\":").
  void prefixed_key(std::string_view quoted_with_colon) {
    sep();
    out_.append(quoted_with_colon);
    comma_ = false;
  }
  void escaped_key(std::string_view k) { sep(); write_string(k); out_.push_back(':'); comma_ = false; }

  void null() { sep(); out_.append("null", 4); comma_ = true; }
  void boolean(bool b) { sep(); b ? out_.append("true", 4) : out_.append("false", 5); comma_ = true; }
  void number(double d) { sep(); write_double(d); comma_ = true; }
  void integer(std::int64_t i) { sep(); write_int(i); comma_ = true; }
  void unsigned_integer(std::uint64_t u) { sep(); write_uint(u); comma_ = true; }
  void string(std::string_view s) { sep(); write_string(s); comma_ = true; }
  void raw(std::string_view json_text) { sep(); out_.append(json_text); comma_ = true; }

  template <class T>
  void value(const T& v);

  const std::string& str() const { return out_; }
  std::string take() { comma_ = false; return std::move(out_); }
  void clear() { out_.clear(); comma_ = false; }

  // Low-level pieces, exposed for the benchmark and tests.
  void write_double(double d);  // nlohmann-identical for finite values, null otherwise
  void write_int(std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
  }
  void write_uint(std::uint64_t u) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, r.ptr);
  }
  void write_string(std::string_view s);  // quoted, escaped; invalid UTF-8 becomes U+FFFD

 private:
  void sep() {
    if (comma_) out_.push_back(',');
  }
  std::string out_;
  bool comma_ = false;
};

void write_value(Writer& w, const Value& v);

template <class T>
void Writer::value(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (custom_writer<U>) {
    tv_json_write(*this, v);
  } else if constexpr (std::is_same_v<U, Value>) {
    write_value(*this, v);
  } else if constexpr (std::is_same_v<U, Raw>) {
    raw(v.text);
  } else if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::monostate>) {
    null();
  } else if constexpr (std::is_same_v<U, bool>) {
    boolean(v);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    integer(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    unsigned_integer(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    number(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    string(std::string_view(v));
  } else if constexpr (detail::is_optional<U>::value) {
    if (v) value(*v); else null();
  } else if constexpr (detail::is_string_map<U>::value) {
    begin_object();
    for (const auto& [k, x] : v) { escaped_key(k); value(x); }
    end_object();
  } else if constexpr (detail::is_vector<U>::value || detail::is_array<U>::value) {
    begin_array();
    for (const auto& x : v) value(x);
    end_array();
  } else if constexpr (record<U>) {
    static constexpr auto rec = tv_json_fields(std::type_identity<U>{});
    constexpr std::size_t N = std::tuple_size_v<decltype(rec.list)>;
    // Each key with its quotes and colon, made once per record type.
    static const std::array<std::string, N> keys = std::apply(
        [](const auto&... f) { return std::array<std::string, N>{("\"" + std::string(f.key) + "\":")...}; },
        rec.list);
    begin_object();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((prefixed_key(keys[I]), value(v.*(std::get<I>(rec.list).member))), ...);
    }(std::make_index_sequence<N>{});
    end_object();
  } else {
    static_assert(sizeof(U) == 0, "json::Writer: no way to write this type; declare its fields");
  }
}

template <class T>
std::string write(const T& v) {
  using U = std::remove_cvref_t<T>;
  std::size_t reserve = 256;
  if constexpr (detail::is_vector<U>::value) reserve += v.size() * (record<typename U::value_type> ? 96 : 8);
  Writer w(reserve);
  w.value(v);
  return w.take();
}

// A JSON string literal for `s` ("up" -> "\"up\"").
inline std::string quote(std::string_view s) { return write(s); }

// ---------------------------------------------------------------------------------------------------------------
// Reader

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_signed_v<T>) return "i64";
  else return "u64";
}
std::string invalid_type(const Value& v, std::string_view expected);
}  // namespace detail

template <class T>
tv::Result<T> decode(const Value& v);

namespace detail {
template <class T>
tv::Result<T> decode_record(const Value& v) {
  static constexpr auto rec = tv_json_fields(std::type_identity<T>{});
  constexpr std::size_t N = std::tuple_size_v<decltype(rec.list)>;
  if (!v.is_object()) return tv::fail(invalid_type(v, std::string("struct ").append(rec.name)));
  T out{};
  std::array<bool, N> seen{};
  std::optional<tv::Error> err;
  for (const Member& m : v.members()) {
    bool matched = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            const auto& f = std::get<I>(rec.list);
            if (matched || err || f.key != m.key) return;
            matched = true;
            if (seen[I]) {
              err = tv::Error("duplicate field `" + std::string(f.key) + "`");
              return;
            }
            seen[I] = true;
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            auto d = decode<M>(m.value);
            if (!d) err = std::move(d.error());
            else out.*(f.member) = std::move(*d);
          }(),
          ...);
    }(std::make_index_sequence<N>{});
    if (err) return std::unexpected(std::move(*err));
  }
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto& f = std::get<I>(rec.list);
          using M = typename std::remove_cvref_t<decltype(f)>::member_type;
          if (err || seen[I] || f.defaulted || is_optional<M>::value) return;
          err = tv::Error("missing field `" + std::string(f.key) + "`");
        }(),
        ...);
  }(std::make_index_sequence<N>{});
  if (err) return std::unexpected(std::move(*err));
  return out;
}
}  // namespace detail

template <class T>
tv::Result<T> decode(const Value& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (custom_reader<U>) {
    return tv_json_decode(std::type_identity<U>{}, v);
  } else if constexpr (std::is_same_v<U, Value>) {
    return v;
  } else if constexpr (std::is_same_v<U, bool>) {
    if (!v.is_bool()) return tv::fail(detail::invalid_type(v, "a boolean"));
    return v.as_bool();
  } else if constexpr (std::is_integral_v<U>) {
    constexpr auto name = detail::int_name<U>();
    const auto& r = v.raw();
    if (auto* i = std::get_if<std::int64_t>(&r)) {
      if constexpr (std::is_signed_v<U>) {
        if (*i >= std::numeric_limits<U>::min() && *i <= std::numeric_limits<U>::max()) return static_cast<U>(*i);
      } else {
        if (*i >= 0 && static_cast<std::uint64_t>(*i) <= std::numeric_limits<U>::max()) return static_cast<U>(*i);
      }
      return tv::fail("invalid value: integer `" + std::to_string(*i) + "`, expected " + std::string(name));
    }
    if (auto* u = std::get_if<std::uint64_t>(&r)) {
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<U>::max())) return static_cast<U>(*u);
      return tv::fail("invalid value: integer `" + std::to_string(*u) + "`, expected " + std::string(name));
    }
    return tv::fail(detail::invalid_type(v, name));
  } else if constexpr (std::is_floating_point_v<U>) {
    if (!v.is_number()) return tv::fail(detail::invalid_type(v, std::is_same_v<U, float> ? "f32" : "f64"));
    return static_cast<U>(v.as_double());
  } else if constexpr (std::is_same_v<U, std::string>) {
    if (!v.is_string()) return tv::fail(detail::invalid_type(v, "a string"));
    return v.as_string();
  } else if constexpr (detail::is_optional<U>::value) {
    if (v.is_null()) return U{};
    auto inner = decode<typename U::value_type>(v);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return U{std::move(*inner)};
  } else if constexpr (detail::is_vector<U>::value) {
    if (!v.is_array()) return tv::fail(detail::invalid_type(v, "a sequence"));
    U out;
    out.reserve(v.items().size());
    for (const Value& x : v.items()) {
      auto d = decode<typename U::value_type>(x);
      if (!d) return std::unexpected(std::move(d.error()));
      out.push_back(std::move(*d));
    }
    return out;
  } else if constexpr (detail::is_string_map<U>::value) {
    if (!v.is_object()) return tv::fail(detail::invalid_type(v, "a map"));
    U out;
    for (const Member& m : v.members()) {
      auto d = decode<typename U::mapped_type>(m.value);
      if (!d) return std::unexpected(std::move(d.error()));
      out.insert_or_assign(m.key, std::move(*d));
    }
    return out;
  } else if constexpr (record<U>) {
    return detail::decode_record<U>(v);
  } else {
    static_assert(sizeof(U) == 0, "json::decode: no way to read this type; declare its fields");
  }
}

// Parse and decode in one step; a text that is not JSON gives "invalid JSON: ...".
template <class T>
tv::Result<T> read(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return decode<T>(*v);
}

}  // namespace json

// TV_JSON_RECORD(Type, member...): declares the record's fields, JSON keys = member names, in this order.
#define TV_JSON_DETAIL_F(T, m) ::json::field(#m, &T::m)
#define TV_JSON_DETAIL_EXPAND(x) x
#define TV_JSON_DETAIL_F1(T, a) TV_JSON_DETAIL_F(T, a)
#define TV_JSON_DETAIL_F2(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F1(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F3(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F2(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F4(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F3(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F5(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F4(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F6(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F5(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F7(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F6(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F8(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F7(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F9(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F8(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F10(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F9(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F11(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F10(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F12(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F11(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F13(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F12(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F14(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F13(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F15(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F14(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F16(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F15(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F17(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F16(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F18(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F17(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F19(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F18(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F20(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F19(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F21(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F20(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F22(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F21(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F23(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F22(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F24(T, a, ...) TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F23(T, __VA_ARGS__))
#define TV_JSON_DETAIL_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, \
                            _20, _21, _22, _23, _24, N, ...)                                                      \
  N
#define TV_JSON_DETAIL_COUNT(...)                                                                               \
  TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_PICK(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, \
                                            10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0))
#define TV_JSON_DETAIL_CAT2(a, b) a##b
#define TV_JSON_DETAIL_CAT(a, b) TV_JSON_DETAIL_CAT2(a, b)
#define TV_JSON_RECORD(Type, ...)                                                                                \
  inline constexpr auto tv_json_fields(std::type_identity<Type>) {                                               \
    return ::json::fields(#Type, TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_CAT(TV_JSON_DETAIL_F,                      \
                                                                          TV_JSON_DETAIL_COUNT(__VA_ARGS__))(    \
        Type, __VA_ARGS__)));                                                                                    \
  }
