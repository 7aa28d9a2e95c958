/*
 * Checks the table of news feeds and the fetching of a single feed. The table tests pin row order,
 * query encoding, endpoint overrides and generated ids without any network. The FetchOne tests
 * serve small documents from a local server, pass a feed definition that points at it to the
 * fetcher, and compare the events and log lines that come back. A feed that cannot be read gives
 * an empty list and a warning, so one bad source cannot stop a run.
 */
#include "src/world/feeds.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/feed/feed.hpp"
#include "src/world/events.hpp"
#include "tests/fakes/world_fakes.hpp"

namespace {

// Order matters because other tests pick rows by index. The category counts add up to the 44 rows,
// of which 20 are news searches and 24 are feeds read straight from a site.
TEST(FeedTable, FortyFourRowsInOrder) {
  auto rows = feeds::all_feeds();
  ASSERT_EQ(rows.size(), 44u);
  std::map<std::string, int> per;
  int search = 0;
  for (const auto& r : rows) {
    ++per[std::string(r.category)];
    if (r.url.find("/rss/search?q=") != std::string::npos) ++search;
  }
  EXPECT_EQ(search, 20);
  EXPECT_EQ(per, (std::map<std::string, int>{{"geopolitics", 17},
                                             {"monetary", 3},
                                             {"macro", 4},
                                             {"markets", 6},
                                             {"energy", 5},
                                             {"supply", 3},
                                             {"metals", 4},
                                             {"crypto", 2}}));
  EXPECT_EQ(rows[0].name, "Reuters World");
  EXPECT_EQ(rows[2].url, "https://feeds.bbci.co.uk/news/world/rss.xml");
  EXPECT_EQ(rows[24].name, "CNBC");
  EXPECT_EQ(rows[24].url, "https://www.cnbc.com/id/100003114/device/rss/rss.html");
  EXPECT_EQ(rows[38].name, "mining.com");
  EXPECT_EQ(rows[43].name, "Cointelegraph");
  // Rows 3, 5 and 10 share one host.
  EXPECT_EQ(rows[4].url.substr(0, 24), rows[2].url.substr(0, 24));
  // The comment above counts rows from 1, so row 10 is index 9. The 24 characters compared before
  // this cover exactly the scheme and the host.
  EXPECT_EQ(rows[9].url, "https://feeds.bbci.co.uk/news/world/africa/rss.xml");
}

TEST(FeedTable, QueryEncoding) {
  auto rows = feeds::all_feeds();
  EXPECT_EQ(
      rows[20].url,
      "https://news.google.com/rss/"
      "search?q=%28CPI%20OR%20inflation%20OR%20GDP%20OR%20%22nonfarm%20payrolls%22"
      "%20OR%20%22jobs%20report%22%20OR%20%22economic%20data%22%29%20when%3A2d&hl=en-US&gl=US&ceid=US:en");
  EXPECT_EQ(rows[0].url,
            "https://news.google.com/rss/"
            "search?q=site%3Areuters.com%20world%20when%3A1d&hl=en-US&gl=US&ceid=US:en");
  // Letters, digits and the four marks - . _ ~ pass unchanged, and everything else is escaped byte
  // by byte, so the two-byte é becomes %C3%A9. A space turns into %20 and not a plus sign.
  auto def = feeds::q("n", "c", "a-b.c_d~e/f&g S\xC3\xA9");
  EXPECT_EQ(def.url,
            "https://news.google.com/rss/search?q=a-b.c_d~e%2Ff%26g%20S%C3%A9&hl=en-US&gl=US&ceid=US:en");
  EXPECT_EQ(def.name, "n");
  EXPECT_EQ(def.category, "c");
}

TEST(FeedTable, EndpointsMoveToLoopbackOnly) {
  {
    // An override replaces the scheme and host and may carry a path of its own, here "/s", to
    // which the feed's path is added. The slash that ends the second value must not lead to a
    // double slash in the result.
    fakes::ScopedEnv e("TICKVANE_ENDPOINT_NEWS_SEARCH", "http://127.0.0.1:9/s");
    fakes::ScopedEnv b("TICKVANE_ENDPOINT_FEED_BBC", "http://127.0.0.1:9/bbc/");
    auto rows = feeds::all_feeds();
    EXPECT_TRUE(rows[0].url.starts_with("http://127.0.0.1:9/s/rss/search?q="));
    EXPECT_EQ(rows[2].url, "http://127.0.0.1:9/bbc/news/world/rss.xml");
  }
  // A host that is not loopback is ignored and the built-in address stays, so the environment
  // cannot send requests to another site.
  fakes::ScopedEnv e("TICKVANE_ENDPOINT_NEWS_SEARCH", "http://news.example");
  EXPECT_TRUE(feeds::all_feeds()[0].url.starts_with("https://news.google.com/"));
}

TEST(FeedIds, SipHashNameAndHash) {
  // The same title gives the same hex digits under both names, so the hash covers the title alone
  // and the feed name is just put in front.
  EXPECT_EQ(feeds::generated_id("CNBC", "abc"), "CNBC-ef09e0f4895a251d");
  EXPECT_EQ(feeds::generated_id("SEC", "abc"), "SEC-ef09e0f4895a251d");
  // Longer inputs cross the 8-byte block boundary; the hash stays stable (and differs by title).
  EXPECT_EQ(feeds::generated_id("X", "abcdefgh"), feeds::generated_id("X", std::string("abcdefgh")));
  EXPECT_NE(feeds::generated_id("X", "abcdefgh"), feeds::generated_id("X", "abcdefgi"));
  // No leading zeros: the hex part is never padded.
  auto id = feeds::generated_id("X", "");
  // "X-" takes up the first two characters, so index 2 is the first hex digit.
  EXPECT_NE(id.substr(2, 1), "0");
}

// --- fetch_one against the loopback feed server ---

class FetchOne : public ::testing::Test {
 protected:
  // The reset before and after keeps a shortened feed timeout, as the last test sets, from
  // reaching other tests.
  void SetUp() override {
    events::detail::reset();
    srv.start();
  }
  void TearDown() override { events::detail::reset(); }
  // The server's base address is part of the URL, so this can only be called once the server is
  // running. The same URL is then the key under which a test serves its reply.
  feeds::FeedDef def(const std::string& path, std::string_view name = "CNBC") {
    return feeds::FeedDef{srv.base() + path, name, "markets"};
  }
  fakes::FeedServer srv;
  fakes::WorldLog log;
};

TEST_F(FetchOne, MapsEntries) {
  auto d = def("/rss");
  srv.serve(d.url, {200, R"(<?xml version="1.0"?><rss version="2.0"><channel>
<item><title>abc</title><link>mailto:a@b.c</link><link>https://x.example/1</link>
<pubDate>Tue, 02 Jan 2024 03:04:05 GMT</pubDate><updated>2024-02-02T00:00:00Z</updated>
<description>   </description></item>
<item><title></title><link>https://x.example/2</link></item>
<item><title> </title><guid>g-2</guid><link>HTTP://x.example/3</link><updated>2024-01-02T03:04:05Z</updated>
<description>  lead</description></item>
<item><title>Undated &lt;b&gt;</title><guid>g-3</guid><pubDate>someday</pubDate></item>
</channel></rss>)"});
  auto evs = events::fetch_one(d);
  // Four items give three events: the one with an empty title is dropped, while a title of a
  // single space is kept. The same holds for other text, as a blank description gives no summary
  // but "  lead" keeps its leading spaces.
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].id, "mailto:a@b.c");  // no guid: the reader derives the id from the first link
  EXPECT_EQ(evs[0].time, 1704164645);    // publication beats update
  // The first link is a mail address and is passed over for the web one, although it still
  // supplies the id.
  EXPECT_EQ(evs[0].url, "https://x.example/1");
  EXPECT_FALSE(evs[0].summary);
  EXPECT_EQ(evs[0].quality, "minute");
  EXPECT_EQ(evs[0].source, "CNBC");
  EXPECT_EQ(evs[0].category, "markets");
  EXPECT_FALSE(evs[0].instrument);
  EXPECT_EQ(evs[1].title, " ");
  EXPECT_EQ(evs[1].time, 1704164645);  // only an update date
  EXPECT_FALSE(evs[1].url);            // an upper-case scheme is not taken
  EXPECT_EQ(evs[1].summary, "  lead");
  EXPECT_EQ(evs[2].title, "Undated <b>");  // decoded to text; the page shows it as text
  // A date that cannot be read gives 0, the mark for an undated headline; the full run replaces it
  // with its own clock.
  EXPECT_EQ(evs[2].time, 0);
  EXPECT_EQ(log.count("failed"), 0);
}

TEST_F(FetchOne, GeneratedIdWhenTheEntryHasNone) {
  auto d = def("/json");
  // The item has neither id nor link, so the id is built from the feed name and the title.
  srv.serve(d.url, {200, R"({"version":"https://jsonfeed.org/version/1.1","items":[{"title":"abc"}]})",
                    "application/feed+json"});
  auto evs = events::fetch_one(d);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].id, "CNBC-ef09e0f4895a251d");
}

TEST_F(FetchOne, EachFormat) {
  struct Case {
    const char* path;
    const char* body;
    const char* id;
    std::int64_t time;
    std::optional<std::string> url;
  };
  // The first two cases take an RDF item's id from its about attribute and prefer Atom's alternate
  // link to an earlier replies link. In the third, 2 January 2024 was a Tuesday, so the wrong
  // weekday is ignored, and EST adds five hours: 03:04:05 becomes 08:04:05 UTC. In the last, ET in
  // July means summer time, four hours behind, so 9:30 becomes 13:30 UTC.
  const Case cases[] = {
      {"/rdf",
       R"(<?xml version="1.0"?><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/"><channel rdf:about="https://r/"/>
<item rdf:about="https://r/1"><title>R</title><link>https://r/1</link><dc:date>2024-01-02T03:04:05+00:00</dc:date>
</item></rdf:RDF>)",
       "https://r/1", 1704164645, "https://r/1"},
      {"/atom",
       R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>urn:a</id><title>A</title>
<link rel="replies" href="https://a/1/comments"/><link rel="alternate" href="https://a/1"/>
<published>2024-01-02T03:04Z</published></entry></feed>)",
       "urn:a", 1704164640, "https://a/1"},
      {"/rss-broken-date",
       R"(<rss><channel><item><guid>b</guid><title>B</title><pubDate>Fri, 2 Jan 2024 3:04:05 EST</pubDate></item>
</channel></rss>)",
       "b", 1704182645, std::nullopt},
      {"/rss-eastern-time",
       R"(<rss><channel><item><guid>c</guid><title>C</title><pubDate>Tue, 2 Jul 2024 9:30:00 ET</pubDate></item>
</channel></rss>)",
       "c", 1719927000, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = def(c.path);
    srv.serve(d.url, {200, c.body});
    auto evs = events::fetch_one(d);
    ASSERT_EQ(evs.size(), 1u) << c.path;
    EXPECT_EQ(evs[0].id, c.id) << c.path;
    EXPECT_EQ(evs[0].time, c.time) << c.path;
    EXPECT_EQ(evs[0].url, c.url) << c.path;
  }
}

TEST_F(FetchOne, FailuresAreLoggedAndEmpty) {
  // A 404 HTML page: the reader's message, no status code.
  auto missing = def("/missing", "SEC");
  // The status code is not looked at; the body simply fails to parse as a feed. That is why the
  // warning must not mention 404, and why the 503 with a readable body further down still yields
  // its item.
  EXPECT_TRUE(events::fetch_one(missing).empty());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[app_lib::events][WARN] feed SEC failed: "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("404"), std::string::npos) << lines[0];

  // An error status with a readable feed still counts.
  auto err = def("/err");
  srv.serve(err.url, {503, "<rss><channel><item><title>x</title><guid>1</guid></item></channel></rss>"});
  EXPECT_EQ(events::fetch_one(err).size(), 1u);

  log.clear();
  auto cut = def("/cut");
  // A document that breaks off gives no events at all, not the items read so far.
  srv.serve(cut.url, {200, "<rss><channel><item><title>cut off"});
  EXPECT_TRUE(events::fetch_one(cut).empty());
  EXPECT_EQ(log.count("feed CNBC failed: "), 1);

  // An encoding nothing can decode: said so, rather than showing its bytes as broken text.
  log.clear();
  auto klingon = def("/klingon");
  // The bytes F0 A0 begin a four-byte UTF-8 character that is never finished, so reading the text
  // as UTF-8 would not work either.
  srv.serve(klingon.url, {200,
                          "<?xml version=\"1.0\" encoding=\"x-klingon\"?><rss><channel><item><title>"
                          "\xF0\xA0</title></item></channel></rss>"});
  EXPECT_TRUE(events::fetch_one(klingon).empty());
  EXPECT_EQ(log.count("[WARN] feed CNBC failed: unsupported feed encoding \"x-klingon\""), 1);

  // Nothing listens: the client's transport message.
  log.clear();
  EXPECT_TRUE(events::fetch_one(feeds::FeedDef{"http://127.0.0.1:9/x", "Dead", "macro"}).empty());
  EXPECT_EQ(log.count("feed Dead failed: error sending request for url (http://127.0.0.1:9/x)"), 1);
}

TEST_F(FetchOne, SizeAndTimeBounds) {
  auto big = def("/big");
  std::string body = "<rss><channel><item><title>x</title><description>";
  // The filler alone is as long as the limit, so the tags around it push the body over. The whole
  // feed is then refused and not cut to size.
  body.append(feed::MAX_FEED_BYTES, 'a');
  body += "</description></item></channel></rss>";
  srv.serve(big.url, {200, body});
  EXPECT_TRUE(events::fetch_one(big).empty());
  EXPECT_EQ(log.count("feed CNBC failed: feed larger than 16 MiB"), 1);

  log.clear();
  events::detail::set_feed_timeout(std::chrono::milliseconds(300));
  auto slow = def("/stall");
  // The server accepts the request and sends no reply, so the 300 ms limit has to end it. The log
  // line is the same transport message as for a host where nothing listens.
  srv.serve(slow.url, {200, "", "application/xml", 0, true});
  EXPECT_TRUE(events::fetch_one(slow).empty());
  EXPECT_EQ(log.count("feed CNBC failed: error sending request for url"), 1);
}

}  // namespace
