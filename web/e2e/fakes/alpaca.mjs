// A loopback fake of the brokerage's REST API (trading and market data on one port) in the broker's own JSON
// formats, recording every request. One open position (AAPL 10 @ 150.5) and one open order (AAPL buy limit 5 @
// 149.5) unless told otherwise; one-minute AAPL bars around 150 ending now.
import { createServer } from "node:http";

function orderJson(id, symbol, side, qty, type, limit) {
  return {
    id, client_order_id: `c-${id}`, created_at: new Date().toISOString(), symbol, asset_class: "us_equity",
    qty: String(qty), notional: null, filled_qty: "0", filled_avg_price: null, order_type: type, type, side,
    time_in_force: "day", limit_price: limit === null ? null : String(limit), stop_price: null, status: "accepted",
    extended_hours: false,
  };
}

function positionJson(symbol, qty, avg, price) {
  const q = Math.abs(qty);
  return {
    asset_id: `asset-${symbol}`, symbol, exchange: "NASDAQ", asset_class: "us_equity", asset_marginable: true,
    qty: String(q), avg_entry_price: String(avg), side: qty < 0 ? "short" : "long",
    market_value: String(q * price), cost_basis: String(q * avg), unrealized_pl: String((price - avg) * qty),
    unrealized_plpc: "0", unrealized_intraday_pl: "0", current_price: String(price), lastday_price: String(price),
    change_today: "0", qty_available: String(q),
  };
}

function bars(n = 240) {
  const end = Math.floor(Date.now() / 60_000) * 60_000;
  const out = [];
  let p = 150;
  for (let i = n - 1; i >= 0; i--) {
    const o = p;
    p = 150 + Math.sin(i / 9) * 1.5;
    const c = Number(p.toFixed(2));
    out.push({
      t: new Date(end - i * 60_000).toISOString().replace(".000Z", "Z"), o: Number(o.toFixed(2)),
      h: Number((Math.max(o, c) + 0.1).toFixed(2)), l: Number((Math.min(o, c) - 0.1).toFixed(2)), c, v: 1000 + i, n: 20, vw: c,
    });
  }
  return out;
}

const error = (res, status, code, message) => send(res, status, { code, message });
function send(res, status, body) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(body === undefined ? "" : JSON.stringify(body));
}

/** Starts the fake; `requests` is every request so far ({ method, path, query, headers, body }). */
export async function startAlpacaFake({ positions = [["AAPL", 10, 150.5]], orders = [["o-1", "AAPL", "buy", 5, "limit", 149.5]] } = {}) {
  const requests = [];
  let next = 1;
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      const path = url.pathname;
      requests.push({ method: req.method, path, query: url.search, headers: req.headers, body });
      if (!req.headers["apca-api-key-id"] || !req.headers["apca-api-secret-key"]) return error(res, 401, 40110000, "request is not authorized");
      if (req.method === "GET" && path === "/v2/account") {
        return send(res, 200, {
          id: "acc-1", account_number: "PA3ABCDEF", status: "ACTIVE", crypto_status: "ACTIVE", currency: "USD",
          buying_power: "200000", regt_buying_power: "200000", cash: "100000", portfolio_value: "100000",
          equity: "100000", last_equity: "100000", pattern_day_trader: false, trading_blocked: false, multiplier: "2",
          daytrade_count: 0,
        });
      }
      if (req.method === "GET" && path === "/v2/positions") return send(res, 200, positions.map(([s, q, a]) => positionJson(s, q, a, 150)));
      if (req.method === "GET" && path === "/v2/orders") return send(res, 200, orders.map((o) => orderJson(...o)));
      if (req.method === "POST" && path === "/v2/orders") {
        let v;
        try {
          v = JSON.parse(body);
        } catch {
          return error(res, 422, 40010000, "request body format is invalid");
        }
        return send(res, 200, orderJson(`o-new-${next++}`, v.symbol, v.side, v.qty, v.type, v.limit_price ?? null));
      }
      if (req.method === "DELETE" && path.startsWith("/v2/orders/")) {
        const id = decodeURIComponent(path.slice("/v2/orders/".length));
        orders = orders.filter((o) => o[0] !== id);
        res.writeHead(204);
        return res.end();
      }
      if (req.method === "DELETE" && path.startsWith("/v2/positions/")) {
        const sym = decodeURIComponent(path.slice("/v2/positions/".length));
        positions = positions.filter((p) => p[0] !== sym);
        return send(res, 200, orderJson(`o-close-${next++}`, sym, "sell", 10, "market", null));
      }
      const m = /^\/v2\/stocks\/([^/]+)\/bars$/.exec(path);
      if (req.method === "GET" && m) return send(res, 200, { bars: bars(), symbol: decodeURIComponent(m[1]), next_page_token: null });
      return error(res, 404, 40410000, "endpoint not found");
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    env: {
      TICKVANE_ENDPOINT_ALPACA_PAPER: base, TICKVANE_ENDPOINT_ALPACA_LIVE: base, TICKVANE_ENDPOINT_ALPACA_DATA: base,
      TICKVANE_ENDPOINT_ALPACA_STREAM: base,
    },
    close: () => new Promise((r) => server.close(() => r())),
  };
}
