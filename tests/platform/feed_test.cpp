/*
 * Checks the feed reader from raw bytes to entries: date parsing, the RSS, RDF, Atom and JSON
 * forms, character encodings, and input that must be refused. Most tests pass a small literal
 * document to feed::parse() and look at the ids, titles, links, dates and summaries of its
 * entries. Dates are also tested on their own, with the lenient parse_date() apart from the strict
 * parse_rfc3339(). A failed parse carries its reason as text, which the assertions print.
 */
#include "platform/feed/feed.hpp"

#include <gtest/gtest.h>

namespace {

// Different spellings of one moment must give one number. An offset is subtracted to reach UTC:
// 05:04:05+02:00 is 03:04:05, and 22:04:05-05 on 1 January runs over midnight to 03:04:05 on the
// 2nd.
TEST(FeedDates, RepairsCommonForms) {
  struct Case {
    const char* text;
    // Seconds since 1970 in UTC, or nullopt where the text must be refused. 2024-01-02 begins at
    // 1704153600; 03:04:05 adds 11045 and gives 1704164645.
    std::optional<std::int64_t> want;
  };
  // 2024-01-02T03:04:05Z is 1704164645.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", 1704164645},
      {"2024-01-02T03:04:05.123456Z", 1704164645},
      {"2024-01-02T05:04:05+02:00", 1704164645},
      {"2024-01-02T05:04:05+0200", 1704164645},
      {"2024-01-01T22:04:05-05", 1704164645},
      {"2024-01-02T03:04Z", 1704164640},    // no seconds
      {"2024-01-02T03:04:05", 1704164645},  // no zone: UTC
      {"2024-01-02 03:04:05", 1704164645},  // blank for T
      {"2024-01-02", 1704153600},
      {"Tue, 02 Jan 2024 03:04:05 GMT", 1704164645},
      {"Tue, 02 Jan 2024 03:04:05 +0000", 1704164645},
      {"Fri, 02 Jan 2024 03:04:05 GMT", 1704164645},  // wrong weekday: the date decides
      {"Mon, 1 Jan 2024 22:04:05 EST", 1704164645},
      {"Mon, 01 Jan 2024 19:04:05 PST", 1704164645},
      {"02 Jan 2024 03:04:05 UT", 1704164645},         // no weekday
      {"Tue, 02 Jan 24 03:04:05 GMT", 1704164645},     // two-digit year
      {"Tue, 02 January 2024 03:04 GMT", 1704164640},  // full month name, no seconds
      {"Tue, 02 Jan 2024 05:04:05 GMT+2", 1704164645},
      {"Tue, 02 Jan 2024 03:04:05", 1704164645},
      {"Jan 02 2024 03:04:05 GMT", 1704164645},  // month first
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-13-02T03:04:05Z", std::nullopt},
      {"Tue, 32 Jan 2024 03:04:05 GMT", std::nullopt},
      {"2024-01-02T03:04:05+99:00", std::nullopt},
  };
  // EXPECT rather than ASSERT, so one bad form does not hide the others; the text is printed
  // because the numbers repeat.
  for (const auto& c : cases) EXPECT_EQ(feed::parse_date(c.text), c.want) << c.text;
}

// A generic name such as ET takes its offset from the date: 22:04:05 in January is five hours
// behind UTC and 23:04:05 in July four, both giving 03:04:05 on the next day.
TEST(FeedDates, NorthAmericanAndEuropeanZoneNames) {
  struct Case {
    const char* text;
    // The change-over rows can be checked by subtraction. On 10 March 2024, 01:59 and 03:00 ET are
    // 60 seconds apart, since the hour between does not exist. On 3 November, 01:30 and 02:30 ET
    // are 7200 seconds apart, since the first is read as summer time.
    std::optional<std::int64_t> want;
  };
  // 2024-01-02T03:04:05Z is 1704164645, 2024-07-02T03:04:05Z is 1719889445.
  const Case cases[] = {
      {"Mon, 01 Jan 2024 22:04:05 ET", 1704164645},  // the generic names follow summer time
      {"Mon, 01 Jul 2024 23:04:05 ET", 1719889445},
      {"Mon, 01 Jan 2024 21:04:05 CT", 1704164645},
      {"Mon, 01 Jul 2024 22:04:05 CT", 1719889445},
      {"Mon, 01 Jan 2024 20:04:05 MT", 1704164645},
      {"Mon, 01 Jul 2024 20:04:05 PT", 1719889445},
      {"Mon, 01 Jan 2024 23:04:05 AT", 1704164645},
      {"Tue, 02 Jul 2024 00:04:05 AT", 1719889445},
      {"Mon, 01 Jul 2024 23:04:05 EDT", 1719889445},
      {"Mon, 01 Jan 2024 23:04:05 AST", 1704164645},
      {"Mon, 01 Jan 2024 23:34:05 NST", 1704164645},
      {"Mon, 01 Jan 2024 17:04:05 HST", 1704164645},
      {"Tue, 02 Jan 2024 04:04:05 MET", 1704164645},
      {"Tue, 02 Jul 2024 05:04:05 MEST", 1719889445},
      {"Tue, 02 Jan 2024 04:04:05 CET", 1704164645},
      {"Tue, 02 Jul 2024 04:04:05 BST", 1719889445},
      {"Tue, 02 Jul 2024 04:04:05 WEST", 1719889445},
      {"Tue, 02 Jul 2024 06:04:05 EEST", 1719889445},
      {"Tue, 02 Jan 2024 06:04:05 MSK", 1704164645},
      {"2024-07-01 23:04:05 ET", 1719889445},
      // The edges of North American summer time: 02:00 local on the second Sunday of March and the first
      // Sunday of November (the hour repeated in autumn read as summer time); before 2007 April to October.
      {"Sun, 10 Mar 2024 01:59:00 ET", 1710053940},
      {"Sun, 10 Mar 2024 03:00:00 ET", 1710054000},
      {"Sun, 03 Nov 2024 01:30:00 ET", 1730611800},
      {"Sun, 03 Nov 2024 02:30:00 ET", 1730619000},
      {"Sun, 02 Apr 2006 01:59:00 ET", 1143961140},
      {"Sun, 02 Apr 2006 03:00:00 ET", 1143961200},
      {"Tue, 02 Jan 2024 at 03:04:05 GMT", 1704164645},  // a word before the time is no zone
      // Unknown or ambiguous: no date rather than a wrong one.
      {"Tue, 02 Jan 2024 03:04:05 XYZ", std::nullopt},
      {"Tue, 02 Jan 2024 03:04:05 IST", std::nullopt},
      {"Tue, 02 Jan 2024 03:04 PM EST", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feed::parse_date(c.text), c.want) << c.text;
}

TEST(FeedReader, Rss2) {
  auto f = feed::parse(R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:atom="http://www.w3.org/2005/Atom"><channel><title>x</title>
<item><title>Oil jumps</title><link>https://a.example/1</link><guid>g-1</guid>
<pubDate>Tue, 02 Jan 2024 03:04:05 GMT</pubDate><description><![CDATA[<b>bold</b> move]]></description></item>
<item><title> </title><link>https://a.example/2</link></item>
<item><description>no title</description></item>
</channel></rss>)");
  // An ASSERT, because the lines below dereference f; the same holds for the other reader tests.
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->entries.size(), 3u);
  const auto& e = f->entries[0];
  // The guid is preferred to the link when an item has both.
  EXPECT_EQ(e.id, "g-1");
  EXPECT_EQ(e.title->text, "Oil jumps");
  EXPECT_EQ(e.published, 1704164645);
  // RSS gives one date here, and it fills published alone; updated stays empty instead of
  // repeating it.
  EXPECT_FALSE(e.updated);
  ASSERT_EQ(e.links.size(), 1u);
  EXPECT_EQ(e.links[0].href, "https://a.example/1");
  EXPECT_EQ(e.summary->text, "<b>bold</b> move");  // markup stays text; the page never renders it
  // A title holding one blank is kept as it is, which differs from the third item, where the
  // missing element leaves the title unset.
  EXPECT_EQ(f->entries[1].title->text, " ");
  EXPECT_EQ(f->entries[1].id, "https://a.example/2");  // no guid: the link
  EXPECT_FALSE(f->entries[2].title);
  // With neither guid nor link the id is empty, so a caller cannot count on ids being present or
  // distinct.
  EXPECT_EQ(f->entries[2].id, "");
}

// In RSS 1.0 the items stand beside the channel, not inside it, so the reader has to find them
// there too. The date comes from dc:date.
TEST(FeedReader, Rss1Rdf) {
  auto f = feed::parse(R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
  xmlns:dc="http://purl.org/dc/elements/1.1/">
<channel rdf:about="https://b.example/"><title>b</title></channel>
<item rdf:about="https://b.example/9"><title>Rate cut</title><link>https://b.example/9</link>
<dc:date>2024-01-02T03:04:05Z</dc:date></item></rdf:RDF>)");
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->entries.size(), 1u);
  EXPECT_EQ(f->entries[0].id, "https://b.example/9");
  EXPECT_EQ(f->entries[0].published, 1704164645);
}

TEST(FeedReader, Atom) {
  auto f = feed::parse(R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>c</title>
<entry><id>urn:1</id><title type="html">Gold &amp; silver</title>
<link rel="related" href="mailto:desk@c.example"/><link href="https://c.example/1"/>
<updated>2024-01-02T03:04:05Z</updated><summary>  lead</summary></entry>
<entry><id>urn:2</id><title>Both</title><published>2024-01-02T03:04:05Z</published>
<updated>2024-02-02T03:04:05Z</updated></entry></feed>)");
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->entries.size(), 2u);
  const auto& e = f->entries[0];
  // The predefined entity &amp; is decoded, unlike those a document declares for itself.
  EXPECT_EQ(e.title->text, "Gold & silver");
  ASSERT_EQ(e.links.size(), 2u);
  EXPECT_EQ(e.links[0].href, "https://c.example/1");  // a link without rel is the entry's own: first
  EXPECT_EQ(e.links[1].href, "mailto:desk@c.example");
  // An entry with just an updated date leaves published empty; choosing a substitute is left to
  // the caller.
  EXPECT_FALSE(e.published);
  EXPECT_EQ(e.updated, 1704164645);
  // Leading blanks survive, so trimming is not done by the reader.
  EXPECT_EQ(e.summary->text, "  lead");
  EXPECT_EQ(f->entries[1].published, 1704164645);
  EXPECT_TRUE(f->entries[1].updated);
}

// Code that shows an entry takes links[0], so the alternate link is moved to the front. The source
// order replies, self, alternate, enclosure becomes alternate, replies, self, enclosure.
TEST(FeedReader, AtomAlternateLinkFirst) {
  auto f = feed::parse(R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>c</title>
<entry><title>Comments first</title><link rel="replies" type="application/atom+xml" href="https://c.example/1/comments"/>
<link rel="self" href="https://c.example/1.atom"/><link rel="alternate" href="https://c.example/1"/>
<link rel="enclosure" href="https://c.example/1.mp3"/></entry></feed>)");
  ASSERT_TRUE(f) << f.error();
  const auto& e = f->entries[0];
  ASSERT_EQ(e.links.size(), 4u);
  EXPECT_EQ(e.links[0].href, "https://c.example/1");
  EXPECT_EQ(e.links[1].href, "https://c.example/1/comments");  // the others keep their order
  EXPECT_EQ(e.links[3].href, "https://c.example/1.mp3");
  EXPECT_EQ(e.id, "https://c.example/1");  // no id: the alternate link
}

TEST(FeedReader, CoreElementsByNamespace) {
  // Extensions' elements of the same local name come first in each entry; the core ones must win. The
  // extensions the reader does use (content:encoded, dc:date, atom:link) still count, declared or not.
  auto rss = feed::parse(R"(<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/"
 xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd" xmlns:content="http://purl.org/rss/1.0/modules/content/"
 xmlns:a="http://www.w3.org/2005/Atom" xmlns:x="urn:x"><channel><x:item><title>not an item</title></x:item>
<item><media:title>photo caption</media:title><title>Oil jumps</title><x:guid>x-1</x:guid><guid>g-1</guid>
<itunes:description>show notes</itunes:description><media:description>photo</media:description>
<description>the item's own</description><x:link>https://x.example/other</x:link><link>https://a.example/1</link>
<x:pubDate>Tue, 02 Jul 2024 03:04:05 GMT</x:pubDate><pubDate>Tue, 02 Jan 2024 03:04:05 GMT</pubDate></item>
<item><title>Extensions</title><content:encoded>full text</content:encoded><dc:date>2024-01-02T03:04:05Z</dc:date>
<a:link rel="replies" href="https://a.example/2/comments"/><a:link href="https://a.example/2"/></item>
</channel></rss>)");
  ASSERT_TRUE(rss) << rss.error();
  // The channel also holds an x:item, which must not count because its namespace is not that of
  // the feed.
  ASSERT_EQ(rss->entries.size(), 2u);
  const auto& r = rss->entries[0];
  EXPECT_EQ(r.title->text, "Oil jumps");
  EXPECT_EQ(r.id, "g-1");
  EXPECT_EQ(r.summary->text, "the item's own");
  ASSERT_EQ(r.links.size(), 1u);
  EXPECT_EQ(r.links[0].href, "https://a.example/1");
  // The x:pubDate in July comes first in the item; the core pubDate in January has to win.
  EXPECT_EQ(r.published, 1704164645);
  const auto& x = rss->entries[1];
  // With no description in the item, content:encoded supplies the summary.
  EXPECT_EQ(x.summary->text, "full text");
  EXPECT_EQ(x.published, 1704164645);
  ASSERT_EQ(x.links.size(), 2u);
  // The Atom link without rel moves ahead of the replies link, by the same rule as in an Atom
  // feed.
  EXPECT_EQ(x.links[0].href, "https://a.example/2");

  // The same contest in RDF, where the core elements belong to the RSS 1.0 namespace instead of to
  // none.
  auto rdf = feed::parse(R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
 xmlns="http://purl.org/rss/1.0/" xmlns:media="http://search.yahoo.com/mrss/">
<item rdf:about="https://b.example/9"><media:title>caption</media:title><title>Rate cut</title>
<media:description>photo</media:description><description>lead</description></item></rdf:RDF>)");
  ASSERT_TRUE(rdf) << rdf.error();
  ASSERT_EQ(rdf->entries.size(), 1u);
  EXPECT_EQ(rdf->entries[0].title->text, "Rate cut");
  EXPECT_EQ(rdf->entries[0].summary->text, "lead");

  // And in Atom, where the foreign id, link and published elements come before the real ones and
  // must leave no trace.
  auto atom =
      feed::parse(R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/"
 xmlns:x="urn:x"><entry><media:title>caption</media:title><title>Gold</title><x:id>x-1</x:id><id>urn:1</id>
<x:link href="https://x.example/other"/><link href="https://c.example/1"/>
<x:published>2024-07-02T03:04:05Z</x:published><published>2024-01-02T03:04:05Z</published>
<media:summary>photo</media:summary><summary>lead</summary></entry></feed>)");
  ASSERT_TRUE(atom) << atom.error();
  const auto& a = atom->entries[0];
  EXPECT_EQ(a.title->text, "Gold");
  EXPECT_EQ(a.id, "urn:1");
  ASSERT_EQ(a.links.size(), 1u);
  EXPECT_EQ(a.links[0].href, "https://c.example/1");
  EXPECT_EQ(a.published, 1704164645);
  EXPECT_EQ(a.summary->text, "lead");
}

// Text is converted to UTF-8 from the encoding the XML declaration names, unless the first bytes
// show otherwise. Undecodable bytes are replaced one by one, while an unknown encoding refuses the
// whole feed.
TEST(FeedReader, DeclaredEncodings) {
  struct Case {
    std::string encoding;
    std::string title;  // in that encoding
    std::string want;   // UTF-8
  };
  // The first literals are split before "Euro" because E is a hex digit and would otherwise be
  // taken into the escape \x93.
  const Case cases[] = {
      {"windows-1252",
       "\x93"
       "Euro\x94 \x80 5",
       "\u201C"
       "Euro\u201D \u20AC 5"},
      {"EUC-KR", "\xC7\xD1\xB1\xB9", "\uD55C\uAD6D"},
      {"Shift_JIS", "\x93\xFA\x96\x7B", "\u65E5\u672C"},
      {"KOI8-R", "\xED\xC9\xD2", "\u041C\u0438\u0440"},
      {"ISO-8859-1", "Caf\xE9", "Caf\u00E9"},
      // Bytes that do not decode become U+FFFD; the rest of the text stays.
      {"windows-1252", "a\x81z", "a\uFFFDz"},
      {"UTF-8", "a\xFF\xC3z", "a\uFFFD\uFFFDz"},
      {"EUC-KR", "\xC7\xD1\xFF", "\uD55C\uFFFD"},
  };
  // In the damaged UTF-8 row, 0xFF and the unfinished 0xC3 give one U+FFFD each, and the z after
  // them must not be swallowed as a continuation byte.
  for (const auto& c : cases) {
    auto f = feed::parse("<?xml version=\"1.0\" encoding=\"" + c.encoding +
                         "\"?><rss><channel><item><title>" + c.title + "</title></item></channel></rss>");
    ASSERT_TRUE(f) << c.encoding << ": " << f.error();
    EXPECT_EQ(f->entries[0].title->text, c.want) << c.encoding;
  }
  // A byte-order mark, or the bytes of "<?" in UTF-16, decide; a declared two-byte form that the
  // declaration's own bytes belie is read as UTF-8.
  auto utf16 = [](const std::string& ascii, bool big_endian, bool bom) {
    std::string out = bom ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    // The brace form builds a two-character string that includes the zero byte; a C string would
    // stop at it. Padding with zero is correct for ASCII input, which is all this helper gets.
    for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss><channel><item><title>Oil</title>"
      "</item></channel></rss>";
  // Little-endian with a mark, big-endian with a mark, big-endian without one, then the plain
  // bytes. In the last, "<" and "?" are adjacent, which two-byte text could not produce, so the
  // declared UTF-16 is disregarded.
  for (const std::string& bytes :
       {utf16(doc, false, true), utf16(doc, true, true), utf16(doc, true, false), doc}) {
    auto f = feed::parse(bytes);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->entries[0].title->text, "Oil");
  }
  // An encoding no converter knows refuses the feed with its name rather than passing bytes on unread.
  for (const char* unknown : {"x-klingon", "UTF-8//IGNORE"}) {
    // The second name is a real encoding with an iconv-style suffix. It has to be refused as a
    // whole, since accepting the suffix would let the document choose how conversion errors are
    // handled.
    auto f = feed::parse(std::string("<?xml version=\"1.0\" encoding=\"") + unknown +
                         "\"?><rss><channel><item><title>x</title></item></channel></rss>");
    ASSERT_FALSE(f) << unknown;
    EXPECT_EQ(f.error(), std::string("unsupported feed encoding \"") + unknown + "\"");
  }
}

TEST(FeedReader, JsonFeed) {
  auto f = feed::parse(R"({"version":"https://jsonfeed.org/version/1.1","title":"d","items":[
    {"id":"7","title":"Copper","url":"https://d.example/7","date_published":"2024-01-02T03:04:05Z",
     "summary":"s"},
    {"id":8,"content_text":"untitled","date_modified":"Tue, 02 Jan 2024 03:04:05 GMT"}]})");
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->entries.size(), 2u);
  EXPECT_EQ(f->entries[0].id, "7");
  EXPECT_EQ(f->entries[0].links[0].href, "https://d.example/7");
  EXPECT_EQ(f->entries[0].published, 1704164645);
  // A numeric id is turned into text, so ids have one type whatever the feed used.
  EXPECT_EQ(f->entries[1].id, "8");
  EXPECT_FALSE(f->entries[1].title);
  // JSON dates go through the lenient forms as well: this one is in the RSS style, not RFC 3339.
  EXPECT_EQ(f->entries[1].updated, 1704164645);
  // content_text stands in when an item has no summary.
  EXPECT_EQ(f->entries[1].summary->text, "untitled");
}

TEST(FeedReader, RefusesWhatIsNotAFeed) {
  const char* bad[] = {
      "",
      "<html><body><h1>404 Not Found</h1></body></html>",
      "<!DOCTYPE html><html><head><title>x</title><body><p>unclosed",
      "<rss><channel><item><title>cut off",
      "{\"items\": 3}",
      "{not json",
  };
  for (const char* b : bad) EXPECT_FALSE(feed::parse(b)) << b;
  // The brackets balance, so this is well-formed JSON and the refusal is due to depth alone: 600
  // nested arrays against a limit of 512.
  auto deep = feed::parse(R"({"items":)" + std::string(600, '[') + std::string(600, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "invalid JSON feed: nested deeper than 512 levels");
  // One byte over the size limit.
  std::string huge(feed::MAX_FEED_BYTES + 1, ' ');
  EXPECT_FALSE(feed::parse(huge));
}

// If expanded, b would grow to 10 * 10 = 100 letters and ext would pull in a local file. The
// reader does neither, yet still accepts the feed and its one entry.
TEST(FeedReader, NeverExpandsDocumentEntities) {
  auto f = feed::parse(R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY ext SYSTEM "file:///etc/passwd">]>
<rss><channel><item><title>&b;&ext;</title></item></channel></rss>)");
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->entries.size(), 1u);
  const auto& title = f->entries[0].title->text;
  // Four letters in a row would be enough to show that a was expanded.
  EXPECT_EQ(title.find("aaaa"), std::string::npos);
  // "root:" is how the password file usually begins, so finding it would mean the external entity
  // had been read.
  EXPECT_EQ(title.find("root:"), std::string::npos);
}

}  // namespace

namespace {

// The strict parser wants date, T, seconds and an offset with a colon or Z, and nothing after
// that. Several forms refused here, such as a missing offset or a blank for the T, are ones
// parse_date() repairs.
TEST(FeedDates, StrictRfc3339) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // 08:30 at -05:00, 14:30 at +01:00 and 13:30Z are the same moment: 1709251200 for the day plus
  // 48600 seconds is 1709299800.
  const Case cases[] = {
      {"2024-03-01T08:30:00-05:00", 1709299800},
      {"2024-03-01T13:30:00Z", 1709299800},
      {"2024-03-01T13:30:00.999Z", 1709299800},  // the fraction is dropped
      {"2024-03-01t13:30:00z", 1709299800},
      {"2024-03-01T14:30:00+01:00", 1709299800},
      {"", std::nullopt},
      {"2024-03-01", std::nullopt},           // no time
      {"2024-03-01T13:30:00", std::nullopt},  // no offset
      {"2024-03-01T13:30Z", std::nullopt},    // no seconds
      {"2024-03-01 13:30:00Z", std::nullopt},
      {"2024-02-30T13:30:00Z", std::nullopt},
      {"2024-03-01T13:30:00+0100", std::nullopt},
      {"2024-03-01T13:30:00Z ", std::nullopt},
      {"2024-03-01T13:30:00.Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feed::parse_rfc3339(c.text), c.want) << c.text;
}

TEST(FeedReader, NestedTextInDocumentOrderAndDeepNesting) {
  auto f = feed::parse(
      "<rss><channel><item><title>a<b>b<i>c</i>d</b><![CDATA[e]]>f</title></item></channel></rss>");
  ASSERT_TRUE(f) << f.error();
  // Text before, inside and after child elements is joined in reading order, CDATA included.
  // Collecting an element's own text first and its children's afterwards would give "afbdce" or
  // similar.
  EXPECT_EQ(f->entries[0].title->text, "abcdef");
  std::string deep = "<rss><channel><item><title>";
  // 200'000 levels would be likely to exhaust the stack of a reader that calls itself once per
  // level. The JSON limit of 512 does not apply to XML, so this must parse, not merely fail
  // politely.
  for (int i = 0; i < 200'000; ++i) deep += "<x>";
  deep += "deep";
  for (int i = 0; i < 200'000; ++i) deep += "</x>";
  deep += "</title></item></channel></rss>";
  auto d = feed::parse(deep);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->entries[0].title->text, "deep");
}

TEST(FeedReader, Latin1DeclaredEncoding) {
  auto f = feed::parse(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Caf\xE9</title>"
      "</item></channel></rss>");
  ASSERT_TRUE(f) << f.error();
  // Spelled as bytes to show the conversion: the single Latin-1 byte E9 becomes the UTF-8 pair C3
  // A9.
  EXPECT_EQ(f->entries[0].title->text, "Caf\xC3\xA9");
}

}  // namespace
