// The newest minutes of a futures chart and the paper orders that rest near them, in the real program against
// a loopback world whose history lags the market by a quarter hour (as the vendor's does) at prices ten points
// from it, and whose live gateway replays the twenty minutes of trades made before the program started (and
// again after each connection it drops).
// After launch the chart runs on from the history to the live bar with one bar a minute; after a restart a
// resting order between the stale history close and the market stays pending until a live price reaches it.
// The real program only: the preview has no back end.
// Run from web/: node e2e/run.mjs live-history
// e2e time limit: 420 s
import { KEYS, startWorld } from "../../tests/tools/world.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const LAG_MIN = 15;
// The history's last close is 4490.25; the live market walks between 4498 and 4502.
const HIST_OFFSET = -10;
const RESTING = 4495;

let startedMin = 0;

/** The first chart's one-minute bars from `from` on (what the chart holds, oldest first). */
const barsFrom = (d, from) =>
  d.eval((from) => {
    const c = document.querySelector(".cp-chart")?.__vaneChart;
    return (c?.visibleBars() ?? []).filter((b) => b.time >= from).map((b) => ({ time: b.time, close: b.close, volume: b.volume }));
  }, from);
const vendorChart = () => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 1000 && !document.querySelector(".cp-synthetic");
/** Minutes missing between the first and the last bar, and minutes given twice. */
function holes(bars) {
  const out = [];
  for (let i = 1; i < bars.length; i++) if (bars[i].time - bars[i - 1].time !== 60) out.push([bars[i - 1].time, bars[i].time]);
  return out;
}
const nowMin = () => Math.floor(Date.now() / 60_000) * 60;

/** Waits until the chart runs without a hole from five minutes before the history's end to the live minute. */
async function continuous(d, what) {
  const histEnd = startedMin - (LAG_MIN + 1) * 60;
  let last = null;
  const end = Date.now() + 60_000;
  for (;;) {
    const bars = await barsFrom(d, histEnd - 300);
    const live = bars.at(-1);
    last = { first: bars[0]?.time, last: live?.time, holes: holes(bars), empty: bars.filter((b) => !(b.volume > 0)).map((b) => b.time) };
    if (bars.length > 0 && bars[0].time === histEnd - 300 && live.time >= nowMin() - 60 && last.holes.length === 0 && last.empty.length === 0) return bars;
    if (Date.now() > end) throw new Error(`${what}: the chart has a hole (history ends ${histEnd}, now ${nowMin()}): ${JSON.stringify(last)}`);
    await sleep(250);
  }
}

/**
 * Waits until the finished minutes after the history each hold the volume the gateway traded in them: the
 * replayed minutes are the market's own, counted once (the history's end is taken a minute late, in case the
 * world started as a minute turned).
 */
async function tradedVolumes(d, what) {
  const from = startedMin - (LAG_MIN + 1) * 60 + 120;
  let wrong = null;
  const end = Date.now() + 30_000;
  for (;;) {
    const traded = (await d.fakes.stats()).minutes["ES.v.0"] ?? {};
    const replayed = (await barsFrom(d, from)).filter((b) => b.time < nowMin() - 60);
    wrong = replayed.filter((b) => traded[b.time] !== b.volume).map((b) => [b.time, b.volume, traded[b.time]]);
    if (replayed.length >= 10 && wrong.length === 0) return;
    if (Date.now() > end) throw new Error(`${what}: the minutes (${replayed.length}) hold the gateway's volume: ${JSON.stringify(wrong)}`);
    await sleep(250);
  }
}

const pending = () => window.__vaneTrading.accounts.pendingFor("ES").map((o) => ({ side: o.side, price: o.price, kind: o.kind }));
const position = () => window.__vaneTrading.accounts.active().position("ES");

async function quit(d) {
  await d.eval(() => {
    document.querySelector(".wc-btn.wc-close").click();
    return true;
  }).catch(() => {});
  for (let i = 0; i < 200 && d.programPid(); i++) await sleep(100);
  assert(!d.programPid(), "the program ended after its window closed");
}

/** Waits for the live trades to move the chart's last bar `n` times. */
async function liveMoves(d, n) {
  let seen = 0;
  let prev = null;
  const end = Date.now() + 60_000;
  while (seen < n) {
    const b = await d.eval(() => {
      const bars = document.querySelector(".cp-chart")?.__vaneChart?.visibleBars() ?? [];
      return bars.at(-1) ?? null;
    });
    if (b && prev && (b.time !== prev.time || b.close !== prev.close || b.volume !== prev.volume)) seen++;
    prev = b;
    if (Date.now() > end) throw new Error(`the live trades moved the last bar ${seen} of ${n} times`);
    await sleep(150);
  }
}

const webkit = (title, fn) => [title, fn, { engines: ["webkit"] }];

await suite("live-history", {
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "1", cells: [{ symbol: "ES" }], focused: 0, groups: [null] }),
  },
  fakes: async (engine) => {
    if (engine !== "webkit") return { env: {}, close: async () => {} };
    startedMin = nowMin();
    // Each gateway connection is dropped after 40 s, as a flaky network would.
    const world = await startWorld({ rate: 20, dropEvery: 40, lag: LAG_MIN, histOffset: HIST_OFFSET, backfill: 1500, symbols: ["ES.v.0"] });
    return { ...world, env: { ...world.env, DATABENTO_API_KEY: KEYS.databento } };
  },
}, [
  webkit("after launch the chart runs on from the lagging history to the live bar with one bar a minute", async (d) => {
    await d.waitFor(vendorChart, "the chart on the vendor's history", 60_000);
    await continuous(d, "after launch");
    await tradedVolumes(d, "after launch");
    await d.screenshot("live-history-continuous");
    // The live bar goes on after them.
    await liveMoves(d, 3);
    assertEq(holes(await barsFrom(d, startedMin - (LAG_MIN + 1) * 60 - 300)), [], "no hole while the live bar moves");
  }),
  webkit("a dropped connection replays again: the chart keeps one bar a minute, each minute's trades counted once", async (d) => {
    const before = (await d.fakes.stats()).connections;
    const end = Date.now() + 90_000;
    while ((await d.fakes.stats()).connections <= before) {
      if (Date.now() > end) throw new Error("the gateway dropped no connection");
      await sleep(500);
    }
    await liveMoves(d, 3);
    await continuous(d, "after the reconnection");
    await tradedVolumes(d, "after the reconnection");
  }),
  webkit("after a restart a resting order beyond the stale history close waits for a live price", async (d) => {
    await liveMoves(d, 2);
    const placed = await d.eval((p) => {
      const { accounts } = window.__vaneTrading;
      return accounts.placeOrder("ES", "buy", 1, p, "limit");
    }, RESTING);
    assert(placed, "the buy limit placed");
    await liveMoves(d, 3);
    assertEq(await d.eval(pending), [{ side: "buy", price: RESTING, kind: "limit" }], "the order rests below the market");
    await sleep(1500); // the store's delayed writes, as a user closing the window a moment later
    await quit(d);
    await d.restart();
    await d.waitFor(vendorChart, "the chart on the vendor's history after the restart", 60_000);
    // The history's close (4490.25) is below the order, the market above it all along: nothing fills.
    await liveMoves(d, 5);
    assertEq(await d.eval(pending), [{ side: "buy", price: RESTING, kind: "limit" }], "the order still pending");
    assertEq((await d.eval(position)).qty, 0, "no position");
    await continuous(d, "after the restart");
    const last = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.visibleBars().at(-1)?.close);
    assert(last > RESTING, `the chart shows the market above the order (${last})`);
    assertEq(await d.eval(pending), [{ side: "buy", price: RESTING, kind: "limit" }], "the order still pending once the replay is in");
    await d.screenshot("live-history-resting");
    // Moved above the market, the next live price reaches it and it fills there.
    await d.eval((p) => {
      const { accounts } = window.__vaneTrading;
      const o = accounts.pendingFor("ES")[0];
      accounts.updateOrder(o.id, p, "limit");
      return true;
    }, 4503);
    await d.waitFor(() => window.__vaneTrading.accounts.active().position("ES").qty === 1, "the order filled by a live price", 30_000);
    const pos = await d.eval(position);
    assert(pos.avg >= 4497.75 && pos.avg <= 4503, `filled at a price the market trades (${pos.avg})`);
    assertEq(await d.eval(pending), [], "nothing pending");
  }),
]);
