// Loopback stand-in for Polygon's aggregates API: GET /v2/aggs/ticker/... with a bearer key. The right key gets
// an aggregates body, any other the vendor's 401 body. Requests are recorded (target and authorization).
import { createServer } from "node:http";

export async function startPolygonFake({ key }) {
  const requests = [];
  const server = createServer((req, res) => {
    const auth = req.headers.authorization ?? "";
    requests.push({ target: req.url, authorization: auth });
    if (req.method !== "GET" || !req.url.startsWith("/v2/aggs/ticker/")) {
      res.writeHead(404, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ status: "NOT_FOUND", request_id: "x", message: "not found" }));
      return;
    }
    if (auth !== `Bearer ${key}`) {
      res.writeHead(401, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ status: "ERROR", request_id: "x", error: "Unknown API Key" }));
      return;
    }
    const t = Date.UTC(2026, 11, 14);
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({
      ticker: "AAPL", queryCount: 1, resultsCount: 1, adjusted: true, status: "OK", request_id: "r1",
      results: [{ v: 51234567, vw: 231.2, o: 230.1, c: 232.4, h: 233.0, l: 229.8, t, n: 612345 }],
    }));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((r) => server.close(() => r())),
  };
}
