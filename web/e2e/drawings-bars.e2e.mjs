// Drawings stay on the chart, at the times and prices they were placed, whatever replaces the chart's bars: a
// new interval and back, another symbol and back (both engines), and in the real program the vendor's history
// taking the place of the synthetic stand-in once a data key is entered, with the live feed's replay folded in.
// Run from web/: node e2e/run.mjs drawings-bars
import { KEYS, startWorld } from "../../tests/tools/world.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The chart library takes a second click within half a second for the end of a double click.
const CLICK_GAP = 600;

/** The user's drawings (each in a group of its own), by name, finished or not, and points. */
const drawn = (d) => d.eval(() => document.querySelector(".cp-chart").__vaneChart.overlays()
  .filter((o) => o.groupId === o.id).map((o) => ({ name: o.name, placing: o.placing, points: o.points.map((p) => [p.timestamp, p.value]) })));

async function place(d, popup, label, pts) {
  const r = await d.rect(".cp-chart");
  await d.click(`.cdt-btn[title="${popup}"]`);
  await d.click({ css: ".cdt-item", has: label });
  for (const [fx, fy] of pts) {
    const x = r.x + (r.width - 80) * fx;
    const y = r.y + (r.height - 40) * fy;
    await d.mouse.move(x - 6, y - 4);
    await d.mouse.move(x, y);
    await d.mouse.click(x, y);
    await sleep(CLICK_GAP);
  }
}

async function drawThree(d) {
  await place(d, "Lines, fib and shapes", "Trend line", [[0.25, 0.4], [0.45, 0.3]]);
  await place(d, "Lines, fib and shapes", "Fibonacci", [[0.5, 0.35], [0.65, 0.6]]);
  await place(d, "Arrows and shapes", "Rectangle", [[0.7, 0.5], [0.85, 0.7]]);
  const got = await drawn(d);
  assertEq(got.map((o) => `${o.name}${o.placing ? " (unfinished)" : ""}`), ["segment", "fibRetracement", "rect"], "a trend line, a Fibonacci and a rectangle, each finished");
  return got;
}

async function clearAll(d) {
  await d.click('.cdt-btn[title="Clear all drawings"]');
  await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.overlays().length === 0, "no overlays left");
}

const symbolOf = () => document.querySelector(".chart-pane")?.dataset.symbol;

/** Picks a symbol for the chart from the top bar's search and waits for its bars on the chart. */
async function pickSymbol(d, sym) {
  const ticker = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.describe().ticker);
  await d.fill(".top-search input", sym);
  await d.waitFor({ css: ".top-search .symsearch-row.active .symsearch-sym", text: sym }, `a hit for ${sym}`, 15_000);
  await d.press("Enter");
  await d.waitFor(new Function(`const c = document.querySelector(".cp-chart").__vaneChart;
    return document.querySelector(".chart-pane")?.dataset.symbol === ${JSON.stringify(sym)} && c.describe().ticker !== ${JSON.stringify(ticker)} && c.dataCount() > 0;`), `${sym}'s bars on the chart`, 30_000);
}

let world = null;

await suite("drawings-bars", {
  // The real program talks to the loopback vendors; it starts without keys, so on synthetic bars.
  fakes: async (engine) => {
    if (engine !== "webkit") return null;
    world = await startWorld({ rate: 40 });
    return world;
  },
}, [
  [
    "drawings stay where they were through a new interval and back, another symbol and back",
    async (d) => {
      await d.waitFor(() => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 0, "chart loaded", 30_000);
      const before = await drawThree(d);
      const sym = await d.eval(symbolOf);
      const bars = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.dataCount());

      await d.click({ css: ".chart-toolbar .ctb-btn", text: "5m" });
      await d.waitFor(() => document.querySelector(".chart-pane")?.dataset.interval === "5" && document.querySelector(".cp-chart").__vaneChart.describe().period === "minute:5", "5m applied");
      assertEq(await drawn(d), before, "the drawings at 5m");
      await d.click({ css: ".chart-toolbar .ctb-btn", text: "1m" });
      await d.waitFor(() => document.querySelector(".chart-pane")?.dataset.interval === "1" && document.querySelector(".cp-chart").__vaneChart.describe().period === "minute:1", "1m again");
      assertEq(await drawn(d), before, "the drawings back at 1m");

      const other = sym === "GC" ? "ES" : "GC";
      await pickSymbol(d, other);
      assertEq(await drawn(d), before, `the drawings on ${other}`);
      await pickSymbol(d, sym);
      await d.waitFor(new Function(`return document.querySelector(".cp-chart").__vaneChart.dataCount() >= ${Math.floor(bars * 0.9)};`), `${sym}'s bars again`, 30_000);
      assertEq(await drawn(d), before, `the drawings back on ${sym}`);
      await d.screenshot("after-interval-and-symbol");
      assertEq(await d.problems(), [], "no console errors");
      await clearAll(d);
    },
  ],
  [
    "drawings placed on synthetic bars stay when the vendor's history replaces them and the live feed's replay is folded in",
    async (d) => {
      assert(await d.eval(() => Boolean(document.querySelector(".cp-synthetic"))), "the chart starts on synthetic bars");
      const before = await drawThree(d);
      // The key entered in Settings is probed against the vendor; the chart then asks for its history again.
      await d.click(".status-btn");
      await d.waitFor("dialog.settings-dialog[open]", "the Settings dialog");
      await d.type("#vane-databento-key", KEYS.databento);
      await d.press("Tab");
      await d.waitFor(() => document.querySelector('[data-status="databento"]')?.textContent.startsWith("Connected"), "the futures probe", 30_000);
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector("dialog.settings-dialog[open]"), "the dialog closed");
      await d.waitFor(() => !document.querySelector(".cp-synthetic") && document.querySelector(".cp-chart").__vaneChart.dataCount() > 1000, "the chart on the vendor's history", 60_000);
      // The live trades reach the chart: the feed is up and its replay of the last minutes merged.
      const first = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.lastBar());
      await d.waitFor(new Function(`const b = document.querySelector(".cp-chart").__vaneChart.lastBar(); return b && (b.time !== ${first.time} || b.close !== ${first.close} || b.volume !== ${first.volume});`), "a live trade on the chart", 60_000);
      assertEq(await drawn(d), before, "the drawings where they were placed");
      await d.screenshot("after-vendor-history");
      assertEq(await d.problems(), [], "no console errors");
    },
    { engines: ["webkit"] },
  ],
]);
