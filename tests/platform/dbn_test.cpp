/*
 * Feeds DBN streams to the decoder and checks the records, metadata and error texts that come out.
 * Input is either a vendor fixture or a stream built by the dbn_writer fake, which the tests then
 * cut, patch or compress. Most of it passes through decode(), which runs the same bytes through
 * the next() loop and the drain() callback and requires both to agree. Raw records are copied out
 * of the decoder and later wrapped again by view() to test the typed accessors and the symbol map.
 * The last tests cover truncation, random damage and the size of the decoder's buffer.
 */
#include "platform/dbn/dbn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/fakes/dbn_writer.hpp"

namespace w = fakes::dbn_writer;

namespace {

// The vendor's files live beside the repository, not in it (CI has them); empty when none is configured.
std::string fixture_dir() {
  const char* dir = std::getenv("TICKVANE_FIXTURES");
  // An unset variable and an empty one are treated alike, and the test that needs the files skips
  // itself on an empty result.
  if (!dir || !*dir) return {};
  // The error_code overload makes a missing or unreadable directory come back as false instead of
  // throwing out of the test.
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(dir) / "dbn", ec) ? std::string(dir)
                                                                               : std::string();
}

// A file that cannot be opened yields an empty string, not an error, so the caller has to assert
// that the result is not empty before decoding it.
std::string fixture(const std::string& name) {
  std::ifstream f(fixture_dir() + "/dbn/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// What one run over a stream produced. On an error, status holds it and the other fields keep
// whatever was decoded before it; version stays 0 until metadata has been seen.
struct Decoded {
  dbn::Result<void> status;
  std::optional<dbn::Metadata> meta;
  std::vector<std::string> records;  // raw bytes of each record
  uint8_t version = 0;
};

// Pulls items one at a time. After each write the inner loop calls next() until it reports nothing
// more, so no complete record is left waiting when the next chunk arrives. finish() then decides
// whether the stream ended at an acceptable place.
Decoded decode_next(const std::string& bytes, size_t chunk, dbn::Compression c) {
  Decoded out;
  dbn::Decoder dec(c);
  size_t pos = 0;
  for (;;) {
    // Empty input skips the write but still goes through next() once and then finish(), which is
    // where the "empty DBN stream" case gets its error.
    if (pos < bytes.size()) {
      size_t n = std::min(chunk, bytes.size() - pos);
      dec.write(bytes.data() + pos, n);
      pos += n;
    }
    for (;;) {
      auto item = dec.next();
      if (!item) {
        out.status = std::unexpected(item.error());
        return out;
      }
      // Two levels are tested here: a failed result is an error, while a successful but empty one
      // means the decoder needs more bytes.
      if (!*item) break;
      if ((*item)->metadata) out.meta = *(*item)->metadata, out.version = out.meta->version;
      if ((*item)->record) {
        auto& r = *(*item)->record;
        // The bytes are copied because the decoder is local to this function and the records are
        // compared after it is gone.
        out.records.emplace_back(reinterpret_cast<const char*>(r.data()), r.size());
      }
    }
    if (pos >= bytes.size()) break;
  }
  out.status = dec.finish();
  return out;
}

// The bulk counterpart of decode_next(): drain() hands over the records through a callback, and
// metadata is fetched separately. The do-while makes empty input take one zero-length write and
// one drain() before finish().
Decoded decode_drain(const std::string& bytes, size_t chunk, dbn::Compression c) {
  Decoded out;
  dbn::Decoder dec(c);
  size_t pos = 0;
  do {
    size_t n = std::min(chunk, bytes.size() - pos);
    dec.write(bytes.data() + pos, n);
    pos += n;
    auto ok = dec.drain([&](const dbn::Record& r) {
      out.records.emplace_back(reinterpret_cast<const char*>(r.data()), r.size());
      return dbn::Result<void>{};
    });
    // Runs before the error check, so metadata decoded in the same call that later failed is kept.
    // The second condition copies it once, not after every chunk.
    if (dec.metadata() && !out.meta) out.meta = *dec.metadata(), out.version = out.meta->version;
    if (!ok) {
      out.status = std::unexpected(ok.error());
      return out;
    }
  } while (pos < bytes.size());
  out.status = dec.finish();
  return out;
}

// Decodes both ways (item by item and in bulk) and checks they agree.
Decoded decode(const std::string& bytes, size_t chunk, dbn::Compression c = dbn::Compression::Detect) {
  Decoded a = decode_next(bytes, chunk, c);
  Decoded b = decode_drain(bytes, chunk, c);
  // Records are compared when both runs succeed and messages when both fail. How many records came
  // out before an error is not compared, and the caller gets the next() run's result.
  EXPECT_EQ(static_cast<bool>(a.status), static_cast<bool>(b.status));
  if (!a.status && !b.status) {
    EXPECT_EQ(a.status.error().message, b.status.error().message);
  }
  if (a.status && b.status) {
    EXPECT_EQ(a.records, b.records);
  }
  return a;
}

// Wraps raw record bytes for the typed accessors. The version must be the stream's own, because a
// mapping record, for one, has a different size in version 1 than in version 2.
dbn::Record view(const std::string& raw, uint8_t version) {
  return dbn::Record(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), version);
}

// Timestamps advance by 60'000'000'000 ns, one minute, and the last argument is the bar's index,
// so no two records are equal and a lost, repeated or swapped one shows up in a comparison.
std::string ohlcv_stream(uint8_t version, int bars) {
  std::string s = w::metadata(w::meta(version));
  for (int i = 0; i < bars; ++i)
    s += w::ohlcv(7, 1'700'000'000'000'000'000ull + i * 60'000'000'000ull, 1, 2, 3, 4,
                  static_cast<uint64_t>(i));
  return s;
}

}  // namespace

// The vendor's own test files: metadata and records as the format's published layouts give them.
TEST(DbnFixtures, DecodeEveryVersionAndSchemaInAnyChunking) {
  if (fixture_dir().empty()) {
    const char* named = std::getenv("TICKVANE_FIXTURES");
    GTEST_SKIP() << "the vendor's DBN files are not beside this clone (no dbn/ under TICKVANE_FIXTURES="
                 << (named ? named : "<unset>")
                 << "); configure with -DTICKVANE_FIXTURES=<dir> to run this test";
  }
  for (int version = 1; version <= 3; ++version) {
    for (std::string schema : {"ohlcv-1m", "trades"}) {
      std::string bytes = fixture(schema + ".v" + std::to_string(version) + ".dbn.zst");
      ASSERT_FALSE(bytes.empty()) << "fixture missing; TICKVANE_FIXTURES="
                                  << std::getenv("TICKVANE_FIXTURES");
      // Chunks of 1 and 5 bytes split headers and fields across writes, while the last size hands
      // over the whole file at once. The result must not depend on where the splits fall.
      for (size_t chunk : {size_t{1}, size_t{5}, size_t{64}, bytes.size()}) {
        SCOPED_TRACE(schema + " v" + std::to_string(version) + " chunk " + std::to_string(chunk));
        Decoded d = decode(bytes, chunk);
        ASSERT_TRUE(d.status) << d.status.error().message;
        ASSERT_TRUE(d.meta);
        EXPECT_EQ(d.meta->version, version);
        EXPECT_EQ(d.meta->dataset, "GLBX.MDP3");
        EXPECT_EQ(d.meta->schema, schema == "trades" ? 4 : 6);
        EXPECT_EQ(d.meta->start, 1609160400000000000ull);
        EXPECT_EQ(d.meta->end, 1609200000000000000ull);
        EXPECT_EQ(d.meta->limit, 2u);
        // The fixed width of symbol fields depends on the version: 22 bytes in version 1 and 71 in
        // versions 2 and 3.
        EXPECT_EQ(d.meta->symbol_cstr_len, version == 1 ? 22 : 71);
        ASSERT_EQ(d.meta->symbols, std::vector<std::string>{"ESH1"});
        ASSERT_EQ(d.meta->mappings.size(), 1u);
        EXPECT_EQ(d.meta->mappings[0].raw_symbol, "ESH1");
        ASSERT_EQ(d.meta->mappings[0].intervals.size(), 1u);
        EXPECT_EQ(d.meta->mappings[0].intervals[0].start_date, 20201228u);
        EXPECT_EQ(d.meta->mappings[0].intervals[0].end_date, 20201229u);
        EXPECT_EQ(d.meta->mappings[0].intervals[0].symbol, "5482");
        ASSERT_EQ(d.records.size(), 2u);
        if (schema == "ohlcv-1m") {
          auto a = view(d.records[0], d.version).ohlcv();
          auto b = view(d.records[1], d.version).ohlcv();
          ASSERT_TRUE(a && b);
          EXPECT_EQ(a->hd.instrument_id, 5482u);
          EXPECT_EQ(a->hd.publisher_id, 1u);
          EXPECT_EQ(a->hd.ts_event, 1609160400000000000ull);
          EXPECT_EQ(a->open, 372025000000000);
          EXPECT_EQ(a->high, 372150000000000);
          EXPECT_EQ(a->low, 372025000000000);
          EXPECT_EQ(a->close, 372100000000000);
          EXPECT_EQ(a->volume, 353u);
          // One minute after the first bar: 1609160460 minus 1609160400 is 60 seconds.
          EXPECT_EQ(b->hd.ts_event, 1609160460000000000ull);
          EXPECT_EQ(b->close, 372150000000000);
          EXPECT_EQ(b->volume, 152u);
          // Asking for the wrong type gives an error instead of reinterpreting the bytes; the
          // trades branch checks the opposite direction.
          EXPECT_FALSE(view(d.records[0], d.version).trade());
        } else {
          auto a = view(d.records[0], d.version).trade();
          auto b = view(d.records[1], d.version).trade();
          ASSERT_TRUE(a && b);
          EXPECT_EQ(a->hd.ts_event, 1609160400098821953ull);
          EXPECT_EQ(a->price, 3720250000000);
          EXPECT_DOUBLE_EQ(dbn::price_to_double(a->price), 3720.25);
          EXPECT_EQ(a->size, 5u);
          EXPECT_EQ(a->action, 'T');
          EXPECT_EQ(a->side, 'A');
          EXPECT_EQ(a->ts_recv, 1609160400099150057ull);
          EXPECT_EQ(a->sequence, 1170380u);
          EXPECT_EQ(b->size, 21u);
          EXPECT_EQ(b->hd.ts_event, 1609160400107665963ull);
          EXPECT_FALSE(view(d.records[0], d.version).ohlcv());
        }
      }
    }
  }
}

TEST(DbnDecoder, PlainAndCompressedAndMultiFrameGiveTheSameRecords) {
  for (uint8_t v = 1; v <= 3; ++v) {
    std::string plain = ohlcv_stream(v, 50);
    std::string meta = w::metadata(w::meta(v));
    std::string body = plain.substr(meta.size());
    // Two frames, split inside a record.
    std::string frames =
        w::zstd(plain.substr(0, meta.size() + 100)) + w::zstd(plain.substr(meta.size() + 100));
    // An OHLCV record takes 56 bytes, so the split 100 bytes into the body lands in the second
    // record, which covers bytes 56 to 111. The decoder has to carry that partial record from one
    // frame into the next.
    for (auto* input : {&plain, &frames}) {
      Decoded d = decode(*input, 33);
      ASSERT_TRUE(d.status) << d.status.error().message;
      ASSERT_EQ(d.records.size(), 50u);
      // The last record starts at byte 49 * 56 = 2744 of the body, so a match shows that nothing
      // before it was dropped or shifted.
      EXPECT_EQ(d.records[49], body.substr(49 * 56, 56));
    }
    // Names the compression outright, where the loop above relies on the default, Detect.
    Decoded forced = decode(w::zstd(plain), 4096, dbn::Compression::Zstd);
    ASSERT_TRUE(forced.status);
    EXPECT_EQ(forced.records.size(), 50u);
  }
}

TEST(DbnDecoder, ScalesPricesAndKeepsTheUndefinedSentinel) {
  // Prices are integers in units of 1e-9: 4'500'250'000'000 / 1'000'000'000 is 4500.25.
  EXPECT_DOUBLE_EQ(dbn::price_to_double(4'500'250'000'000), 4500.25);
  EXPECT_DOUBLE_EQ(dbn::price_to_double(-1'000'000'000), -1.0);
  // The sentinel turns into NaN, which compares unequal even to itself, so it has to be tested
  // with isnan.
  EXPECT_TRUE(std::isnan(dbn::price_to_double(dbn::UNDEF_PRICE)));
}

// Damages a valid stream in one way per case and expects an error naming that damage, whatever the
// chunk size. Both decoding paths are covered, since decode() also compares their messages.
TEST(DbnDecoder, CorruptInputIsAClearError) {
  std::string good = ohlcv_stream(3, 3);
  std::string meta = w::metadata(w::meta(3));
  auto with_version = [&](uint8_t v) {
    std::string s = good;
    // Byte 3 of the stream, right after the three-byte magic, is the version.
    s[3] = static_cast<char>(v);
    return s;
  };
  std::string zero_len = meta + w::ohlcv(1, 1, 1, 1, 1, 1, 1);
  // The first byte of a record is its length in units of four bytes, so 0 would mean a record that
  // takes no space and a reader that could not advance.
  zero_len[meta.size()] = 0;
  std::string tiny_len = meta + w::ohlcv(1, 1, 1, 1, 1, 1, 1);
  tiny_len[meta.size()] = 2;  // 8 bytes: less than the header itself
  std::string short_meta = good;
  // Bytes 4 to 7 hold the metadata length in little-endian order; 50 is below the required 100.
  short_meta[4] = 50, short_meta[5] = short_meta[6] = short_meta[7] = 0;
  std::string huge_symbols = meta;
  // Symbol count far beyond the header's length.
  huge_symbols[112] = huge_symbols[113] = huge_symbols[114] = '\x7f';
  std::string zcorrupt = w::zstd(good, 3, true);
  // XOR with a nonzero value is certain to change the byte, whatever the compressor put there. The
  // case expects just the word "Zstandard", not one particular message.
  zcorrupt[zcorrupt.size() / 2] ^= 0x55;

  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // substring
  } cases[] = {
      {"version 4", with_version(4), "unsupported DBN version 4"},
      {"version 4 compressed", w::zstd(with_version(4)), "unsupported DBN version 4"},
      {"version 0", with_version(0), "unsupported DBN version 0"},
      {"record length 0", zero_len, "length 0"},
      {"record shorter than header", tiny_len, "shorter than its header"},
      {"record runs past the data", good.substr(0, good.size() - 10), "ends inside a record"},
      {"compressed record runs past the data", w::zstd(good.substr(0, good.size() - 10)),
       "ends inside a record"},
      {"truncated frame", w::zstd(good).substr(0, 20), "truncated Zstandard stream"},
      {"metadata below minimum", short_meta, "below the minimum 100"},
      {"metadata cut short", meta.substr(0, 60), "truncated DBN metadata"},
      {"symbol list past the header", huge_symbols, "malformed DBN metadata"},
      {"not DBN", std::string("HTTP/1.1 200 OK\r\n"), "not a DBN stream"},
      {"empty", std::string(), "empty DBN stream"},
      {"zstd of something else", w::zstd("hello world, not dbn"), "not a DBN stream"},
      {"corrupt zstd", zcorrupt, "Zstandard"},
  };
  for (auto& c : cases) {
    // One-byte writes put a boundary between all neighbouring bytes, so a check that works only
    // when a whole header arrives together would fail here.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1 << 16}}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      Decoded d = decode(c.bytes, chunk);
      // Has to be an ASSERT: the next line reads error(), which a successful status does not hold.
      ASSERT_FALSE(d.status);
      EXPECT_NE(d.status.error().message.find(c.message), std::string::npos) << d.status.error().message;
    }
  }
}

// An error is final: once the version byte has been refused, further next() calls and finish()
// fail too, so a caller cannot go on reading from the middle of a bad stream.
TEST(DbnDecoder, AFailedDecoderStaysFailed) {
  std::string bad = ohlcv_stream(3, 1);
  bad[3] = 9;
  dbn::Decoder dec;
  dec.write(bad.data(), bad.size());
  EXPECT_FALSE(dec.next());
  EXPECT_FALSE(dec.next());
  EXPECT_FALSE(dec.finish());
}

TEST(DbnRecords, TypedViewsCheckTypeAndLength) {
  std::string short_ohlcv = w::ohlcv(1, 1, 1, 1, 1, 1, 1).substr(0, 48);
  // 12 * 4 = 48 matches the shortened data, so the record is consistent in itself and only the
  // comparison with the full 56-byte OHLCV layout can refuse it.
  short_ohlcv[0] = 12;
  auto r = view(short_ohlcv, 3).ohlcv();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("shorter"), std::string::npos);

  std::string t = w::trade(9, 5, 4'500'250'000'000, 3, 'B');
  EXPECT_FALSE(view(t, 3).ohlcv());
  // The message names the record type it found; 0x00 is the type that trade records carry.
  EXPECT_NE(view(t, 3).ohlcv().error().message.find("rtype 0x00"), std::string::npos);
  auto tr = view(t, 3).trade();
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->side, 'B');
  EXPECT_EQ(tr->size, 3u);
  EXPECT_EQ(tr->hd.instrument_id, 9u);

  for (uint8_t v : {1, 2, 3}) {
    SCOPED_TRACE(int(v));
    auto sm = view(w::symbol_mapping(v, 42, "ES.v.0", "ESZ5", 77), v).symbol_mapping();
    ASSERT_TRUE(sm) << sm.error().message;
    EXPECT_EQ(sm->hd.instrument_id, 42u);
    EXPECT_EQ(sm->stype_in_symbol, "ES.v.0");
    EXPECT_EQ(sm->stype_out_symbol, "ESZ5");
    EXPECT_EQ(sm->start_ts, 77u);
    auto er = view(w::error_msg(v, "Authentication failed."), v).error();
    ASSERT_TRUE(er);
    EXPECT_EQ(er->err, "Authentication failed.");
    // With code 0, versions 2 and 3 must see a heartbeat. Version 1 is written with 0xFF instead
    // and must come to the same answer.
    auto sy = view(w::system_msg(v, "Heartbeat", v == 1 ? 0xFF : 0), v).system();
    ASSERT_TRUE(sy);
    EXPECT_EQ(sy->msg, "Heartbeat");
    EXPECT_TRUE(sy->is_heartbeat());
    // The counter-example: a system message with code 1 and other text must not pass for a
    // heartbeat.
    auto ack = view(w::system_msg(v, "Subscription request 0 for trades data succeeded", 1), v).system();
    ASSERT_TRUE(ack);
    EXPECT_FALSE(ack->is_heartbeat());
  }
  // A version-2 mapping record read with a version-2 layout but cut to the version-1 size is refused.
  std::string cut = w::symbol_mapping(2, 1, "A", "B").substr(0, 80);
  // 20 * 4 = 80, so the length byte agrees with the cut and the refusal has to come from the
  // layout's size.
  cut[0] = 20;
  EXPECT_FALSE(view(cut, 2).symbol_mapping());
}

// Entries are keyed by instrument id. A second mapping for id 1 replaces the first, a trade is
// accepted without changing the map, and an unknown id gives a null pointer.
TEST(DbnSymbolMap, InsertsReplacesAndIgnoresOtherRecords) {
  dbn::SymbolMap map;
  ASSERT_TRUE(map.on_record(view(w::symbol_mapping(3, 1, "ES.v.0", "ESZ5"), 3)));
  ASSERT_TRUE(map.on_record(view(w::trade(1, 1, 1, 1, 'N'), 3)));
  ASSERT_NE(map.find(1), nullptr);
  EXPECT_EQ(*map.find(1), "ESZ5");
  ASSERT_TRUE(map.on_record(view(w::symbol_mapping(3, 1, "ES.v.0", "ESH6"), 3)));
  EXPECT_EQ(*map.find(1), "ESH6");
  EXPECT_EQ(map.find(2), nullptr);
  std::string broken = w::symbol_mapping(3, 2, "x", "y").substr(0, 64);
  // 16 * 4 = 64 agrees with the cut data. A mapping record too short for its layout is an error,
  // unlike a record of another type, which is passed over.
  broken[0] = 16;
  EXPECT_FALSE(map.on_record(view(broken, 3)));
}

// Every prefix of a valid stream, plain and compressed, must end cleanly: either a valid shorter stream (a
// cut on a record boundary of the plain form) or an error, never a hang or a read out of bounds.
TEST(DbnFuzz, EveryTruncationEndsWithoutCrash) {
  for (uint8_t v = 1; v <= 3; ++v) {
    std::string plain =
        ohlcv_stream(v, 6) + w::trade(7, 9, 1, 1, 'A') + w::symbol_mapping(v, 7, "ES.v.0", "ESZ5");
    std::string meta = w::metadata(w::meta(v));
    std::string packed = w::zstd(plain);
    for (size_t cut = 0; cut < plain.size(); ++cut) {
      Decoded d = decode(plain.substr(0, cut), 13);
      size_t rec_bytes = cut >= meta.size() ? cut - meta.size() : 0;
      // Six bars take 336 bytes and the trade 48. A plain stream may therefore end at 0, 56, 112
      // and so on up to 336, or at 384; at 337 it stops inside the trade. Metadata with no records
      // is valid, while a cut inside the metadata is not.
      bool boundary =
          cut >= meta.size() && (rec_bytes <= 6 * 56 ? rec_bytes % 56 == 0 : rec_bytes == 6 * 56 + 48);
      EXPECT_EQ(static_cast<bool>(d.status), boundary) << "cut " << cut;
    }
    // Here all cuts must fail, even those where the records decoded so far are whole, because the
    // Zstandard frame itself is unfinished.
    for (size_t cut = 0; cut < packed.size(); ++cut) {
      Decoded d = decode(packed.substr(0, cut), 11);
      EXPECT_FALSE(d.status) << "cut " << cut;
    }
  }
}

TEST(DbnFuzz, RandomAndMutatedInputNeverCrashes) {
  // The fixed seed makes a failing round repeatable. Adding or removing a call to rng() changes
  // the input of all later rounds.
  std::mt19937_64 rng(20261216);
  std::string base = ohlcv_stream(3, 20) + w::trade(7, 9, 1, 1, 'A') + w::error_msg(3, "x") +
                     w::symbol_mapping(3, 7, "ES.v.0", "ESZ5");
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    switch (round % 3) {
      case 0: {  // random bytes behind a plausible prelude
        // Keeps between 8 and 207 bytes of a valid stream, so the random tail of up to 599 bytes
        // reaches code beyond the first checks.
        s = base.substr(0, 8 + (rng() % 200));
        size_t n = rng() % 600;
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng()));
        break;
      }
      case 1: {  // a few flipped bytes anywhere
        s = base;
        // The bound is drawn anew on each pass, which gives one to four replaced bytes per round.
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
          s[rng() % s.size()] = static_cast<char>(rng());
        break;
      }
      default: {  // flipped bytes in the compressed form
        s = w::zstd(base);
        s[rng() % s.size()] = static_cast<char>(rng());
        break;
      }
    }
    Decoded d = decode(s, 1 + rng() % 97);
    dbn::SymbolMap map;
    for (auto& raw : d.records) {
      // A stream that failed before its metadata has version 0, so 3 stands in. Results are thrown
      // away because errors are expected; what matters is that reading damaged records does not
      // crash.
      auto r = view(raw, d.version ? d.version : 3);
      (void)r.ohlcv(), (void)r.trade(), (void)r.error(), (void)r.system(), (void)map.on_record(r);
    }
  }
}

// Compares the peak buffer size of a short and a long stream, so a decoder that piled up its input
// or output would be noticed.
TEST(DbnDecoder, MemoryStaysFlatWhateverTheStreamSize) {
  auto peak = [](int bars) {
    std::string packed = w::zstd(ohlcv_stream(3, bars));
    dbn::Decoder dec;
    size_t count = 0;
    for (size_t pos = 0; pos < packed.size(); pos += 16384) {
      dec.write(packed.data() + pos, std::min<size_t>(16384, packed.size() - pos));
      // A decoding error ends this loop as a false item. It then surfaces in the finish() check
      // below, since a failed decoder stays failed.
      while (auto item = dec.next()) {
        if (!*item) break;
        // The metadata item has no record and adds 0, so the count equals the number of bars.
        count += (*item)->record.has_value();
      }
    }
    EXPECT_TRUE(dec.finish());
    EXPECT_EQ(count, static_cast<size_t>(bars));
    return dec.peak_buffer_bytes();
  };
  // At 56 bytes a bar these are about 560 kB and 11.2 MB of records, yet the peaks must be equal
  // and under 1 MiB.
  size_t small = peak(10'000), large = peak(200'000);
  EXPECT_EQ(small, large);
  EXPECT_LT(large, size_t{1} << 20);
}
