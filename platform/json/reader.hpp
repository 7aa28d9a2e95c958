/*
 * Decodes a parsed Value into a C++ type chosen at compile time. read parses and hands the tree to
 * decode, which picks one branch by type and calls itself for elements, map values and optional
 * contents. Records go through decode_record, which walks the declared field list and calls back
 * into decode for each member. The first error ends the whole decode and is passed up unchanged,
 * without the path to the failing element.
 */
#pragma once
// The checking reader: JSON into typed values and records.
//   json::read<std::vector<Candle>>(text) -> tv::Result<...>; json::decode<Bar>(v->get("bar")) for a part.
// Unknown keys are ignored; errors read "missing field `low`", "duplicate field `time`",
// "invalid type: string \"x\", expected f64". std::optional members may be missing or null.
// A custom form (e.g. a record that may also come as an array) is defined beside its type:
//   tv::Result<T> tv_json_decode(std::type_identity<T>, const json::Value&);
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/json/error.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/record.hpp"
#include "platform/json/value.hpp"

namespace json {

// Holds only when the hook returns exactly tv::Result<T>; a hook with another return type is
// passed over and the built-in forms are tried instead.
template <class T>
concept custom_reader = requires(const Value& v) {
  { tv_json_decode(std::type_identity<T>{}, v) } -> std::same_as<tv::Result<T>>;
};

namespace detail {
// The two final branches serve integral types distinct from every fixed-width alias, such as long
// long where int64_t is long; they are named by signedness alone.
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_signed_v<T>)
    return "i64";
  else
    return "u64";
}
std::string invalid_type(const Value& v, std::string_view expected);
}  // namespace detail

// Declared ahead of its definition because decode_record and decode call each other.
template <class T>
tv::Result<T> decode(const Value& v);

namespace detail {
// Works in two passes: document members are matched to fields and decoded, then fields never seen
// are checked. A decoding error or duplicate is therefore reported before a missing field.
template <class T>
tv::Result<T> decode_record(const Value& v) {
  static constexpr auto rec = tv_json_fields(std::type_identity<T>{});
  constexpr std::size_t N = std::tuple_size_v<decltype(rec.list)>;
  if (!v.is_object()) return tv::fail(invalid_type(v, std::string("struct ").append(rec.name)));
  // Value-initialised, so a field that may be absent keeps its member initialiser, or zero or
  // empty without one.
  T out{};
  std::array<bool, N> seen{};
  std::optional<tv::Error> err;
  for (const Member& m : v.members()) {
    bool matched = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            const auto& f = std::get<I>(rec.list);
            // The fold runs this lambda for each field, and return leaves only the current call.
            // matched and err turn the remaining calls into no-ops.
            if (matched || err || f.key != m.key) return;
            matched = true;
            // Tested before decoding, so a repeated key fails even when both values are equal.
            // Repeats of an unknown key match no field and pass.
            if (seen[I]) {
              err = tv::Error("duplicate field `" + std::string(f.key) + "`");
              return;
            }
            seen[I] = true;
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            auto d = decode<M>(m.value);
            if (!d)
              err = std::move(d.error());
            else
              out.*(f.member) = std::move(*d);
          }(),
          ...);
    }
    (std::make_index_sequence<N>{});
    if (err) return std::unexpected(std::move(*err));
  }
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto& f = std::get<I>(rec.list);
          using M = typename std::remove_cvref_t<decltype(f)>::member_type;
          // Absence is all that the default covers: a defaulted integer given as null still went
          // through decode and failed there. The first missing field in declaration order is the
          // one reported.
          if (err || seen[I] || f.defaulted || is_optional<M>::value) return;
          err = tv::Error("missing field `" + std::string(f.key) + "`");
        }(),
        ...);
  }
  (std::make_index_sequence<N>{});
  if (err) return std::unexpected(std::move(*err));
  return out;
}
}  // namespace detail

template <class T>
tv::Result<T> decode(const Value& v) {
  using U = std::remove_cvref_t<T>;
  // Tested first, so a type's own hook wins over its field list and over the built-in forms.
  if constexpr (custom_reader<U>) {
    return tv_json_decode(std::type_identity<U>{}, v);
  } else if constexpr (std::is_same_v<U, Value>) {
    return v;
  } else if constexpr (std::is_same_v<U, bool>) {
    if (!v.is_bool()) return tv::fail(detail::invalid_type(v, "a boolean"));
    return v.as_bool();
  } else if constexpr (std::is_integral_v<U>) {
    constexpr auto name = detail::int_name<U>();
    // Integers may be held as signed or unsigned, so both alternatives are range-checked. Reading
    // 200 as int8_t gives "invalid value: integer `200`, expected i8".
    const auto& r = v.raw();
    if (auto* i = std::get_if<std::int64_t>(&r)) {
      if constexpr (std::is_signed_v<U>) {
        if (*i >= std::numeric_limits<U>::min() && *i <= std::numeric_limits<U>::max())
          return static_cast<U>(*i);
      } else {
        // The sign is tested before the cast, since -1 cast to uint64_t would become the largest
        // value and pass for u64.
        if (*i >= 0 && static_cast<std::uint64_t>(*i) <= std::numeric_limits<U>::max())
          return static_cast<U>(*i);
      }
      return tv::fail("invalid value: integer `" + std::to_string(*i) + "`, expected " + std::string(name));
    }
    if (auto* u = std::get_if<std::uint64_t>(&r)) {
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<U>::max())) return static_cast<U>(*u);
      return tv::fail("invalid value: integer `" + std::to_string(*u) + "`, expected " + std::string(name));
    }
    // Floating values end here too, so 5.0 is refused for an integer, as is an integer past 64
    // bits, which the parser keeps as a double.
    return tv::fail(detail::invalid_type(v, name));
  } else if constexpr (std::is_floating_point_v<U>) {
    if (!v.is_number()) return tv::fail(detail::invalid_type(v, std::is_same_v<U, float> ? "f32" : "f64"));
    // Integer tokens are accepted as well; those beyond 2^53 may be rounded.
    return static_cast<U>(v.as_double());
  } else if constexpr (std::is_same_v<U, std::string>) {
    if (!v.is_string()) return tv::fail(detail::invalid_type(v, "a string"));
    return v.as_string();
  } else if constexpr (detail::is_optional<U>::value) {
    // Null is handled before the inner type sees it, so optional<Value> reads null as empty, not
    // as a null Value.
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
      // The last of several equal keys wins here, whereas a record refuses duplicates.
      out.insert_or_assign(m.key, std::move(*d));
    }
    return out;
  } else if constexpr (record<U>) {
    return detail::decode_record<U>(v);
  } else {
    // The condition depends on U, so it fails the build only when this branch is instantiated for
    // an unsupported type.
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
