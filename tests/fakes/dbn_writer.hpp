/*
 * Appends fixed-width fields to a string in wire order, so the sequence of put calls is itself the
 * layout. A caller joins metadata() and the records it wants into one string and may pass the
 * result through zstd(). The version given to metadata() and to the message builders should agree,
 * because it sets the width of symbol and text fields. The length passed to header() must equal
 * the bytes the builder appends; nothing checks it.
 */
#pragma once
// Test-side writer of the DBN encoding: builds metadata headers (versions 1 to 3) and records byte by byte
// from the format's published layouts, and compresses them with Zstandard, so fakes answer with real bytes.
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace fakes::dbn_writer {

inline void put(std::string& s, const void* p, size_t n) {
  s.append(static_cast<const char*>(p), n);
}
// Copies the value as it lies in memory, which is little-endian on a little-endian host. T alone
// sets the width, so literals need it spelled out.
template <class T>
inline void put_le(std::string& s, T v) {
  put(s, &v, sizeof v);
}
// Writes exactly n bytes and keeps at least one closing NUL, so longer text is cut: "ESZ5" with n
// = 4 becomes "ESZ" and a NUL. n must be at least 1, or n - 1 wraps around.
inline void put_cstr(std::string& s, const std::string& text, size_t n) {
  std::string f(n, '\0');
  std::memcpy(f.data(), text.data(), std::min(text.size(), n - 1));
  s += f;
}

struct MetaSpec {
  uint8_t version = 3;
  std::string dataset = "GLBX.MDP3";
  uint16_t schema = 6;  // ohlcv-1m; 4 = trades; 0xFFFF = mixed
  uint64_t start = 0;
  uint64_t end = UINT64_MAX;
  uint8_t stype_in = 3;  // continuous
  uint8_t stype_out = 0;
  std::vector<std::string> symbols;
  // raw symbol -> (start_date, end_date, symbol) intervals
  struct Mapping {
    std::string raw;
    uint32_t start_date, end_date;
    std::string symbol;
  };
  std::vector<Mapping> mappings;
};

inline std::string metadata(const MetaSpec& m) {
  const size_t n = m.version == 1 ? 22 : 71;
  std::string b;
  put_cstr(b, m.dataset, 16);
  put_le<uint16_t>(b, m.schema);
  put_le<uint64_t>(b, m.start);
  put_le<uint64_t>(b, m.end);
  put_le<uint64_t>(b, 0);  // limit
  if (m.version == 1) {
    put_le<uint64_t>(b, UINT64_MAX);  // record_count
    put_le<uint8_t>(b, m.stype_in);
    put_le<uint8_t>(b, m.stype_out);
    put_le<uint8_t>(b, 0);
    // Fills the fixed part to 100 bytes: 53 are written above in version 1. The other branch
    // writes 47, as it has no record count but adds the symbol width, and so pads with 53.
    b.append(47, '\0');
  } else {
    put_le<uint8_t>(b, m.stype_in);
    put_le<uint8_t>(b, m.stype_out);
    put_le<uint8_t>(b, 0);
    put_le<uint16_t>(b, static_cast<uint16_t>(n));
    b.append(53, '\0');
  }
  put_le<uint32_t>(b, 0);  // schema definition length
  put_le<uint32_t>(b, static_cast<uint32_t>(m.symbols.size()));
  for (auto& s : m.symbols) put_cstr(b, s, n);
  put_le<uint32_t>(b, 0);  // partial
  put_le<uint32_t>(b, 0);  // not found
  put_le<uint32_t>(b, static_cast<uint32_t>(m.mappings.size()));
  for (auto& mp : m.mappings) {
    put_cstr(b, mp.raw, n);
    // One interval per entry; a symbol with two intervals needs two mappings and appears twice.
    put_le<uint32_t>(b, 1);
    put_le<uint32_t>(b, mp.start_date);
    put_le<uint32_t>(b, mp.end_date);
    put_cstr(b, mp.symbol, n);
  }
  // Pads the whole block, with its 8-byte prefix, to a multiple of 8. One symbol and no mappings
  // give 191 bytes, so one NUL is added. This must precede the length below, which counts the
  // padding but not the prefix.
  if (m.version >= 3)
    while ((b.size() + 8) % 8) b.push_back('\0');
  std::string out = "DBN";
  out.push_back(static_cast<char>(m.version));
  put_le<uint32_t>(out, static_cast<uint32_t>(b.size()));
  return out + b;
}

inline void header(std::string& s, size_t len, uint8_t rtype, uint32_t iid, uint64_t ts,
                   uint16_t publisher = 1) {
  // The length is stored in units of 4 bytes, so 56 becomes 14. len must be a multiple of 4 and at
  // most 1020 to fit the byte.
  put_le<uint8_t>(s, static_cast<uint8_t>(len / 4));
  put_le<uint8_t>(s, rtype);
  put_le<uint16_t>(s, publisher);
  put_le<uint32_t>(s, iid);
  put_le<uint64_t>(s, ts);
}

inline std::string ohlcv(uint32_t iid, uint64_t ts, int64_t o, int64_t h, int64_t l, int64_t c, uint64_t v,
                         uint8_t rtype = 0x21) {
  std::string s;
  header(s, 56, rtype, iid, ts);
  // Field widths come from the parameter types: five of 8 bytes after the 16-byte header make 56.
  // Changing a type changes the record size.
  put_le(s, o), put_le(s, h), put_le(s, l), put_le(s, c), put_le(s, v);
  return s;
}

// The price goes out unscaled, so the caller passes the integer that the record should hold.
inline std::string trade(uint32_t iid, uint64_t ts, int64_t price, uint32_t size, char side,
                         uint32_t sequence = 0) {
  std::string s;
  header(s, 48, 0x00, iid, ts);
  put_le(s, price);
  put_le(s, size);
  s.push_back('T');
  s.push_back(side);
  put_le<uint8_t>(s, 0x81);
  put_le<uint8_t>(s, 0);
  put_le<uint64_t>(s, ts + 1000);  // ts_recv
  put_le<int32_t>(s, 0);
  put_le<uint32_t>(s, sequence);
  return s;
}

// Version 1 adds up to 16 + 22 + 22 + 4 + 16 = 80 bytes, later ones to 16 + 72 + 72 + 16 = 176. ts
// fills both the header time and the first closing time.
inline std::string symbol_mapping(uint8_t version, uint32_t iid, const std::string& in,
                                  const std::string& out, uint64_t ts = 0) {
  std::string s;
  if (version == 1) {
    header(s, 80, 0x16, iid, ts);
    put_cstr(s, in, 22);
    put_cstr(s, out, 22);
    s.append(4, '\0');
  } else {
    header(s, 176, 0x16, iid, ts);
    put_le<uint8_t>(s, 3);
    put_cstr(s, in, 71);
    put_le<uint8_t>(s, 1);
    put_cstr(s, out, 71);
  }
  put_le<uint64_t>(s, ts);
  put_le<uint64_t>(s, UINT64_MAX);
  return s;
}

// Version 1 has no room for a code, so the argument is ignored there.
inline std::string error_msg(uint8_t version, const std::string& text, uint8_t code = 1) {
  std::string s;
  if (version == 1) {
    header(s, 80, 0x15, 0, 0);
    put_cstr(s, text, 64);
  } else {
    header(s, 320, 0x15, 0, 0);
    put_cstr(s, text, 302);
    put_le<uint8_t>(s, code);
    put_le<uint8_t>(s, 1);
  }
  return s;
}

// The later layout has one byte after the text where error_msg has two, so the text field is 303
// wide instead of 302 and the record still totals 320.
inline std::string system_msg(uint8_t version, const std::string& text, uint8_t code = 0) {
  std::string s;
  if (version == 1) {
    header(s, 80, 0x17, 0, 0);
    put_cstr(s, text, 64);
  } else {
    header(s, 320, 0x17, 0, 0);
    put_cstr(s, text, 303);
    put_le<uint8_t>(s, code);
  }
  return s;
}

inline std::string zstd(const std::string& plain, int level = 3, bool checksum = false) {
  // Sized for the worst case, so a single compress call is enough; the string is cut to the real
  // size afterwards.
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  ZSTD_CCtx* cx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  size_t n = ZSTD_compress2(cx, out.data(), out.size(), plain.data(), plain.size());
  // Freed before the error check, so the throw does not leak the context.
  ZSTD_freeCCtx(cx);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

inline MetaSpec meta(uint8_t version, uint16_t schema = 6) {
  MetaSpec m;
  m.version = version;
  m.schema = schema;
  return m;
}

}  // namespace fakes::dbn_writer
