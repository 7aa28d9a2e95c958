#pragma once
// Decoder of the DBN market-data encoding (versions 1 to 3): the metadata header, then length-framed records.
// Input arrives in chunks (plain or Zstandard-compressed, detected from the first bytes) and records come out
// one by one while it streams, so memory stays bounded by one decompression window whatever the stream's
// size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dbn {

struct Error {
  std::string message;
};
template <class T>
using Result = std::expected<T, Error>;

inline constexpr int64_t UNDEF_PRICE = INT64_MAX;
inline constexpr uint64_t UNDEF_TIMESTAMP = UINT64_MAX;
inline constexpr int64_t PRICE_SCALE = 1'000'000'000;
inline constexpr uint8_t MAX_VERSION = 3;

// Record types this program reads (the header's rtype byte).
namespace rtype {
inline constexpr uint8_t MBP0 = 0x00;  // trades
inline constexpr uint8_t OHLCV_1M = 0x21;
inline constexpr uint8_t ERROR = 0x15;
inline constexpr uint8_t SYMBOL_MAPPING = 0x16;
inline constexpr uint8_t SYSTEM = 0x17;
}  // namespace rtype

// Price as a float, or NaN for the undefined-price sentinel.
inline double price_to_double(int64_t fixed) {
  if (fixed == UNDEF_PRICE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(fixed) / static_cast<double>(PRICE_SCALE);
}

struct RecordHeader {
  uint8_t length = 0;  // in 4-byte words
  uint8_t rtype = 0;
  uint16_t publisher_id = 0;
  uint32_t instrument_id = 0;
  uint64_t ts_event = 0;
};
inline constexpr size_t HEADER_LEN = 16;

struct OhlcvMsg {
  RecordHeader hd;
  int64_t open = 0, high = 0, low = 0, close = 0;
  uint64_t volume = 0;
};
inline constexpr size_t OHLCV_LEN = 56;

struct TradeMsg {
  RecordHeader hd;
  int64_t price = 0;
  uint32_t size = 0;
  char action = 0;
  char side = 0;
  uint8_t flags = 0;
  uint8_t depth = 0;
  uint64_t ts_recv = 0;
  int32_t ts_in_delta = 0;
  uint32_t sequence = 0;
};
inline constexpr size_t TRADE_LEN = 48;

struct SymbolMappingMsg {
  RecordHeader hd;
  uint8_t stype_in = 0xFF;  // absent (0xFF) in version 1
  std::string stype_in_symbol;
  uint8_t stype_out = 0xFF;
  std::string stype_out_symbol;
  uint64_t start_ts = 0;
  uint64_t end_ts = 0;
};

struct ErrorMsg {
  RecordHeader hd;
  std::string err;
  uint8_t code = 0xFF;
  uint8_t is_last = 1;
};

struct SystemMsg {
  RecordHeader hd;
  std::string msg;
  uint8_t code = 0xFF;
  bool is_heartbeat() const;
};

struct MappingInterval {
  uint32_t start_date = 0;  // YYYYMMDD
  uint32_t end_date = 0;
  std::string symbol;
};
struct SymbolMapping {
  std::string raw_symbol;
  std::vector<MappingInterval> intervals;
};

struct Metadata {
  uint8_t version = 0;
  std::string dataset;
  uint16_t schema = 0xFFFF;  // 0xFFFF: mixed (live)
  uint64_t start = 0;
  uint64_t end = UNDEF_TIMESTAMP;
  uint64_t limit = 0;
  uint8_t stype_in = 0xFF;
  uint8_t stype_out = 0xFF;
  uint8_t ts_out = 0;
  uint16_t symbol_cstr_len = 0;
  std::vector<std::string> symbols, partial, not_found;
  std::vector<SymbolMapping> mappings;
};

// Parses a complete metadata block: the 8-byte prelude followed by the length it announces.
Result<Metadata> parse_metadata(const uint8_t* data, size_t size);

namespace detail {
// Fields are little-endian and unaligned in the record buffer.
template <class T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
Error too_short(const char* what, size_t have, size_t need);
Error wrong_type(const char* what, uint8_t rtype);
}  // namespace detail

// One record as it sits in the decoder's buffer; valid until the next call into the decoder.
class Record {
 public:
  Record(const uint8_t* data, size_t size, uint8_t version) : data_(data), size_(size), version_(version) {}
  RecordHeader header() const;
  uint8_t rtype() const { return data_[1]; }
  size_t size() const { return size_; }
  uint8_t version() const { return version_; }
  const uint8_t* data() const { return data_; }

  // Typed views; an error when the rtype differs or the record is shorter than the type.
  Result<OhlcvMsg> ohlcv() const;
  Result<TradeMsg> trade() const;
  Result<SymbolMappingMsg> symbol_mapping() const;
  Result<ErrorMsg> error() const;
  Result<SystemMsg> system() const;

 private:
  const uint8_t* data_;
  size_t size_;
  uint8_t version_;
};

// The typed views of the two market-data records are inline: they run once per record on bulk decodes.
inline RecordHeader Record::header() const {
  RecordHeader h;
  h.length = data_[0];
  h.rtype = data_[1];
  h.publisher_id = detail::load<uint16_t>(data_ + 2);
  h.instrument_id = detail::load<uint32_t>(data_ + 4);
  h.ts_event = detail::load<uint64_t>(data_ + 8);
  return h;
}

inline Result<OhlcvMsg> Record::ohlcv() const {
  uint8_t t = rtype();
  if (!(t == 0x11 || (t >= 0x20 && t <= 0x24))) return std::unexpected(detail::wrong_type("OHLCV", t));
  if (size_ < OHLCV_LEN) return std::unexpected(detail::too_short("OHLCV", size_, OHLCV_LEN));
  OhlcvMsg m;
  m.hd = header();
  m.open = detail::load<int64_t>(data_ + 16);
  m.high = detail::load<int64_t>(data_ + 24);
  m.low = detail::load<int64_t>(data_ + 32);
  m.close = detail::load<int64_t>(data_ + 40);
  m.volume = detail::load<uint64_t>(data_ + 48);
  return m;
}

inline Result<TradeMsg> Record::trade() const {
  if (rtype() != rtype::MBP0) return std::unexpected(detail::wrong_type("trade", rtype()));
  if (size_ < TRADE_LEN) return std::unexpected(detail::too_short("trade", size_, TRADE_LEN));
  TradeMsg m;
  m.hd = header();
  m.price = detail::load<int64_t>(data_ + 16);
  m.size = detail::load<uint32_t>(data_ + 24);
  m.action = static_cast<char>(data_[28]);
  m.side = static_cast<char>(data_[29]);
  m.flags = data_[30];
  m.depth = data_[31];
  m.ts_recv = detail::load<uint64_t>(data_ + 32);
  std::memcpy(&m.ts_in_delta, data_ + 40, 4);
  m.sequence = detail::load<uint32_t>(data_ + 44);
  return m;
}

enum class Compression { Detect, None, Zstd };

// Incremental decoder. write() hands it input; next() gives the metadata once, then each complete record,
// or nothing when it needs more input. finish() reports input that ends inside a record or a compressed
// frame.
class Decoder {
 public:
  explicit Decoder(Compression compression = Compression::Detect);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Queues input; the decoder keeps no reference to `data`. Input must be drained with next() before more
  // is written, which keeps the queue at one chunk.
  void write(const void* data, size_t size);

  struct Item {
    const Metadata* metadata = nullptr;  // set for the first item only
    std::optional<Record> record;
  };
  // The next item, std::nullopt when all queued input is used, or an error (after which the decoder stays
  // failed).
  Result<std::optional<Item>> next();

  // Hands the metadata (once) to nothing and every complete record now available to `on_record`, which
  // returns Result<void>; stops at the first error. The fast path for bulk decoding: records are handed over
  // in a tight loop straight from the decompression window.
  template <class F>
  Result<void> drain(F&& on_record) {
    if (failed_) return std::unexpected(*failed_);
    for (;;) {
      if (!meta_given_) {
        auto item = next();
        if (!item) return std::unexpected(item.error());
        if (!*item) return {};
        continue;
      }
      const uint8_t* base = out_.data();
      size_t b = out_begin_;
      const size_t e = out_end_;
      while (b < e) {
        size_t len = static_cast<size_t>(base[b]) * 4;
        if (len < HEADER_LEN || len > e - b) break;
        Record rec(base + b, len, meta_->version);
        b += len;
        auto ok = on_record(rec);
        if (!ok) {
          out_begin_ = b;
          return std::unexpected(ok.error());
        }
      }
      out_begin_ = b;
      // Too short, unfinished or malformed: next() reports it or refills.
      auto item = next();
      if (!item) return std::unexpected(item.error());
      if (!*item) return {};
      auto ok = on_record(*(*item)->record);
      if (!ok) return std::unexpected(ok.error());
    }
  }

  // Call when the input has ended and next() has answered nothing: an error when bytes of an unfinished
  // record, metadata block or compressed frame remain, or when no metadata was seen.
  Result<void> finish();

  const Metadata* metadata() const { return meta_ ? &*meta_ : nullptr; }
  // Largest number of bytes the decoder has held at once (queued input plus decompressed window).
  size_t peak_buffer_bytes() const { return peak_; }

 private:
  Result<bool> fill(size_t need);  // true when more bytes were made available
  Error fail(std::string message);

  Compression compression_;
  struct Zstd;
  std::unique_ptr<Zstd> zstd_;
  std::vector<uint8_t> in_;
  size_t in_pos_ = 0;
  std::vector<uint8_t> out_;
  size_t out_begin_ = 0, out_end_ = 0;
  bool frame_open_ = false;  // inside a Zstandard frame that has not ended
  std::optional<Metadata> meta_;
  bool meta_given_ = false;
  std::optional<Error> failed_;
  size_t peak_ = 0;
};

// Point-in-time map from instrument id to the raw symbol, kept from symbol-mapping records.
class SymbolMap {
 public:
  // Applies a record: symbol-mapping records insert or replace; other records are ignored. An error for a
  // symbol-mapping record that cannot be read.
  Result<void> on_record(const Record& record);
  const std::string* find(uint32_t instrument_id) const;
  size_t size() const { return map_.size(); }

 private:
  std::unordered_map<uint32_t, std::string> map_;
};

}  // namespace dbn
