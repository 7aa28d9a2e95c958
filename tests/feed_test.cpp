/*
 * Checks how raw text becomes feed entries and dates, through a lenient date parser, a strict one,
 * and a document parser that gets nothing but the text and so must tell RSS, RDF, Atom and JSON
 * apart by content. The date tests walk tables of text and wanted Unix seconds, where an empty
 * optional means the text must be refused. The reader tests parse small literal documents, assert
 * success before dereferencing, then check the entries in document order. Others pass damaged,
 * oversized, very deep or differently encoded input.
 */
#include "platform/feed/feed.hpp"

#include <gtest/gtest.h>

namespace {

// Most rows spell one instant in different ways, so a wrong zone sign shows up: 22:04:05 at -05 on
// 1 January is 03:04:05 UTC on the 2nd, and 19:04:05 PST gives the same after adding eight hours.
// Missing seconds count as 0, so those rows land 5 lower, and a bare date means midnight UTC. An
// unknown zone name falls back to UTC, but an offset out of range, such as +99:00, refuses the
// whole text.
TEST(FeedDates, RepairsCommonForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // 2024-01-02T03:04:05Z is 1704164645.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", 1704164645},
      {"2024-01-02T03:04:05.123456Z", 1704164645},
      {"2024-01-02T05:04:05+02:00", 1704164645},
      {"2024-01-02T05:04:05+0200", 1704164645},
      {"2024-01-01T22:04:05-05", 1704164645},
      {"2024-01-02T03:04Z", 1704164640},        // no seconds
      {"2024-01-02T03:04:05", 1704164645},      // no zone: UTC
      {"2024-01-02 03:04:05", 1704164645},      // blank for T
      {"2024-01-02", 1704153600},
      {"Tue, 02 Jan 2024 03:04:05 GMT", 1704164645},
      {"Tue, 02 Jan 2024 03:04:05 +0000", 1704164645},
      {"Fri, 02 Jan 2024 03:04:05 GMT", 1704164645},  // wrong weekday: the date decides
      {"Mon, 1 Jan 2024 22:04:05 EST", 1704164645},
      {"Mon, 01 Jan 2024 19:04:05 PST", 1704164645},
      {"02 Jan 2024 03:04:05 UT", 1704164645},        // no weekday
      {"Tue, 02 Jan 24 03:04:05 GMT", 1704164645},    // two-digit year
      {"Tue, 02 January 2024 03:04 GMT", 1704164640}, // full month name, no seconds
      {"Tue, 02 Jan 2024 05:04:05 GMT+2", 1704164645},
      {"Tue, 02 Jan 2024 03:04:05 XYZ", 1704164645},  // unknown zone name: UTC
      {"Tue, 02 Jan 2024 03:04:05", 1704164645},
      {"Jan 02 2024 03:04:05 GMT", 1704164645},       // month first
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-13-02T03:04:05Z", std::nullopt},
      {"Tue, 32 Jan 2024 03:04:05 GMT", std::nullopt},
      {"2024-01-02T03:04:05+99:00", std::nullopt},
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
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->entries.size(), 3u);
  const auto& e = f->entries[0];
  EXPECT_EQ(e.id, "g-1");
  EXPECT_EQ(e.title->text, "Oil jumps");
  EXPECT_EQ(e.published, 1704164645);
  EXPECT_FALSE(e.updated);
  ASSERT_EQ(e.links.size(), 1u);
  EXPECT_EQ(e.links[0].href, "https://a.example/1");
  EXPECT_EQ(e.summary->text, "<b>bold</b> move");  // markup stays text; the page never renders it
  // A blank title differs from a missing one: entry 1 keeps its single space as text, while entry
  // 2 has no title at all.
  EXPECT_EQ(f->entries[1].title->text, " ");
  EXPECT_EQ(f->entries[1].id, "https://a.example/2");  // no guid: the link
  EXPECT_FALSE(f->entries[2].title);
  // With neither guid nor link the id is empty, and the entry is still returned rather than
  // dropped.
  EXPECT_EQ(f->entries[2].id, "");
}

// In RSS 1.0 the items sit beside the channel rather than inside it, so the reader must also find
// them directly under the root. The date comes from dc:date instead of pubDate.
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
  EXPECT_EQ(e.title->text, "Gold & silver");
  ASSERT_EQ(e.links.size(), 2u);
  // Links keep document order, and neither rel nor the mailto scheme filters one out.
  EXPECT_EQ(e.links[0].href, "mailto:desk@c.example");
  EXPECT_FALSE(e.published);
  EXPECT_EQ(e.updated, 1704164645);
  EXPECT_EQ(e.summary->text, "  lead");
  EXPECT_EQ(f->entries[1].published, 1704164645);
  EXPECT_TRUE(f->entries[1].updated);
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
  // A numeric JSON id is turned into text.
  EXPECT_EQ(f->entries[1].id, "8");
  EXPECT_FALSE(f->entries[1].title);
  EXPECT_EQ(f->entries[1].updated, 1704164645);
  // content_text fills the summary when the item has none.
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
  // The object and its 600 open brackets pass the limit of 512 levels, so the parser must stop
  // with its own error instead of going deeper.
  auto deep = feed::parse(R"({"items":)" + std::string(600, '[') + std::string(600, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "invalid JSON feed: nested deeper than 512 levels");
  std::string huge(feed::MAX_FEED_BYTES + 1, ' ');
  EXPECT_FALSE(feed::parse(huge));
}

// A document type declaration does not make the feed invalid, but what it declares must not reach
// the title. A single expansion of a gives ten letters, enough for the search for four to find it.
TEST(FeedReader, NeverExpandsDocumentEntities) {
  auto f = feed::parse(R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY ext SYSTEM "file:///etc/passwd">]>
<rss><channel><item><title>&b;&ext;</title></item></channel></rss>)");
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->entries.size(), 1u);
  const auto& title = f->entries[0].title->text;
  EXPECT_EQ(title.find("aaaa"), std::string::npos);
  EXPECT_EQ(title.find("root:"), std::string::npos);
}

}  // namespace

namespace {

// Forms that the lenient parser repairs, such as a bare date, missing seconds, a blank for T or an
// offset without a colon, are refused here. The accepted rows share one instant: 08:30 at -05:00
// and 14:30 at +01:00 are both 13:30 UTC. The whole text must match, so a trailing blank fails.
TEST(FeedDates, StrictRfc3339) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"2024-03-01T08:30:00-05:00", 1709299800},
      {"2024-03-01T13:30:00Z", 1709299800},
      {"2024-03-01T13:30:00.999Z", 1709299800},  // the fraction is dropped
      {"2024-03-01t13:30:00z", 1709299800},
      {"2024-03-01T14:30:00+01:00", 1709299800},
      {"", std::nullopt},
      {"2024-03-01", std::nullopt},               // no time
      {"2024-03-01T13:30:00", std::nullopt},      // no offset
      {"2024-03-01T13:30Z", std::nullopt},        // no seconds
      {"2024-03-01 13:30:00Z", std::nullopt},
      {"2024-02-30T13:30:00Z", std::nullopt},
      {"2024-03-01T13:30:00+0100", std::nullopt},
      {"2024-03-01T13:30:00Z ", std::nullopt},
      {"2024-03-01T13:30:00.Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feed::parse_rfc3339(c.text), c.want) << c.text;
}

TEST(FeedReader, NestedTextInDocumentOrderAndDeepNesting) {
  auto f = feed::parse("<rss><channel><item><title>a<b>b<i>c</i>d</b><![CDATA[e]]>f</title></item></channel></rss>");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->entries[0].title->text, "abcdef");
  std::string deep = "<rss><channel><item><title>";
  // At 200,000 levels, a walk that calls itself once per element would risk exhausting the stack.
  for (int i = 0; i < 200'000; ++i) deep += "<x>";
  deep += "deep";
  for (int i = 0; i < 200'000; ++i) deep += "</x>";
  deep += "</title></item></channel></rss>";
  auto d = feed::parse(deep);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->entries[0].title->text, "deep");
}

TEST(FeedReader, Latin1DeclaredEncoding) {
  // The single byte 0xE9 is é in ISO-8859-1; the reader must honour the declared encoding and
  // return UTF-8, where that letter takes the two bytes C3 A9.
  auto f = feed::parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Caf\xE9</title>"
                       "</item></channel></rss>");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->entries[0].title->text, "Caf\xC3\xA9");
}

}  // namespace
