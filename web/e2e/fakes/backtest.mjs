// A loopback fake of the back-testing sidecar, in the wire format the back end speaks: POST /backtest takes
// {"candles":[…],"dollar":[…],"params":…} and answers `reply` (JSON) with status 200; GET /health answers 200.
// Each back-test request is kept as { candles, dollar, params, first, last } (counts, the params object and
// the first and last candle) in `runs`. With `delayMs` each back-test answer waits that long, as the service's
// run does.
import { createServer } from "node:http";

export function startBacktest({ reply, delayMs = 0 }) {
  const runs = [];
  const server = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const send = (status, value) => {
        const text = JSON.stringify(value);
        res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
        res.end(text);
      };
      if (req.method === "GET" && req.url === "/health") return send(200, { ok: true });
      if (req.method !== "POST" || req.url !== "/backtest") return send(404, { error: "not found" });
      try {
        const b = JSON.parse(body);
        runs.push({ candles: b.candles.length, dollar: b.dollar.length, params: b.params, first: b.candles[0], last: b.candles.at(-1) });
        setTimeout(() => send(200, reply), delayMs);
      } catch (e) {
        send(400, { error: String(e) });
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({ base, runs, close: () => new Promise((r) => server.close(() => r())) });
    });
  });
}
