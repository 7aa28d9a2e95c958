// Loopback stand-in for the finance symbol-search service: GET /v1/finance/search?q=…, answered with the
// service's JSON ({"count", "quotes": [{symbol, shortname, longname, quoteType, …}]}) for the queries the test
// gives (matched without case); other queries get no quotes. Requests are recorded with their `q`.
import { createServer } from "node:http";

export async function startSymsearchFake({ answers = {} } = {}) {
  const requests = [];
  const byQuery = new Map(Object.entries(answers).map(([q, quotes]) => [q.toLowerCase(), quotes]));
  const server = createServer((req, res) => {
    const u = new URL(req.url, "http://127.0.0.1");
    const q = u.searchParams.get("q") ?? "";
    requests.push({ target: req.url, q, userAgent: req.headers["user-agent"] ?? "" });
    if (u.pathname !== "/v1/finance/search") {
      res.writeHead(404);
      res.end();
      return;
    }
    const quotes = byQuery.get(q.toLowerCase()) ?? [];
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ explains: [], count: quotes.length, quotes, news: [], nav: [], lists: [], totalTime: 12 }));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((r) => server.close(() => r())),
  };
}
