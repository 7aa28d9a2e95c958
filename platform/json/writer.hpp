#pragma once
// The streaming JSON writer: compact text, record keys in declaration order, every key present; std::optional
// absent and non-finite doubles are null. Doubles look exactly as nlohmann::json writes them (4500.0, 1e+16).
//   json::write(candles) -> text
// A custom form is defined beside its type: void tv_json_write(json::Writer&, const T&);
// By hand: json::Writer w; w.begin_object(); w.key("a"); w.value(1.5); w.end_object(); w.take();
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/json/record.hpp"
#include "platform/json/value.hpp"

namespace json {

// Already-written JSON text, copied into the output as it stands.
struct Raw {
  std::string text;
};

class Writer;

template <class T>
concept custom_writer = requires(Writer& w, const T& t) {
  tv_json_write(w, t);
};

class Writer {
 public:
  Writer() { out_.reserve(256); }
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void begin_object() {
    sep();
    out_.push_back('{');
    comma_ = false;
  }
  void end_object() {
    out_.push_back('}');
    comma_ = true;
  }
  void begin_array() {
    sep();
    out_.push_back('[');
    comma_ = false;
  }
  void end_array() {
    out_.push_back(']');
    comma_ = true;
  }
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
  void escaped_key(std::string_view k) {
    sep();
    write_string(k);
    out_.push_back(':');
    comma_ = false;
  }

  void null() {
    sep();
    out_.append("null", 4);
    comma_ = true;
  }
  void boolean(bool b) {
    sep();
    b ? out_.append("true", 4) : out_.append("false", 5);
    comma_ = true;
  }
  void number(double d) {
    sep();
    write_double(d);
    comma_ = true;
  }
  void integer(std::int64_t i) {
    sep();
    write_int(i);
    comma_ = true;
  }
  void unsigned_integer(std::uint64_t u) {
    sep();
    write_uint(u);
    comma_ = true;
  }
  void string(std::string_view s) {
    sep();
    write_string(s);
    comma_ = true;
  }
  void raw(std::string_view json_text) {
    sep();
    out_.append(json_text);
    comma_ = true;
  }

  template <class T>
  void value(const T& v);

  const std::string& str() const { return out_; }
  std::string take() {
    comma_ = false;
    return std::move(out_);
  }
  void clear() {
    out_.clear();
    comma_ = false;
  }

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
    if (v)
      value(*v);
    else
      null();
  } else if constexpr (detail::is_string_map<U>::value) {
    begin_object();
    for (const auto& [k, x] : v) {
      escaped_key(k);
      value(x);
    }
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
    }
    (std::make_index_sequence<N>{});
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
inline std::string quote(std::string_view s) {
  return write(s);
}

}  // namespace json
