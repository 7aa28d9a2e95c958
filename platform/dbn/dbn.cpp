/*
 * Decodes DBN streams of versions 1 to 3, plain or Zstandard-compressed, as their bytes arrive in
 * pieces of any size. Decoder::write appends to an input buffer, and next has fill copy or
 * decompress from it into an output window, then takes the metadata and after that one record per
 * call. An empty result from next asks for more input. Once the input has ended and next has run
 * dry, finish tells a complete stream from a cut one. A decoding failure is stored and returned
 * again by later calls to next and finish. Record's accessors choose field offsets by the stream's
 * version.
 */
#include "platform/dbn/dbn.hpp"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace dbn {
namespace {

constexpr size_t WINDOW = 128 * 1024;             // decompressed bytes held at most, beside one pending item
constexpr size_t METADATA_FIXED_LEN = 100;        // bytes after the prelude every version has
constexpr uint32_t MAX_METADATA_LEN = 64u << 20;  // refuses absurd headers instead of allocating them
constexpr uint32_t ZSTD_MAGIC = 0xFD2FB528u;

uint16_t read_u16(const uint8_t* p) {
  return detail::load<uint16_t>(p);
}
uint64_t read_u64(const uint8_t* p) {
  return detail::load<uint64_t>(p);
}
uint32_t read_u32(const uint8_t* p) {
  return detail::load<uint32_t>(p);
}

// Reads a fixed-width text field: it stops at the first NUL, or takes all `max` bytes when the
// text fills the field without one.
std::string cstr(const uint8_t* p, size_t max) {
  const void* nul = std::memchr(p, 0, max);
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : max;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Bounds-checked reader over the metadata's variable part.
struct Cursor {
  const uint8_t* p;
  size_t left;
  // Once false it stays false. A short read returns 0 or an empty string and does not move, so a
  // caller may do several reads and check once afterwards.
  bool ok = true;
  uint32_t u32() {
    if (left < 4) return ok = false, 0;
    uint32_t v = read_u32(p);
    p += 4, left -= 4;
    return v;
  }
  std::string str(size_t n) {
    if (left < n) return ok = false, std::string();
    std::string s = cstr(p, n);
    // Advances by the full field width, not by the length of the text found in it.
    p += n, left -= n;
    return s;
  }
};

}  // namespace

namespace detail {

Error too_short(const char* what, size_t have, size_t need) {
  return Error{std::string("DBN ") + what + " record of " + std::to_string(have) + " bytes is shorter than " +
               std::to_string(need)};
}

Error wrong_type(const char* what, uint8_t rtype) {
  return Error{std::string("expected a DBN ") + what + " record, got rtype 0x" + [&] {
    char b[3];
    const char* hex = "0123456789abcdef";
    b[0] = hex[rtype >> 4], b[1] = hex[rtype & 15], b[2] = 0;
    return std::string(b);
  }()};
}

}  // namespace detail

using detail::too_short;
using detail::wrong_type;

// system() fills `code` only for versions above 1; for a version 1 message the field keeps its
// initial value.
bool SystemMsg::is_heartbeat() const {
  if (code == 0) return true;
  return code == 0xFF && msg.starts_with("Heartbeat");
}

// Expects the whole header in memory, starting at the 8-byte prelude. The offsets below count from
// the start of that prelude.
Result<Metadata> parse_metadata(const uint8_t* d, size_t size) {
  if (size < 8 || std::memcmp(d, "DBN", 3) != 0) return std::unexpected(Error{"not a DBN stream"});
  Metadata m;
  m.version = d[3];
  if (m.version == 0 || m.version > MAX_VERSION)
    return std::unexpected(
        Error{"unsupported DBN version " + std::to_string(m.version) + " (1 to 3 are read)"});
  // The length excludes the prelude, so a header of length 128 takes up 136 bytes.
  uint32_t length = read_u32(d + 4);
  if (length < METADATA_FIXED_LEN)
    return std::unexpected(
        Error{"DBN metadata length " + std::to_string(length) + " is below the minimum 100"});
  if (size < 8 + static_cast<size_t>(length)) return std::unexpected(Error{"truncated DBN metadata"});
  m.dataset = cstr(d + 8, 16);
  m.schema = read_u16(d + 24);
  m.start = read_u64(d + 26);
  m.end = read_u64(d + 34);
  m.limit = read_u64(d + 42);
  // Version 1 has eight extra bytes at offset 50, which are skipped, so the same three fields sit
  // eight bytes later. It also stores no symbol width; that is fixed at 22.
  if (m.version == 1) {
    m.stype_in = d[58];
    m.stype_out = d[59];
    m.ts_out = d[60];
    m.symbol_cstr_len = 22;
  } else {
    m.stype_in = d[50];
    m.stype_out = d[51];
    m.ts_out = d[52];
    m.symbol_cstr_len = read_u16(d + 53);
    if (m.symbol_cstr_len == 0) return std::unexpected(Error{"DBN metadata has a symbol length of 0"});
  }
  // Variable part: the schema definition (skipped), then the symbol lists and the mappings.
  Cursor c{d + 108, static_cast<size_t>(length) + 8 - 108};
  uint32_t schema_def = c.u32();
  if (c.ok && schema_def > c.left) c.ok = false;
  if (c.ok) c.p += schema_def, c.left -= schema_def;
  const size_t n = m.symbol_cstr_len;
  for (auto* list : {&m.symbols, &m.partial, &m.not_found}) {
    uint32_t count = c.u32();
    // Checked before reserve, so a bogus count cannot cause a huge allocation. The product is
    // computed in 64 bits because two 32-bit sized values could overflow: 1,000 symbols of 71
    // bytes need 71,000 bytes left.
    if (!c.ok || static_cast<uint64_t>(count) * n > c.left) {
      c.ok = false;
      break;
    }
    list->reserve(count);
    for (uint32_t i = 0; i < count; ++i) list->push_back(c.str(n));
  }
  if (c.ok) {
    uint32_t count = c.u32();
    // Each mapping needs at least a symbol and an interval count.
    if (c.ok && static_cast<uint64_t>(count) * (n + 4) > c.left) c.ok = false;
    for (uint32_t i = 0; c.ok && i < count; ++i) {
      SymbolMapping sm;
      sm.raw_symbol = c.str(n);
      uint32_t intervals = c.u32();
      // An interval is two 4-byte dates and a symbol. Once this check passes, the reads in the
      // loop below cannot run short.
      if (!c.ok || static_cast<uint64_t>(intervals) * (8 + n) > c.left) {
        c.ok = false;
        break;
      }
      for (uint32_t k = 0; k < intervals; ++k) {
        MappingInterval iv;
        iv.start_date = c.u32();
        iv.end_date = c.u32();
        iv.symbol = c.str(n);
        sm.intervals.push_back(std::move(iv));
      }
      m.mappings.push_back(std::move(sm));
    }
  }
  if (!c.ok) return std::unexpected(Error{"malformed DBN metadata"});
  // Whatever follows inside `length` (version 3 pads to 8 bytes) is ignored.
  return m;
}

Result<SymbolMappingMsg> Record::symbol_mapping() const {
  if (rtype() != rtype::SYMBOL_MAPPING) return std::unexpected(wrong_type("symbol-mapping", rtype()));
  SymbolMappingMsg m;
  m.hd = header();
  // Version 1 holds 22-byte symbols and no symbol types, so stype_in and stype_out are not set.
  // Its symbols end at byte 60 and the timestamps start at 64; the four bytes between are skipped.
  if (version_ == 1) {
    if (size_ < 80) return std::unexpected(too_short("symbol-mapping", size_, 80));
    m.stype_in_symbol = cstr(data_ + 16, 22);
    m.stype_out_symbol = cstr(data_ + 38, 22);
    m.start_ts = read_u64(data_ + 64);
    m.end_ts = read_u64(data_ + 72);
  } else {
    // The size is checked against the whole layout once, before any field is read; later versions
    // use 71-byte symbols.
    if (size_ < 176) return std::unexpected(too_short("symbol-mapping", size_, 176));
    m.stype_in = data_[16];
    m.stype_in_symbol = cstr(data_ + 17, 71);
    m.stype_out = data_[88];
    m.stype_out_symbol = cstr(data_ + 89, 71);
    m.start_ts = read_u64(data_ + 160);
    m.end_ts = read_u64(data_ + 168);
  }
  return m;
}

Result<ErrorMsg> Record::error() const {
  if (rtype() != rtype::ERROR) return std::unexpected(wrong_type("error", rtype()));
  ErrorMsg m;
  m.hd = header();
  // Version 1 carries just 64 bytes of text, so code and is_last are not set from it. In later
  // versions the text fills bytes 16 to 317, followed by the two flag bytes.
  if (version_ == 1) {
    if (size_ < 80) return std::unexpected(too_short("error", size_, 80));
    m.err = cstr(data_ + 16, 64);
  } else {
    if (size_ < 320) return std::unexpected(too_short("error", size_, 320));
    m.err = cstr(data_ + 16, 302);
    m.code = data_[318];
    m.is_last = data_[319];
  }
  return m;
}

Result<SystemMsg> Record::system() const {
  if (rtype() != rtype::SYSTEM) return std::unexpected(wrong_type("system", rtype()));
  SystemMsg m;
  m.hd = header();
  if (version_ == 1) {
    if (size_ < 80) return std::unexpected(too_short("system", size_, 80));
    m.msg = cstr(data_ + 16, 64);
  } else {
    if (size_ < 320) return std::unexpected(too_short("system", size_, 320));
    // One byte longer than the text of an error record, since only `code` follows it, at byte 319.
    m.msg = cstr(data_ + 16, 303);
    m.code = data_[319];
  }
  return m;
}

// ---------------------------------------------------------------------------------------------------------

struct Decoder::Zstd {
  ZSTD_DStream* ds = ZSTD_createDStream();
  bool pending = false;  // the last call filled the output, so more may be waiting inside
  ~Zstd() { ZSTD_freeDStream(ds); }
};

// With Compression::Detect the Zstandard state is not created here but in fill, once the first
// bytes have shown that it is needed.
Decoder::Decoder(Compression compression) : compression_(compression) {
  if (compression_ == Compression::Zstd) zstd_ = std::make_unique<Zstd>();
}
Decoder::~Decoder() = default;

// Remembers the error so that next and finish keep returning it instead of decoding from a broken
// position.
Error Decoder::fail(std::string message) {
  failed_ = Error{std::move(message)};
  return *failed_;
}

void Decoder::write(const void* data, size_t size) {
  if (size == 0) return;
  // Drops the consumed input before appending, so the buffer holds just the unread bytes and
  // in_pos_ is 0 afterwards.
  if (in_pos_ > 0) {
    in_.erase(in_.begin(), in_.begin() + static_cast<ptrdiff_t>(in_pos_));
    in_pos_ = 0;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  in_.insert(in_.end(), p, p + size);
  peak_ = std::max(peak_, in_.capacity() + out_.capacity());
}

// Returns true once at least `need` unread bytes lie between out_begin_ and out_end_, and false
// when more input is required. Bytes gathered before a false are kept, so the caller can simply
// ask again after the next write.
Result<bool> Decoder::fill(size_t need) {
  while (out_end_ - out_begin_ < need) {
    if (compression_ == Compression::Detect) {
      // Three bytes are enough to recognise plain DBN, but the Zstandard magic needs four. With
      // fewer the choice stays open and the caller is asked for more.
      size_t have = in_.size() - in_pos_;
      if (have >= 3 && std::memcmp(in_.data() + in_pos_, "DBN", 3) == 0) {
        compression_ = Compression::None;
      } else if (have >= 4) {
        uint32_t magic = read_u32(in_.data() + in_pos_);
        // The mask also accepts the sixteen magics of Zstandard skippable frames, 0x184D2A50 to
        // 0x184D2A5F, which may come before the data.
        if (magic != ZSTD_MAGIC && (magic & 0xFFFFFFF0u) != 0x184D2A50u)
          return std::unexpected(fail("not a DBN stream"));
        compression_ = Compression::Zstd;
        zstd_ = std::make_unique<Zstd>();
      } else {
        return false;
      }
    }
    // Keep the unread tail at the front so the window never grows past one item.
    size_t avail = out_end_ - out_begin_;
    if (out_begin_ > 0) {
      if (avail) std::memmove(out_.data(), out_.data() + out_begin_, avail);
      out_begin_ = 0;
      out_end_ = avail;
    }
    // The window grows beyond its usual size only for large metadata; a record is at most 255 * 4
    // = 1,020 bytes.
    size_t want = std::max(need, WINDOW);
    if (out_.size() < want) {
      out_.resize(want);
      peak_ = std::max(peak_, in_.capacity() + out_.capacity());
    }
    bool input_left = in_pos_ < in_.size();
    if (compression_ == Compression::None) {
      if (!input_left) return false;
      size_t n = std::min(in_.size() - in_pos_, out_.size() - out_end_);
      std::memcpy(out_.data() + out_end_, in_.data() + in_pos_, n);
      in_pos_ += n;
      out_end_ += n;
    } else {
      // Decompressed data may still be waiting inside the Zstandard state after all input is
      // consumed, so an empty input alone is no reason to stop.
      if (!input_left && !zstd_->pending) return false;
      ZSTD_inBuffer in{in_.data(), in_.size(), in_pos_};
      ZSTD_outBuffer out{out_.data(), out_.size(), out_end_};
      size_t r = ZSTD_decompressStream(zstd_->ds, &out, &in);
      if (ZSTD_isError(r)) return std::unexpected(fail(std::string("Zstandard: ") + ZSTD_getErrorName(r)));
      bool progress = in.pos != in_pos_ || out.pos != out_end_;
      // ZSTD_decompressStream returns 0 when a frame is completely decoded and flushed. finish
      // relies on this to detect a stream cut inside a frame.
      frame_open_ = r != 0;
      zstd_->pending = out.pos == out.size;
      in_pos_ = in.pos;
      out_end_ = out.pos;
      // Without this check, a call that neither reads nor writes anything would repeat forever.
      if (!progress) return false;
    }
  }
  return true;
}

Result<std::optional<Decoder::Item>> Decoder::next() {
  if (failed_) return std::unexpected(*failed_);
  // out_begin_ moves only after the whole metadata has been parsed, so when input runs short the
  // next call starts again from the prelude.
  if (!meta_) {
    auto got = fill(8);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::nullopt;
    const uint8_t* d = out_.data() + out_begin_;
    if (std::memcmp(d, "DBN", 3) != 0) return std::unexpected(fail("not a DBN stream"));
    if (d[3] == 0 || d[3] > MAX_VERSION)
      return std::unexpected(fail("unsupported DBN version " + std::to_string(d[3]) + " (1 to 3 are read)"));
    uint32_t length = read_u32(d + 4);
    if (length < METADATA_FIXED_LEN)
      return std::unexpected(
          fail("DBN metadata length " + std::to_string(length) + " is below the minimum 100"));
    // Must come before fill(need), which enlarges the window to the requested size.
    if (length > MAX_METADATA_LEN) return std::unexpected(fail("DBN metadata too large"));
    size_t need = 8 + static_cast<size_t>(length);
    got = fill(need);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::nullopt;
    auto m = parse_metadata(out_.data() + out_begin_, need);
    if (!m) return std::unexpected(fail(m.error().message));
    meta_ = std::move(*m);
    out_begin_ += need;
  }
  // The metadata is returned once, as its own item and before any record. The pointer refers to
  // the decoder's own copy.
  if (!meta_given_) {
    meta_given_ = true;
    return Item{&*meta_, std::nullopt};
  }
  auto got = fill(1);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::nullopt;
  // The first byte of a record gives its length in 4-byte units: 14 means 56 bytes. A length of 0
  // has to be refused because the decoder would never move past it.
  size_t len = static_cast<size_t>(out_[out_begin_]) * 4;
  if (len == 0) return std::unexpected(fail("DBN record with length 0"));
  if (len < HEADER_LEN)
    return std::unexpected(
        fail("DBN record of " + std::to_string(len) + " bytes is shorter than its header"));
  got = fill(len);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::nullopt;
  // out_begin_ is read again here because fill may have moved the data to the front. These bytes
  // stay in place until a later call to next, whose fill may move them or reallocate the window.
  Record rec(out_.data() + out_begin_, len, meta_->version);
  out_begin_ += len;
  return Item{nullptr, rec};
}

Result<void> Decoder::finish() {
  if (failed_) return std::unexpected(*failed_);
  // Counts unread bytes on both sides, decoded and still undecoded, so calling finish before next
  // has run dry also reports an error.
  size_t left = out_end_ - out_begin_ + (in_.size() - in_pos_);
  // Tested first, so a cut compressed stream is reported as such and not as a partial record.
  if (compression_ == Compression::Zstd && frame_open_)
    return std::unexpected(fail("truncated Zstandard stream"));
  if (!meta_) {
    // Undecided compression with nothing left over means that no bytes arrived. A stream of just
    // "DB" is also undecided but has 2 bytes left, so it counts as truncated.
    if (left == 0 && compression_ == Compression::Detect) return std::unexpected(fail("empty DBN stream"));
    return std::unexpected(fail("truncated DBN metadata"));
  }
  if (left > 0) return std::unexpected(fail("DBN stream ends inside a record"));
  return {};
}

// ---------------------------------------------------------------------------------------------------------

Result<void> SymbolMap::on_record(const Record& record) {
  if (record.rtype() != rtype::SYMBOL_MAPPING) return {};
  auto m = record.symbol_mapping();
  if (!m) return std::unexpected(m.error());
  map_[m->hd.instrument_id] = std::move(m->stype_out_symbol);
  return {};
}

// Returns null for an unknown id. The pointer refers to the stored string, so a later mapping for
// that id changes what it shows.
const std::string* SymbolMap::find(uint32_t instrument_id) const {
  auto it = map_.find(instrument_id);
  return it == map_.end() ? nullptr : &it->second;
}

}  // namespace dbn
