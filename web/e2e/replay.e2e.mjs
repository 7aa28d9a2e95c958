// Bar replay walked as a user would, in both engines, on a four-hour ES chart with an average of 3 and an RSI
// of 14: start at a random bar, start again at the first bar, step, play at 4× until it stops at the last bar,
// exit back to the full chart and the account active before; pick a bar on the chart (Escape first cancels),
// start at a date; live prices keep firing alerts meanwhile. The indicators' rows show which bars the chart
// computed them from.
// Run from web/: node e2e/run.mjs replay
import { assert, assertEq, suite } from "./lib/driver.mjs";

const chart = () => document.querySelector(".cp-chart")?.__vaneChart;
/** What the pane shows: the chart's bars, the replay bar's texts and the active paper account. */
const seen = () => {
  const c = document.querySelector(".cp-chart").__vaneChart;
  const bar = document.querySelector(".replay-bar");
  const [pos, count] = (bar?.querySelector(".rp-pos")?.textContent ?? "0/0").split("/").map(Number);
  return {
    bars: c.dataCount(),
    maRows: c.describeIndicators().find((i) => i.name === "MA")?.rows ?? -1,
    rsiRows: c.describeIndicators().find((i) => i.name === "RSI")?.rows ?? -1,
    pos, count,
    play: bar?.querySelector(".rp-play")?.getAttribute("aria-label") ?? null,
    speed: bar?.querySelector(".rp-speed")?.textContent ?? null,
    slider: bar ? Number(bar.querySelector(".rp-slider").value) : null,
    active: document.querySelector(".ctb-replay").classList.contains("active"),
    account: window.__vaneTrading.accounts.activeId_(),
  };
};
/** A waiting condition: the chart holds exactly n bars (waitFor takes no arguments). */
const barsAre = (n) => new Function(`return document.querySelector(".cp-chart").__vaneChart.dataCount() === ${Number(n)};`);
/** Rows with a value on n bars: the average from its third bar, the RSI from its fifteenth. */
const maRowsOn = (n) => Math.max(0, n - 2);
const rsiRowsOn = (n) => Math.max(0, n - 14);
/** What `seen` should read on n bars. */
const onBars = (n) => [n, maRowsOn(n), rsiRowsOn(n)];
const rowsOf = (s) => [s.bars, s.maRows, s.rsiRows];
/** The chart holds n bars and the indicators' rows have caught up with them (the library may compute them a frame later). */
const showsWithIndicators = (n) => new Function(`const c = document.querySelector(".cp-chart").__vaneChart;
  const rows = (name) => c.describeIndicators().find((i) => i.name === name)?.rows ?? -1;
  return c.dataCount() === ${Number(n)} && rows("MA") === ${maRowsOn(n)} && rows("RSI") === ${rsiRowsOn(n)};`);
const openMenu = async (d) => {
  await d.click(".ctb-replay");
  await d.waitFor(".rp-menu", "the replay menu");
};

await suite("replay", {
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "1", cells: [{ symbol: "ES" }], groups: [null], focused: 0 }),
    "tickvane.chart.tf": "240",
    "tickvane.alerts": "[]",
    "tickvane.indicators": JSON.stringify([
      { id: "ind_0", name: "MA", kind: "builtin", source: "", visible: true, slot: 0, builtin: { native: "MA", overlay: true, params: [3] } },
      { id: "ind_1", name: "RSI", kind: "builtin", source: "", visible: true, slot: 1, builtin: { native: "RSI", overlay: false, params: [14] } },
    ]),
  },
}, [
  ["the start menu lists its choices and Random bar starts between 10 % and 85 % of the history", async (d) => {
    await d.waitFor(() => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 10, "bars loaded", 30_000);
    const total = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.dataCount());
    const before = await d.eval(() => window.__vaneTrading.accounts.activeId_());
    await d.eval((b) => { window.__accountBefore = b; }, before);
    assertEq(await d.eval(() => document.querySelector(".ctb-replay").title), "Bar replay. Pick a start point, then step through history.", "hint");
    await openMenu(d);
    const items = await d.eval(() => [...document.querySelectorAll(".rp-menu .menu-item, .rp-menu .rp-date span")].map((e) => e.textContent));
    assertEq(items, ["First available bar", "Random bar", "Select bar on chart…", "Start at date"], "menu items");
    await d.click({ css: ".rp-menu .menu-item", text: "Random bar" });
    await d.waitFor(".replay-bar", "the replay bar");
    const s = await d.eval(seen);
    assertEq(s.count, total, "counts all display bars");
    assert(s.pos - 1 >= Math.floor(0.1 * total) && s.pos - 1 < Math.floor(0.85 * total), `start ${s.pos - 1} of ${total} within 10–85 %`);
    assertEq(rowsOf(s), onBars(s.pos), "the chart holds the bars up to the position, the indicators computed from them only");
    assertEq([s.play, s.speed, s.slider, s.active, s.account], ["Play", "1×", s.pos - 1, true, "replay"], "paused at 1× on the Replay account");
    assertEq(await d.count(".rp-menu"), 0, "menu closed");
    const hints = await d.eval(() => [...document.querySelectorAll(".replay-bar button")].map((b) => b.title));
    assertEq(hints, ["Step back", "Play", "Step forward", "Playback speed", "Exit replay"], "controls' hints");
    assertEq(await d.eval(() => document.querySelector(".rp-slider").getAttribute("aria-label")), "Replay position", "slider label");
    await d.screenshot("random-start");
  }],
  ["replay at the first bar with MA(3): no MA value on 1 and 2 bars, a value at 3 bars, none again after stepping back to 2", async (d) => {
    await d.click(".ctb-replay");
    await d.waitFor(() => !document.querySelector(".replay-bar"), "the toolbar button exits the random replay");
    await openMenu(d);
    await d.click({ css: ".rp-menu .menu-item", text: "First available bar" });
    await d.waitFor(".replay-bar", "the replay bar");
    for (const [press, n] of [[null, 1], [".rp-fwd", 2], [".rp-fwd", 3], [".rp-back", 2]]) {
      if (press) await d.click(press);
      await d.waitFor(showsWithIndicators(n), `the indicators on ${n} bars`, 5000).catch(() => {});
      const s = await d.eval(seen);
      assertEq([s.pos, ...rowsOf(s)], [n, ...onBars(n)], `position and rows on ${n} bars`);
      // The periods stay as set however few bars are shown.
      const params = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.describeIndicators().map((i) => [i.name, i.calcParams]));
      assertEq(params, [["MA", [3]], ["RSI", [14]]], `periods on ${n} bars`);
    }
    await d.screenshot("first-bar");
  }],
  ["stepping forward appends one bar, stepping back shows one fewer", async (d) => {
    const s0 = await d.eval(seen);
    await d.click(".rp-fwd");
    await d.waitFor(barsAre(s0.pos + 1), "one bar appended", 5000);
    await d.waitFor(showsWithIndicators(s0.pos + 1), "the indicators' new rows", 5000).catch(() => {});
    const s1 = await d.eval(seen);
    assertEq([s1.pos, ...rowsOf(s1)], [s0.pos + 1, ...onBars(s0.pos + 1)], "position text and the indicators' new rows");
    await d.click(".rp-back");
    await d.click(".rp-back");
    await d.waitFor(barsAre(s0.pos - 1), "two steps back", 5000);
    await d.waitFor(showsWithIndicators(s0.pos - 1), "the indicators after stepping back", 5000).catch(() => {});
    const s2 = await d.eval(seen);
    assertEq([s2.pos, ...rowsOf(s2)], [s0.pos - 1, ...onBars(s0.pos - 1)], "position text and the indicators after stepping back");
  }],
  ["playing at 4× runs to the last bar and stops by itself", async (d) => {
    await d.click(".rp-speed");
    await d.click(".rp-speed");
    assertEq((await d.eval(seen)).speed, "4×", "4×");
    await d.click(".rp-play");
    assertEq((await d.eval(seen)).play, "Pause", "playing shows Pause");
    await d.waitFor(() => {
      const t = document.querySelector(".rp-pos")?.textContent ?? "";
      const [p, n] = t.split("/").map(Number);
      return p === n && document.querySelector(".rp-play").getAttribute("aria-label") === "Play";
    }, "played to the last bar and paused", 30_000);
    const s = await d.eval(seen);
    assertEq(s.bars, s.count, "the chart shows every bar at the end");
    await d.click(".rp-fwd");
    assertEq((await d.eval(seen)).pos, s.count, "step forward at the last bar stays there");
    await d.screenshot("played-to-end");
  }],
  ["live prices keep firing alerts while a replay runs", async (d) => {
    await d.click(".rp-back");
    const price = await d.eval(() => window.__vaneTrading.alerts.priceFor("ES"));
    assert(price > 0, `ES has a live price (${price})`);
    await d.eval((p) => {
      window.__vaneTrading.alerts.add("ES", p + 0.25);
      window.__vaneTrading.alerts.add("ES", p - 0.25);
    }, price);
    await d.waitFor(() => window.__vaneTrading.alerts.list().some((a) => a.status === "triggered"), "an alert fired from a live price", 30_000);
    assert((await d.eval(seen)).account === "replay", "still replaying");
  }, { engines: ["chromium"] }],
  ["Exit shows every bar again and brings back the account that was active", async (d) => {
    const { count } = await d.eval(seen);
    await d.click(".rp-exit");
    await d.waitFor(() => !document.querySelector(".replay-bar"), "the replay bar gone");
    await d.waitFor(barsAre(count), "all bars shown", 5000);
    await d.waitFor(showsWithIndicators(count), "the indicators over all bars", 5000).catch(() => {});
    const s = await d.eval(seen);
    assertEq(rowsOf(s), onBars(count), "one full load: every bar, the indicators computed over all of them");
    assertEq([s.active, s.account], [false, await d.eval(() => window.__accountBefore)], "button and account back");
  }],
  ["Select bar on chart: Escape cancels, a click starts at the bar under it", async (d) => {
    await openMenu(d);
    await d.click({ css: ".rp-menu .menu-item", text: "Select bar on chart…" });
    assertEq(await d.text(".replay-hint"), "Click a bar to start replay · Esc to cancel", "hint");
    assert((await d.eval(seen)).active, "the button is lit in pick mode");
    await d.press("Escape");
    await d.waitFor(() => !document.querySelector(".replay-hint"), "pick mode ended");
    assertEq(await d.count(".replay-bar"), 0, "no replay started");

    await openMenu(d);
    await d.click({ css: ".rp-menu .menu-item", text: "Select bar on chart…" });
    const r = await d.rect(".cp-chart");
    // The middle bar's own horizontal position on the chart.
    const { x, want } = await d.eval(() => {
      const c = document.querySelector(".cp-chart").__vaneChart;
      const bars = c.visibleBars();
      const k = Math.floor(bars.length / 2);
      return { x: c.toPixel(bars[k].time * 1000, bars[k].close).x, want: bars.length === c.dataCount() ? k : -1 };
    });
    assert(want > 0, "every bar in view");
    await d.mouse.click(r.x + x, r.y + r.height * 0.5);
    await d.waitFor(".replay-bar", "replay started from the pick");
    assertEq((await d.eval(seen)).pos - 1, want, "started at the clicked bar");
    assertEq(await d.count(".replay-hint"), 0, "hint gone");
    await d.screenshot("picked");
    await d.click(".ctb-replay");
    await d.waitFor(() => !document.querySelector(".replay-bar"), "the toolbar button exits the replay");
  }],
  ["Start at date starts at the first bar at or after 00:00 UTC of that day", async (d) => {
    const times = await d.eval(() => {
      const c = document.querySelector(".cp-chart").__vaneChart;
      const shown = c.visibleBars();
      return shown.length === c.dataCount() ? shown.map((b) => b.time) : null;
    });
    assert(times && times.length > 8, "every bar in view");
    const day = new Date(times[Math.floor(times.length / 2)] * 1000).toISOString().slice(0, 10);
    const midnight = Date.parse(`${day}T00:00:00Z`) / 1000;
    const want = times.findIndex((t) => t >= midnight);
    await openMenu(d);
    // The date as the field's own picker sets it (typing into a date field follows the machine's locale).
    await d.eval(new Function(`const e = document.querySelector(".rp-date input");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, ${JSON.stringify(day)});
      e.dispatchEvent(new Event("input", { bubbles: true }));`));
    await d.waitFor(".replay-bar", "replay started at the date");
    assertEq((await d.eval(seen)).pos - 1, want, `first bar of ${day}`);
    await d.screenshot("date-start");
    await d.click(".rp-exit");
    await d.waitFor(() => !document.querySelector(".replay-bar"), "exited");
  }],
]);
