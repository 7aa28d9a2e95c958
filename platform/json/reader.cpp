/*
 * Words the type-mismatch message shared by decode and decode_record.
 */
#include "platform/json/reader.hpp"

namespace json {

namespace detail {
std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
}  // namespace detail

}  // namespace json
