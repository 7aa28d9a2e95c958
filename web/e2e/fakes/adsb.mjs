// Loopback fake of a community ADS-B aggregator's point API, in its own wire format: GET
// /v2/point/{lat}/{lon}/250 answers {"ac": [...], "msg": "No error", "now": ms} with `perPoint` aircraft around
// each query point (hex, flight padded with blanks as the aggregators send it, lat, lon, alt_baro in feet or
// "ground", gs in knots, track, category). `hold()` keeps every answer back until `release()`.
import { createServer } from "node:http";

export async function startAdsbFake({ perPoint = 3 } = {}) {
  const hits = [];
  let held = null;
  let lastAt = 0;
  // Each query point keeps its own aircraft, so repeated polls name the same ones.
  const points = new Map();
  const aircraft = (lat, lon, n) => {
    const key = `${lat}/${lon}`;
    if (!points.has(key)) points.set(key, points.size);
    const p = points.get(key);
    return Array.from({ length: n }, (_, i) => ({
      hex: (0xa00000 + p * 16 + i).toString(16),
      flight: i === 0 ? `UAL${100 + i}${Math.abs(Math.round(lat))}  ` : `N${Math.abs(Math.round(lon))}${i}  `,
      lat: lat + i * 0.4,
      lon: lon + i * 0.4,
      alt_baro: i === 2 ? "ground" : 33_000 - i * 1_000,
      gs: 460,
      track: 90 * i,
      category: i === 0 ? "A3" : "A1",
    }));
  };
  const server = createServer(async (req, res) => {
    const m = /^\/v2\/point\/([^/]+)\/([^/]+)\/250$/.exec(new URL(req.url, "http://127.0.0.1").pathname);
    hits.push(req.url);
    lastAt = Date.now();
    if (held) await held.promise;
    if (!m) {
      res.writeHead(404, { "Content-Type": "application/json" });
      return res.end('{"msg":"not found"}');
    }
    const body = JSON.stringify({ ac: aircraft(Number(m[1]), Number(m[2]), perPoint), msg: "No error", now: Date.now(), total: perPoint });
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    env: { TICKVANE_ENDPOINT_ADSB_PRIMARY: `${base}/v2`, TICKVANE_ENDPOINT_ADSB_SECONDARY: `${base}/v2`, NO_PROXY: "127.0.0.1,localhost" },
    base,
    hits,
    /** When the last request came (ms since the epoch). */
    lastAt: () => lastAt,
    hold() {
      let release;
      const promise = new Promise((r) => (release = r));
      held = { promise, release };
    },
    release() {
      held?.release();
      held = null;
    },
    close: () => {
      held?.release();
      return new Promise((ok) => server.close(() => ok()));
    },
  };
}
