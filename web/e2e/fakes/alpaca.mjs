// A loopback fake of the brokerage's REST API (trading and market data on one port) in the broker's own JSON
// formats, recording every request. One open position (AAPL 10 @ 150.5) and one open order (AAPL buy limit 5 @
// 149.5) unless told otherwise; one-minute AAPL bars around 150 ending now, and snapshots at 150 (the day's
// change −1.20 from 151.20). A limit order rests among the open orders; a market order fills at 150 at once.
// Requests with the key id `rejectKey` are refused as the broker refuses an unknown key.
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
    unrealized_plpc: String((price - avg) / avg * Math.sign(qty)), unrealized_intraday_pl: "0", current_price: String(price), lastday_price: String(price),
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
const PRICE = 150;
const PREV_CLOSE = 151.2;

function snapshotJson(symbol) {
  const t = new Date().toISOString();
  const bar = (c) => ({ t, o: c, h: c + 0.5, l: c - 0.5, c, v: 120000, n: 900, vw: c });
  return {
    symbol,
    latestTrade: { t, x: "V", p: PRICE, s: 100, c: ["@"], i: 1, z: "C" },
    latestQuote: { t, ax: "V", ap: PRICE + 0.02, as: 3, bx: "V", bp: PRICE - 0.02, bs: 4, c: ["R"], z: "C" },
    minuteBar: bar(PRICE), dailyBar: bar(PRICE), prevDailyBar: bar(PREV_CLOSE),
  };
}

/** A market fill folded into the positions: [symbol, signed qty, avg]. */
function fill(positions, symbol, side, qty) {
  const q = side === "sell" ? -qty : qty;
  const i = positions.findIndex((p) => p[0] === symbol);
  if (i < 0) return [...positions, [symbol, q, PRICE]];
  const [, q0, a0] = positions[i];
  const q1 = q0 + q;
  if (q1 === 0) return positions.filter((_, j) => j !== i);
  const avg = Math.sign(q1) === Math.sign(q0) && Math.abs(q1) > Math.abs(q0) ? (a0 * q0 + PRICE * q) / q1 : a0;
  return positions.map((p, j) => (j === i ? [symbol, q1, Number(avg.toFixed(4))] : p));
}

export async function startAlpacaFake({ positions = [["AAPL", 10, 150.5]], orders = [["o-1", "AAPL", "buy", 5, "limit", 149.5]], rejectKey = null } = {}) {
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
      if (rejectKey !== null && req.headers["apca-api-key-id"] === rejectKey) return error(res, 403, 40310000, "forbidden.");
      if (req.method === "GET" && path === "/v2/account") {
        return send(res, 200, {
          id: "acc-1", account_number: "PA3ABCDEF", status: "ACTIVE", crypto_status: "ACTIVE", currency: "USD",
          buying_power: "200000", regt_buying_power: "200000", cash: "100000", portfolio_value: "100000",
          equity: "100000", last_equity: "100000", pattern_day_trader: false, trading_blocked: false, multiplier: "2",
          daytrade_count: 0,
        });
      }
      if (req.method === "GET" && path === "/v2/positions") return send(res, 200, positions.map(([s, q, a]) => positionJson(s, q, a, PRICE)));
      if (req.method === "GET" && path === "/v2/orders") return send(res, 200, orders.map((o) => orderJson(...o)));
      if (req.method === "POST" && path === "/v2/orders") {
        let v;
        try {
          v = JSON.parse(body);
        } catch {
          return error(res, 422, 40010000, "request body format is invalid");
        }
        const o = [`o-new-${next++}`, v.symbol, v.side, Number(v.qty), v.type, v.type === "limit" ? Number(v.limit_price) : null];
        if (v.type === "limit") orders = [...orders, o];
        else positions = fill(positions, v.symbol, v.side, Number(v.qty));
        return send(res, 200, orderJson(...o));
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
      const snap = /^\/v2\/stocks\/([^/]+)\/snapshot$/.exec(path);
      if (req.method === "GET" && snap) return send(res, 200, snapshotJson(decodeURIComponent(snap[1])));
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
