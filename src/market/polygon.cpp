/*
 * Fetches minute bars over HTTP and turns them into the Candle type shared with the futures code.
 * A request starts from the configured key and the replaceable clock, from which the UTC date
 * range in the URL is worked out; the reply is then checked for status, decoded and converted from
 * milliseconds to seconds. The key probe uses the same request builder but looks only at the
 * status and reports every outcome as a sentence. The one piece of shared state is the atomic
 * probe time-out.
 */
#include "src/market/polygon.hpp"

#include <atomic>

#include "platform/endpoints/endpoints.hpp"
#include "platform/http/http.hpp"
#include "src/core/config.hpp"

namespace polygon {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds HISTORY_TIMEOUT = 20s;
constexpr std::chrono::seconds LATEST_TIMEOUT = 15s;
constexpr std::chrono::seconds PROBE_TIMEOUT = 15s;  // unless a test sets its own
// A failure this close to the whole allowance counts as the time-out.
constexpr std::chrono::milliseconds TIMEOUT_MARGIN = 100ms;
// Days asked for, in seconds: a week of minute bars for history, the last four days for the latest bar, a
// week of daily bars for the key check.
constexpr std::int64_t HISTORY_SPAN_S = 7 * 24 * 3600;
constexpr std::int64_t LATEST_LOOKBACK_S = 4 * 24 * 3600;
constexpr std::int64_t PROBE_SPAN_S = 7 * 24 * 3600;

// Zero or less means PROBE_TIMEOUT applies.
std::atomic<std::int64_t> PROBE_TIMEOUT_MS{0};

// Reads the clock through databento::utc_now, so a test that replaces it also fixes the dates in
// these URLs.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(databento::utc_now().time_since_epoch()).count();
}

http::Request get(std::string url, const std::string& key, std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = std::move(url);
  req.headers.push_back({"Authorization", "Bearer " + key, true});
  req.timeout = timeout;
  return req;
}

// Days since 1970-01-01 to a civil date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. Years that begin in March have the leap day last, so month lengths
  // need no leap-year case.
  z += 719468;
  // An era is 400 years, or 146,097 days. The adjustment for negative values makes the division
  // round down, which keeps doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five months from March hold 153 days. For 1970-01-01, doy is
  // 306, so mp is 10 and d is 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they move on by one: 1969
  // becomes 1970 in that example.
  y += m <= 2;
}

}  // namespace

std::string aggs_base() {
  return endpoints::base(ENDPOINT, "https://api.polygon.io") + "/v2/aggs/ticker";
}

std::string utc_date(std::int64_t t) {
  // Rounds towards the earlier day, as plain division would put times just before 1970 on the
  // wrong date: -1 gives day -1, 1969-12-31.
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Works byte by byte, so a multi-byte character becomes several escapes. A slash cannot split the
// path, as in BRK/B becoming BRK%2FB, while the colon of prefixed tickers stays readable.
std::string path_segment(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~' || c == ':';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  // "." and ".." as a whole segment would climb the path.
  if (out == "." || out == "..") {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

std::string aggs_url(std::string_view ticker, Shape shape, std::int64_t now) {
  // The seven-day span touches eight dates, at most 11,520 minute bars, so the limit of 50000 does
  // not cut it. The latest shape sorts newest first and takes one, looking back far enough to
  // cross a weekend.
  if (shape == Shape::history)
    return fmt::format("{}/{}/range/1/minute/{}/{}?adjusted=true&sort=asc&limit=50000", aggs_base(),
                       path_segment(ticker), utc_date(now - HISTORY_SPAN_S), utc_date(now));
  return fmt::format("{}/{}/range/1/minute/{}/{}?adjusted=true&sort=desc&limit=1", aggs_base(),
                     path_segment(ticker), utc_date(now - LATEST_LOOKBACK_S), utc_date(now));
}

databento::Candle to_candle(const Bar& b) {
  return databento::Candle{b.t / 1000, b.o, b.h, b.l, b.c, b.v};
}

tv::Result<std::vector<databento::Candle>> fetch_aggs(std::string_view ticker, Shape shape) {
  auto key = config::polygon_key();
  if (!key) return tv::fail("POLYGON_API_KEY not set");
  auto req = get(aggs_url(ticker, shape, unix_now()), *key,
                 shape == Shape::history ? HISTORY_TIMEOUT : LATEST_TIMEOUT);
  auto resp = http::send(req);
  if (!resp) return std::unexpected(resp.error());
  if (!resp->ok()) {
    if (auto st = resp->error_for_status(); !st) return std::unexpected(st.error());
    // Reached when the status is not ok but error_for_status reports no error; without it such a
    // body would be parsed as bars.
    return tv::fail("Polygon returned HTTP {}", resp->status);
  }
  auto body = resp->json<AggResp>();
  if (!body) return std::unexpected(body.error());
  std::vector<databento::Candle> out;
  // A reply without results is a success with an empty list, not an error.
  if (body->results) {
    out.reserve(body->results->size());
    for (const Bar& b : *body->results) out.push_back(to_candle(b));
  }
  return out;
}

std::string probe() {
  auto key = config::polygon_key();
  if (!key) return "No key set";
  std::int64_t now = unix_now();
  std::chrono::milliseconds timeout(PROBE_TIMEOUT_MS.load());
  if (timeout.count() <= 0) timeout = PROBE_TIMEOUT;
  auto req = get(fmt::format("{}/AAPL/range/1/day/{}/{}?adjusted=true&limit=1", aggs_base(),
                             utc_date(now - PROBE_SPAN_S), utc_date(now)),
                 *key, timeout);
  auto started = std::chrono::steady_clock::now();
  auto resp = http::send(req);
  // With the default allowance, a failure after 14.9 s or more reads as a time-out and an earlier
  // one as a network problem.
  if (!resp) {
    // The client's error names no cause; a failure that took the whole allowance was the time-out.
    if (std::chrono::steady_clock::now() - started >= timeout - TIMEOUT_MARGIN)
      return "Timed out reaching Polygon";
    return "Could not reach Polygon (network/offline)";
  }
  long s = resp->status;
  if (s >= 200 && s < 300) return "Connected \u2014 real stocks & FX";
  if (s == 401 || s == 403) return "Rejected \u2014 check the Polygon key";
  if (s == 429) return "Rate-limited \u2014 free tier is 5/min, try again shortly";
  return fmt::format("Polygon returned HTTP {}", s);
}

namespace testing {
void set_probe_timeout(std::chrono::milliseconds t) {
  PROBE_TIMEOUT_MS = t.count();
}
}  // namespace testing

}  // namespace polygon
