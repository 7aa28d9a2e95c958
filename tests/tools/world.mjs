// The whole loopback world the program talks to, each service in its vendor's wire format, on free ports:
// futures history and the live gateway (trades at a chosen rate, optionally dropping each connection after a
// while) and the stock-trade stream from build/tickvane-world-fake; the brokerage REST API, stock aggregates,
// symbol search, an Ollama server (chat completions that judge headlines and answer the desk), a hosted chat
// provider, the model hub and release downloads, news feeds, weather alerts, the economic calendar, both ADS-B
// aggregators and the update service from the Node fakes in web/e2e/fakes.
//
//   import { startWorld } from "../../tests/tools/world.mjs";
//   const world = await startWorld({ rate: 2000, dropEvery: 60 });
//   world.env      // every TICKVANE_ENDPOINT_* and key setting, for the program
//   await world.stats()   // the gateway's connections and the volume it traded per symbol and minute
//   await world.close()
//
// Run directly, it starts the world and the program (temporary HOME, Xvfb unless DISPLAY is set, a private
// session bus with an unlocked keyring) and stops everything when the program exits or on Ctrl-C:
//   node tests/tools/world.mjs [--rate N] [--drop-every S]
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { startAdsbFake } from "../../web/e2e/fakes/adsb.mjs";
import { startAlpacaFake } from "../../web/e2e/fakes/alpaca.mjs";
import { startHub, startReleases } from "../../web/e2e/fakes/hub.mjs";
import { startChatServer, startOllama } from "../../web/e2e/fakes/llm.mjs";
import { startPolygonFake } from "../../web/e2e/fakes/polygon.mjs";
import { startSymsearchFake } from "../../web/e2e/fakes/symsearch.mjs";
import { rss, startWorldFakes } from "../../web/e2e/fakes/world.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const buildDir = process.env.TICKVANE_BUILD_DIR ?? join(repo, "build");

/** The keys the world accepts; the journey enters the data keys in the settings dialog. */
export const KEYS = {
  databento: "db-WorldKeyAbcdefghijklmnopq",
  polygon: "pg-world-key-0123456789",
  alpacaId: "PKWORLD0123456789",
  alpacaSecret: "world-secret-abcdefghijklmnopqrstuvwxyz",
  hosted: "sk-world-hosted-0123456789",
};

const now = () => Math.floor(Date.now() / 1000);

/** Headlines of the CNBC feed, fresh at start. */
function headlines() {
  const t = now();
  return rss("CNBC Top News", [
    { title: "OPEC+ weighs deeper output cuts as crude inventories fall", guid: "w-1", link: "https://example.com/opec", time: t - 600, description: "Delegates meet on Sunday." },
    { title: "Fed minutes show officials split on the pace of rate cuts", guid: "w-2", link: "https://example.com/fed", time: t - 1500 },
    { title: "Gold climbs to a record as the dollar slips", guid: "w-3", link: "https://example.com/gold", time: t - 2400 },
  ]);
}

/** Calendar rows of this week, in the calendar file's own format. */
function calendar() {
  const day = (d, h) => {
    const x = new Date();
    x.setUTCDate(x.getUTCDate() + d);
    x.setUTCHours(h, 30, 0, 0);
    return x.toISOString().replace(".000Z", "-00:00");
  };
  return [
    { title: "Non-Farm Employment Change", country: "USD", date: day(0, 13), impact: "High", forecast: "180K", previous: "175K" },
    { title: "CPI m/m", country: "USD", date: day(1, 13), impact: "High", forecast: "0.3%", previous: "0.2%" },
    { title: "ECB Press Conference", country: "EUR", date: day(1, 12), impact: "Medium", forecast: "", previous: "" },
  ];
}

const weatherAlerts = () => [
  {
    type: "Feature",
    id: "urn:oid:2.49.0.1.840.0.world-1",
    geometry: { type: "Polygon", coordinates: [[[-95.5, 29.5], [-94.5, 29.5], [-94.5, 30.2], [-95.5, 30.2], [-95.5, 29.5]]] },
    properties: {
      id: "urn:oid:2.49.0.1.840.0.world-1", event: "Hurricane Warning", severity: "Extreme", headline: "Hurricane Warning for the Houston ship channel",
      areaDesc: "Harris; Galveston", sent: new Date(Date.now() - 900_000).toISOString(), description: "Refinery outages possible.",
    },
  },
];

/** The update service: a manifest of an older release, so the program finds nothing to install. */
function startUpdates() {
  const server = createServer((req, res) => {
    if (new URL(req.url, "http://127.0.0.1").pathname !== "/updates/latest.json") {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({
      version: "0.1.0", notes: "older", pub_date: "2026-01-01T00:00:00Z",
      platforms: { "linux-x86_64": { url: "http://127.0.0.1:9/none.tar.gz", signature: "none" } },
    }));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () =>
    ok({ base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(() => r())) })));
}

/** The chat answers of every model the program asks: the relevance judge's verdicts, the desk's replies. */
function reply(body) {
  const msgs = body.messages ?? [];
  const system = msgs.find((m) => m.role === "system")?.content ?? "";
  const user = [...msgs].reverse().find((m) => m.role === "user")?.content ?? "";
  if (system.startsWith("You are a futures-market analyst. For each numbered news headline")) {
    return JSON.stringify(user.split("\n").filter((l) => /^\d+\./.test(l)).map((l) => ({
      i: Number(l.slice(0, l.indexOf("."))), relevant: true, instrument: "CL", reason: "supply risk",
    })));
  }
  if (system.startsWith("You are the tickvane desk agent")) return `Desk: on "${user.slice(0, 60)}" the book leans long above 4500.`;
  return `Analyst view #${(reply.n = (reply.n ?? 0) + 1)}: range-bound, buy dips toward support.`;
}

function startMarket({ rate, dropEvery, lag = 0, histOffset = 0, backfill = 0, symbols = [] }) {
  const bin = join(buildDir, "tickvane-world-fake");
  if (!existsSync(bin)) throw new Error(`not built: ${bin}`);
  const args = ["--key", KEYS.databento, "--alpaca-key", KEYS.alpacaId, "--alpaca-secret", KEYS.alpacaSecret, "--rate", String(rate), "--drop-every", String(dropEvery),
    "--lag", String(lag), "--hist-offset", String(histOffset), "--backfill", String(backfill), "--symbols", symbols.join(",")];
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "inherit"], detached: true });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (l) => waiting.shift()?.(l));
  const next = () => new Promise((ok, fail) => {
    const exited = (code) => fail(new Error(`tickvane-world-fake exited with ${code}`));
    child.once("exit", exited);
    waiting.push((line) => {
      child.off("exit", exited);
      ok(line);
    });
  });
  return next().then((first) => ({
    child,
    urls: JSON.parse(first),
    stats: async () => {
      const p = next();
      child.stdin.write("stats\n");
      return JSON.parse(await p);
    },
    /** false: the live gateway drops its connections and refuses new ones; true: it accepts them again. */
    gateway: async (up) => {
      const p = next();
      child.stdin.write(up ? "gateway up\n" : "gateway down\n");
      await p;
    },
    /** Trades `n` times a second from now on. */
    setRate: async (n) => {
      const p = next();
      child.stdin.write(`rate ${Number(n)}\n`);
      return JSON.parse(await p);
    },
    /** Every trade from now on is at `price` (0: the market walks again). */
    setPrice: async (price) => {
      const p = next();
      child.stdin.write(`price ${Number(price)}\n`);
      return JSON.parse(await p);
    },
    /** Ten trades of each listed symbol at `price`, `seconds` before now, that no open connection has seen (use
     * while the gateway is down: the next connection's replay holds them). */
    past: async (price, seconds) => {
      const p = next();
      child.stdin.write(`past ${Number(price)} ${Number(seconds)}\n`);
      return JSON.parse(await p);
    },
    close: () => new Promise((ok) => {
      if (child.exitCode !== null) return ok();
      child.once("exit", () => ok());
      child.stdin.end();
      setTimeout(() => {
        try {
          process.kill(-child.pid, "SIGKILL");
        } catch {}
      }, 3000).unref();
    }),
  }));
}

/**
 * Starts every fake. `rate`: futures trades per second over all subscribed symbols; `dropEvery`: seconds after
 * which the gateway drops each connection (0: never). As the vendor's, the history may end `lag` minutes before
 * now, its prices `histOffset` points from the live market's, and the market may have traded `backfill` seconds
 * (at most 1,500) in `symbols` before the program starts. Whatever started is stopped again when a later part
 * fails.
 */
export async function startWorld({ rate = 40, dropEvery = 0, lag = 0, histOffset = 0, backfill = 0, symbols = [] } = {}) {
  const started = [];
  const keep = (x) => (started.push(x), x);
  try {
    const market = keep(await startMarket({ rate, dropEvery, lag, histOffset, backfill, symbols }));
    const [alpaca, ollama, hosted, hub, releases, news, polygon, symsearch, adsb, updates] = await Promise.all([
      startAlpacaFake({ positions: [["AAPL", 10, 150.5]], orders: [] }),
      startOllama({ reply, models: ["hermes3", "qwen2.5:7b"] }),
      startChatServer({ reply, models: ["hosted-large"] }),
      startHub({
        listing: [{ id: "Qwen/Qwen2.5-1.5B-Instruct-GGUF", downloads: 52_000, likes: 310, tags: ["gguf", "text-generation"], siblings: [{ rfilename: "qwen2.5-1.5b-instruct-q4_k_m.gguf" }] }],
        search: [{ id: "Qwen/Qwen2.5-7B-Instruct-GGUF", downloads: 1_234_567, likes: 890, tags: ["gguf", "text-generation"] }],
      }),
      startReleases("an archive no digest was published for"),
      startWorldFakes({ feed: headlines(), calendar: calendar(), alerts: weatherAlerts() }),
      startPolygonFake({ key: KEYS.polygon }),
      startSymsearchFake({
        answers: {
          aapl: [{ symbol: "AAPL", shortname: "Apple Inc.", longname: "Apple Inc.", quoteType: "EQUITY", exchange: "NMS", exchDisp: "NASDAQ" }],
        },
      }),
      startAdsbFake({ perPoint: 3 }),
      startUpdates(),
    ]);
    started.push(alpaca, ollama, hosted, hub, releases, news, polygon, symsearch, adsb, updates);
    const env = {
      ...news.env,
      ...alpaca.env,
      TICKVANE_ENDPOINT_ALPACA_STREAM: market.urls.stream,
      TICKVANE_ENDPOINT_DATABENTO_HIST: market.urls.hist,
      TICKVANE_ENDPOINT_DATABENTO_LIVE: market.urls.live,
      TICKVANE_ENDPOINT_POLYGON: polygon.url,
      TICKVANE_ENDPOINT_SYMSEARCH: symsearch.url,
      TICKVANE_ENDPOINT_HF_HUB: hub.base,
      TICKVANE_ENDPOINT_LLAMA_RELEASES: releases.base,
      ...adsb.env,
      TICKVANE_ENDPOINT_UPDATER: updates.base,
      // the local model server the program finds, which also judges the headlines
      TICKVANE_LLM_URL: ollama.chatUrl,
      TICKVANE_KRONOS_URL: "http://127.0.0.1:9",
      TICKVANE_BACKTEST_URL: "http://127.0.0.1:9",
      TICKVANE_AGENT_URL: "http://127.0.0.1:9",
    };
    return {
      env, market, alpaca, ollama, hosted, hub, news, polygon, symsearch, adsb, updates,
      stats: () => market.stats(),
      setRate: (n) => market.setRate(n),
      close: () => Promise.all(started.map((s) => s.close().catch(() => {}))).then(() => {}),
    };
  } catch (e) {
    await Promise.all(started.map((s) => s.close().catch(() => {})));
    throw e;
  }
}

// ---- run directly: the world and the program ---------------------------------------------------------------

async function main() {
  const argv = process.argv.slice(2);
  const opt = (name, d) => {
    const i = argv.indexOf(name);
    return i >= 0 ? Number(argv[i + 1]) : d;
  };
  // A private session bus with an unlocked keyring (and Xvfb when there is no display), once.
  if (!process.env.TICKVANE_WORLD_SESSION) {
    const r = spawnSync("dbus-run-session", ["--", "bash", join(repo, "scripts", "with-session"), process.execPath, fileURLToPath(import.meta.url), ...argv], {
      stdio: "inherit",
      env: { ...process.env, TICKVANE_WORLD_SESSION: "1" },
    });
    process.exit(r.status ?? 1);
  }
  const world = await startWorld({ rate: opt("--rate", 40), dropEvery: opt("--drop-every", 0) });
  const home = mkdtempSync(join(tmpdir(), "tickvane-world-"));
  const program = spawn(join(buildDir, "tickvane"), [], {
    stdio: "inherit",
    cwd: home,
    env: {
      ...process.env, ...world.env, HOME: home, DATABENTO_API_KEY: KEYS.databento, POLYGON_API_KEY: KEYS.polygon,
      XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"),
      NO_PROXY: "127.0.0.1,localhost,::1", no_proxy: "127.0.0.1,localhost,::1",
    },
  });
  const stop = async (code) => {
    try {
      program.kill("SIGTERM");
    } catch {}
    await world.close();
    rmSync(home, { recursive: true, force: true });
    process.exit(code);
  };
  for (const sig of ["SIGINT", "SIGTERM"]) process.on(sig, () => stop(130));
  console.log(`world: keys ${JSON.stringify(KEYS)}; program started in ${home}`);
  program.on("exit", (code) => stop(code ?? 1));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}
