/*
 * Turns JSON text into a self-contained Value tree. simdjson first builds its own DOM, and convert
 * then copies that tree, so nothing in the result refers to the parser or the input. If the parse
 * fails with the number error, the text is rewritten by widen_big_integers and parsed a second
 * time.
 */
#include "platform/json/parse.hpp"

#include <cctype>
#include <cstring>

#include "platform/json/dom.hpp"

namespace json {

namespace {

// Recurses once per nesting level. The value_unsafe calls skip simdjson's error check, which holds
// because each one sits under the case that has just tested the element's type.
Value convert(simdjson::dom::element e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::ARRAY: {
      Value::Array a;
      simdjson::dom::array arr = e.get_array().value_unsafe();
      a.reserve(arr.size());
      for (simdjson::dom::element x : arr) a.push_back(convert(x));
      return Value(std::move(a));
    }
    case T::OBJECT: {
      Value::Object o;
      simdjson::dom::object obj = e.get_object().value_unsafe();
      o.reserve(obj.size());
      // Members are appended without a lookup, so document order and repeated keys survive for the
      // record reader to detect.
      for (auto kv : obj) o.push_back(Member{std::string(kv.key), convert(kv.value)});
      return Value(std::move(o));
    }
    case T::INT64:
      return Value(e.get_int64().value_unsafe());
    case T::UINT64:
      // simdjson reports this type only for integers above the int64 maximum; smaller ones arrive
      // as INT64.
      return Value(e.get_uint64().value_unsafe());
    case T::DOUBLE:
      return Value(e.get_double().value_unsafe());
    case T::STRING:
      return Value(std::string(e.get_string().value_unsafe()));
    case T::BOOL:
      return Value(e.get_bool().value_unsafe());
    case T::NULL_VALUE:
      return Value();
  }
  return Value();
}

// The text with every integer beyond 64 bits written as a float ("e0" appended), which the reader keeps as a
// double; none when there is no such integer.
std::optional<std::string> widen_big_integers(std::string_view text) {
  std::string out;
  bool changed = false, in_string = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string and digits inside
      // strings are never rewritten.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    const bool negative = c == '-';
    std::size_t end = i + (negative ? 1 : 0);
    const std::size_t digits_at = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string_view digits = text.substr(digits_at, end - digits_at);
    const bool integer = end >= text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
    // The whole number token is consumed, fraction and exponent included; otherwise the long
    // fraction of 0.12345678901234567890123 would be scanned again as an integer of its own.
    std::size_t token_end = end;
    while (token_end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[token_end])) || text[token_end] == '.' ||
            text[token_end] == 'e' || text[token_end] == 'E' || text[token_end] == '+' ||
            text[token_end] == '-'))
      ++token_end;
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    // With no leading zero, a longer run of digits is a larger number, and at equal length text
    // order is numeric order: 18446744073709551616 has the limit's 20 digits and compares greater,
    // so it is widened.
    const bool too_big = integer && !digits.empty() && digits[0] != '0' &&
                         (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit));
    if (too_big) {
      // Copies the text since the previous change, number included, so [18446744073709551616]
      // becomes [18446744073709551616e0].
      out.append(text.substr(copied, end - copied));
      out += "e0";
      copied = end;
      changed = true;
    }
    i = token_end - 1;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

tv::Result<Value> parse(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // root points into memory owned by parser, so parser must live until convert has finished.
  auto err = parse_dom(parser, text, root);
  // Integers past 64 bits (a back-test's totals in cents) are kept as doubles, not refused.
  std::optional<std::string> wide;
  // A malformed number can give the same error; with no oversized integer the rewrite yields none
  // and the first error stands.
  if (err && *err == parse_message(simdjson::NUMBER_ERROR) && (wide = widen_big_integers(text)))
    err = parse_dom(parser, *wide, root);
  if (err) return tv::fail(std::move(*err));
  return convert(root);
}

}  // namespace json
