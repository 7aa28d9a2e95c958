#pragma once
// The 44 built-in news sources: 24 outlets' own feeds and 20 news-search queries. Every host is an endpoint
// (TICKVANE_ENDPOINT_<NAME>, loopback only) so one test server can stand in for all of them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace feeds {

struct FeedDef {
  std::string url;
  std::string_view name;
  std::string_view category;
};

// Endpoint of the news-search service: NEWS_SEARCH.
inline constexpr std::string_view SEARCH_ENDPOINT = "NEWS_SEARCH";
inline constexpr std::string_view SEARCH_DEFAULT = "https://news.google.com";

// The 44 rows in table order, built afresh.
std::vector<FeedDef> all_feeds();

// A news-search row: "{base}/rss/search?q={query}&hl=en-US&gl=US&ceid=US:en", the query percent-encoded.
FeedDef q(std::string_view name, std::string_view category, std::string_view query);

// SipHash-1-3 with both keys 0.
std::uint64_t siphash13(std::string_view bytes);
// "{name}-{hex}" from the title's hash (the title's bytes and one 0xFF byte).
std::string generated_id(std::string_view name, std::string_view title);

// The endpoint names of the own feeds (for the README and tests), in table order of first use.
std::vector<std::string_view> own_feed_endpoints();

}  // namespace feeds
