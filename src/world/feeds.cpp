#include "src/world/feeds.hpp"

#include <fmt/format.h>

#include "platform/endpoints/endpoints.hpp"
#include "platform/url/url.hpp"

namespace feeds {
namespace {

struct Host {
  std::string_view endpoint;
  std::string_view default_base;
};

constexpr Host BBC{"FEED_BBC", "https://feeds.bbci.co.uk"};
constexpr Host ALJAZEERA{"FEED_ALJAZEERA", "https://www.aljazeera.com"};
constexpr Host GUARDIAN{"FEED_GUARDIAN", "https://www.theguardian.com"};
constexpr Host FRANCE24{"FEED_FRANCE24", "https://www.france24.com"};
constexpr Host DW{"FEED_DW", "https://rss.dw.com"};
constexpr Host CNA{"FEED_CNA", "https://www.channelnewsasia.com"};
constexpr Host WOTR{"FEED_WAR_ON_THE_ROCKS", "https://warontherocks.com"};
constexpr Host CSIS{"FEED_CSIS", "https://www.csis.org"};
constexpr Host FOREIGN_POLICY{"FEED_FOREIGN_POLICY", "https://foreignpolicy.com"};
constexpr Host ATLANTIC_COUNCIL{"FEED_ATLANTIC_COUNCIL", "https://www.atlanticcouncil.org"};
constexpr Host CRISIS_GROUP{"FEED_CRISISWATCH", "https://www.crisisgroup.org"};
constexpr Host IAEA{"FEED_IAEA", "https://www.iaea.org"};
constexpr Host FED{"FEED_FEDERAL_RESERVE", "https://www.federalreserve.gov"};
constexpr Host SEC{"FEED_SEC", "https://www.sec.gov"};
constexpr Host PENTAGON{"FEED_PENTAGON", "https://www.defense.gov"};
constexpr Host CNBC{"FEED_CNBC", "https://www.cnbc.com"};
constexpr Host YAHOO{"FEED_YAHOO_FINANCE", "https://finance.yahoo.com"};
constexpr Host SEEKING_ALPHA{"FEED_SEEKING_ALPHA", "https://seekingalpha.com"};
constexpr Host GCAPTAIN{"FEED_GCAPTAIN", "https://gcaptain.com"};
constexpr Host MINING{"FEED_MINING", "https://www.mining.com"};
constexpr Host COINDESK{"FEED_COINDESK", "https://www.coindesk.com"};
constexpr Host COINTELEGRAPH{"FEED_COINTELEGRAPH", "https://cointelegraph.com"};

FeedDef own(const Host& host, std::string_view path, std::string_view name, std::string_view category) {
  return FeedDef{endpoints::base(host.endpoint, host.default_base) + std::string(path), name, category};
}

inline std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

}  // namespace

FeedDef q(std::string_view name, std::string_view category, std::string_view query) {
  return FeedDef{fmt::format("{}/rss/search?q={}&hl=en-US&gl=US&ceid=US:en",
                             endpoints::base(SEARCH_ENDPOINT, SEARCH_DEFAULT), url::encode_component(query)),
                 name, category};
}

std::vector<FeedDef> all_feeds() {
  return {
      q("Reuters World", "geopolitics", "site:reuters.com world when:1d"),
      q("AP News", "geopolitics", "site:apnews.com when:1d"),
      own(BBC, "/news/world/rss.xml", "BBC World", "geopolitics"),
      own(ALJAZEERA, "/xml/rss/all.xml", "Al Jazeera", "geopolitics"),
      own(BBC, "/news/world/middle_east/rss.xml", "BBC Middle East", "geopolitics"),
      own(GUARDIAN, "/world/rss", "Guardian World", "geopolitics"),
      own(FRANCE24, "/en/rss", "France 24", "geopolitics"),
      own(DW, "/xml/rss-en-all", "DW News", "geopolitics"),
      own(CNA, "/api/v1/rss-outbound-feed?_format=xml", "CNA (Asia)", "geopolitics"),
      own(BBC, "/news/world/africa/rss.xml", "BBC Africa", "geopolitics"),
      own(WOTR, "/feed/", "War on the Rocks", "geopolitics"),
      own(CSIS, "/rss.xml", "CSIS", "geopolitics"),
      own(FOREIGN_POLICY, "/feed/", "Foreign Policy", "geopolitics"),
      own(ATLANTIC_COUNCIL, "/feed/", "Atlantic Council", "geopolitics"),
      own(CRISIS_GROUP, "/rss", "CrisisWatch", "geopolitics"),
      own(IAEA, "/feeds/topnews", "IAEA", "geopolitics"),
      own(FED, "/feeds/press_all.xml", "Federal Reserve", "monetary"),
      own(SEC, "/news/pressreleases.rss", "SEC", "monetary"),
      q("US Treasury", "monetary", "site:treasury.gov when:1d"),
      own(PENTAGON, "/DesktopModules/ArticleCS/RSS.ashx?ContentType=1&Site=945", "Pentagon", "geopolitics"),
      q("Economic Data", "macro",
        R"((CPI OR inflation OR GDP OR "nonfarm payrolls" OR "jobs report" OR "economic data") when:2d)"),
      q("Rates / Bonds", "macro",
        R"(("treasury yield" OR "10-year yield" OR "bond market" OR "rate cut" OR "rate hike" OR FOMC) when:2d)"),
      q("Forex / USD", "macro",
        R"(("US dollar" OR DXY OR forex OR "exchange rate" OR yen OR euro OR yuan) when:2d)"),
      q("Bank Research", "macro",
        R"(("Goldman Sachs" OR JPMorgan OR "Morgan Stanley") (forecast OR outlook OR recession) when:3d)"),
      own(CNBC, "/id/100003114/device/rss/rss.html", "CNBC", "markets"),
      own(YAHOO, "/news/rssindex", "Yahoo Finance", "markets"),
      own(SEEKING_ALPHA, "/market_currents.xml", "Seeking Alpha", "markets"),
      q("Reuters Business", "markets", "site:reuters.com business markets when:1d"),
      q("Index Futures", "markets",
        R"(("S&P 500 futures" OR "Nasdaq futures" OR "Dow futures" OR "stock futures") when:1d)"),
      q("Risk / Volatility", "markets",
        R"((VIX OR "market volatility" OR "risk off" OR "market selloff" OR "flight to safety") when:2d)"),
      q("Crude / OPEC", "energy",
        R"((OPEC OR "oil price" OR "crude oil" OR WTI OR "Brent crude" OR "oil production") when:1d)"),
      q("Reuters Energy", "energy", "site:reuters.com (oil OR gas OR energy) when:1d"),
      q("Natural Gas", "energy", R"(("natural gas" OR LNG OR "Henry Hub") when:1d)"),
      q("EIA / Inventories", "energy", "site:eia.gov (oil OR petroleum OR inventories) when:14d"),
      q("Nuclear / Uranium", "energy", R"(("nuclear power" OR "nuclear reactor" OR uranium) when:3d)"),
      q("Oil Supply Risk", "supply",
        R"(("oil supply" OR "oil tanker" OR "shipping disruption" OR chokepoint OR refinery OR pipeline) when:2d)"),
      q("Sanctions", "supply",
        R"((sanctions OR embargo OR "export ban") (oil OR Russia OR Iran OR energy OR metals) when:2d)"),
      own(GCAPTAIN, "/feed/", "gCaptain (maritime)", "supply"),
      own(MINING, "/feed/", "mining.com", "metals"),
      q("Gold & Silver", "metals",
        R"(("gold price" OR "silver price" OR "precious metals" OR bullion) when:2d)"),
      q("Base Metals", "metals", R"((LME OR copper OR aluminum OR zinc OR nickel OR "base metals") when:2d)"),
      q("Bloomberg Commodities", "metals", "site:bloomberg.com (commodities OR metals OR mining) when:1d"),
      own(COINDESK, "/arc/outboundfeeds/rss/", "CoinDesk", "crypto"),
      own(COINTELEGRAPH, "/rss", "Cointelegraph", "crypto"),
  };
}

std::vector<std::string_view> own_feed_endpoints() {
  return {BBC.endpoint,
          ALJAZEERA.endpoint,
          GUARDIAN.endpoint,
          FRANCE24.endpoint,
          DW.endpoint,
          CNA.endpoint,
          WOTR.endpoint,
          CSIS.endpoint,
          FOREIGN_POLICY.endpoint,
          ATLANTIC_COUNCIL.endpoint,
          CRISIS_GROUP.endpoint,
          IAEA.endpoint,
          FED.endpoint,
          SEC.endpoint,
          PENTAGON.endpoint,
          CNBC.endpoint,
          YAHOO.endpoint,
          SEEKING_ALPHA.endpoint,
          GCAPTAIN.endpoint,
          MINING.endpoint,
          COINDESK.endpoint,
          COINTELEGRAPH.endpoint};
}

std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;  // keys 0 and 0
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t b = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (int k = 0; i + k < n; ++k) b |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
  v3 ^= b;
  round();
  v0 ^= b;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string generated_id(std::string_view name, std::string_view title) {
  std::string bytes(title);
  bytes.push_back('\xFF');
  return fmt::format("{}-{:x}", name, siphash13(bytes));
}

}  // namespace feeds
