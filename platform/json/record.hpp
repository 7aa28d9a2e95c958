#pragma once
// Record field lists: a struct declares its fields once, beside it (same namespace), and both the writer and
// the reader work from that list:
//   struct Candle { std::int64_t time = 0; double open = 0, high = 0, low = 0, close = 0, volume = 0; };
//   TV_JSON_RECORD(Candle, time, open, high, low, close, volume)
// When a JSON key differs from the member name, or a missing key should keep the member's default:
//   inline constexpr auto tv_json_fields(std::type_identity<Quote>) {
//     return json::fields("Quote", json::field("bp", &Quote::bid), json::field("t", &Quote::time,
//     json::Default));
//   }
// Supported member types: bool, integers (range-checked), float/double, std::string, std::optional<T>,
// std::vector<T>, std::array<T, N> (write only), std::map<std::string, T>, json::Value (any JSON), json::Raw
// (pre-written JSON text, write only), nested records.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace json {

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

template <class T>
concept record = requires {
  tv_json_fields(std::type_identity<T>{});
};

// The container shapes a record member may take.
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

}  // namespace json

// TV_JSON_RECORD(Type, member...): declares the record's fields, JSON keys = member names, in this order.
#define TV_JSON_DETAIL_F(T, m) ::json::field(#m, &T::m)
#define TV_JSON_DETAIL_EXPAND(x) x
#define TV_JSON_DETAIL_F1(T, a) TV_JSON_DETAIL_F(T, a)
#define TV_JSON_DETAIL_F2(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F1(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F3(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F2(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F4(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F3(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F5(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F4(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F6(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F5(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F7(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F6(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F8(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F7(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F9(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F8(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F10(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F9(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F11(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F10(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F12(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F11(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F13(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F12(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F14(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F13(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F15(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F14(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F16(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F15(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F17(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F16(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F18(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F17(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F19(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F18(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F20(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F19(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F21(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F20(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F22(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F21(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F23(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F22(T, __VA_ARGS__))
#define TV_JSON_DETAIL_F24(T, a, ...) \
  TV_JSON_DETAIL_F(T, a), TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_F23(T, __VA_ARGS__))
#define TV_JSON_DETAIL_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, \
                            _19, _20, _21, _22, _23, _24, N, ...)                                            \
  N
#define TV_JSON_DETAIL_COUNT(...)                                                                            \
  TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_PICK(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, \
                                            11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0))
#define TV_JSON_DETAIL_CAT2(a, b) a##b
#define TV_JSON_DETAIL_CAT(a, b) TV_JSON_DETAIL_CAT2(a, b)
#define TV_JSON_RECORD(Type, ...)                                                                        \
  inline constexpr auto tv_json_fields(std::type_identity<Type>) {                                       \
    return ::json::fields(#Type,                                                                         \
                          TV_JSON_DETAIL_EXPAND(TV_JSON_DETAIL_CAT(                                      \
                              TV_JSON_DETAIL_F, TV_JSON_DETAIL_COUNT(__VA_ARGS__))(Type, __VA_ARGS__))); \
  }
