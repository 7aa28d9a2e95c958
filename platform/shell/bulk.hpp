#pragma once
// Compact form of large bridge answers. Most large answers are lists of flat numeric records (bars); as text
// their keys repeat on every record and the page spends most of its time parsing numbers, and the hop into
// the page costs by the byte. Such a list travels instead as its keys once and its values column by column,
// mostly as small integer steps, and the page rebuilds the very same records. Anything else keeps its JSON
// text.
//
// Data (before base64): varint rows, then per column one mode byte and `rows` values:
//   mode k in 0..9  value = n / 10^k, n the running sum of zigzag varint steps (exact: the packer checks that
//                   this very division gives the value back)
//   mode 16 + k     the same with every step a multiple of a factor g: varint g, then the steps divided by g
//                   (long columns only)
//   mode 255        raw little-endian doubles, NaN standing for null
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::bulk {

struct Packed {
  std::string keys;  // the records' keys as a JSON array text, in their order: ["time","open",...]
  std::string data;  // base64 of the columns, as laid out above
};

// The packed form of `json` when it is an array of one or more objects that all carry the same non-empty key
// sequence and only number or null values, each number read exactly as JSON.parse reads it; otherwise none.
std::optional<Packed> pack_records(std::string_view json);

// A list of flat numeric records held as values, not text: the keys in order, the values row by row exactly
// as JSON.parse reads them from `text()` (null as NaN), and the JSON text itself, written only if it is
// needed.
struct Table {
  std::vector<std::string> keys;
  std::vector<double> values;
  std::function<std::string()> text;
};

// The packed form of a table's values, laid out as above; none when it has no keys or no rows.
std::optional<Packed> pack_table(const Table& table);

// The same for `values` row by row under `keys`, using up `values` as its working room instead of a copy.
std::optional<Packed> pack_values(const std::vector<std::string>& keys, std::vector<double>&& values);

std::string base64(std::string_view bytes);

}  // namespace shell::bulk
