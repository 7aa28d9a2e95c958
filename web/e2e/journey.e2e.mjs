// A trader's day in the real program, against a loopback world of every outside service (tests/tools/world.mjs),
// every step done through the views as a user does it: the data keys entered in Settings; built-in indicators
// and a preset script added in the Indicators dialog and the script saved from the editor dock; an eight-chart
// grid on the vendor's history with live trades moving the last bars and the indicators on every chart;
// drawings; a compare symbol through "+ vs" and a snapshot saved into the pictures folder; a paper order from
// the trade panel with its brackets dragged out on the chart and the stop moved; a replay traded on the Replay
// account; an evaluation account with a small daily-loss limit set in the accounts dialog, locked by losing
// round trips against the moving price; an alert; the news feed with its signal layer and the calendar; the
// desk's analysis and chat; the War Room's aircraft; the brokerage connected, its positions and an order from
// the ticket, then disconnected; a saved layout; then the program quits, starts again and finds the accounts,
// alerts, layouts and saved scripts as they were, and quits cleanly. A picture at every step.
// The real program only: the preview has no back end to meet.
// Run from web/: node e2e/run.mjs journey
// e2e time limit: 600 s
import { copyFileSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { KEYS, startWorld } from "../../tests/tools/world.mjs";
import { market, showPrices } from "./lib/chart.mjs";
import { artifacts, assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const GRID = ["ES", "NQ", "CL", "GC", "MES", "RTY", "ZN", "6E"];

/** The last bar the chart of cell `i` (0: the first) shows. */
const lastBar = (d, i = 0) =>
  d.eval((i) => {
    const c = document.querySelectorAll(".cp-chart")[i]?.__vaneChart;
    const bars = c?.visibleBars() ?? [];
    return bars.length ? bars[bars.length - 1] : null;
  }, i);
const allLoaded = () => {
  const c = [...document.querySelectorAll(".cp-chart")];
  return c.length === 8 && c.every((e) => e.__vaneChart && e.__vaneChart.dataCount() > 1000);
};
const vendorChart = () => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 1000 && !document.querySelector(".cp-synthetic");
const stores = () => Boolean(window.__vaneTrading);
const legendNames = () => [...document.querySelectorAll(".chart-pane")][0].querySelectorAll(".cp-legend .leg-row .leg-name").length
  ? [...[...document.querySelectorAll(".chart-pane")][0].querySelectorAll(".cp-legend .leg-row .leg-name")].map((e) => e.textContent)
  : [];

async function openSettings(d) {
  await d.click(".status-btn");
  await d.waitFor("dialog.settings-dialog[open]", "the Settings dialog");
}
async function openView(d, view) {
  const open = await d.eval((v) => document.querySelector(".workspace")?.dataset.view === v && Boolean(document.querySelector(".side-panel")), view);
  if (!open) await d.click(`.rail-btn[data-view="${view}"]`);
  await d.waitFor(`.${view}-panel`, `the ${view} panel`);
}
async function openIndicators(d) {
  await d.click({ css: ".ctb-btn", text: "Indicators" });
  await d.waitFor("dialog.ind-modal", "the Indicators dialog");
}
async function openAccounts(d) {
  await d.click(".acct-tag");
  await d.click({ css: ".acct-menu .menu-item", text: "Manage accounts…" });
  await d.waitFor("dialog.am-modal[open]", "the accounts dialog");
}
async function setLayout(d, n) {
  await d.click('button[aria-label="Chart layout"]');
  await d.click(`.layout-pop [data-layout="${n}"]`);
}
/** Picks a symbol for the focused chart from the top bar's search. */
async function pickSymbol(d, sym) {
  await d.fill(".top-search input", sym);
  await d.waitFor({ css: ".top-search .symsearch-row.active .symsearch-sym", text: sym }, `a hit for ${sym}`, 15_000);
  await d.press("Enter");
  await d.waitFor(new Function(`return document.querySelector(".chart-pane")?.dataset.symbol === ${JSON.stringify(sym)};`), `${sym} on the chart`, 30_000);
}
/** Page position of a price on cell i's candle pane, `f` of the way across it. */
const at = (d, i, price, f = 0.45) =>
  d.eval((i, p, f) => {
    const el = document.querySelectorAll(".cp-chart")[i];
    const c = el.__vaneChart;
    const r = el.getBoundingClientRect();
    const y = c.priceToY([p])[0];
    const a = c.candleArea();
    return y === null ? null : { x: r.left + a.left + a.width * f, y: r.top + y };
  }, i, price, f);
// The world's live trades walk a quarter point at a time and turn back once past two points from 4500.
const WORLD_MID = 4500;
const WORLD_SWING = 2;
/** The ladder's last traded price. */
const lastPrice = (d) => d.eval(() => Number(document.querySelector(".dom-last .dom-price")?.textContent));
/** The prices at the top and bottom of the first chart's visible candle pane. */
const paneRange = (d) =>
  d.eval(() => {
    const c = document.querySelector(".cp-chart").__vaneChart;
    const a = c.candleArea();
    return { top: c.yToPrice(a.top + 1), bottom: c.yToPrice(a.top + a.height - 1) };
  });
const centre = async (d, css) => {
  const r = await d.rect(css);
  assert(r, `${css} is shown`);
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
};
/** The account bar: its switch, figures and rule chips. */
const accountBar = () => ({
  tag: document.querySelector(".acct-tag")?.textContent ?? null,
  cells: Object.fromEntries([...document.querySelectorAll(".acct-cell")].map((c) => [c.querySelector(".acct-k").textContent, c.querySelector(".acct-v").textContent])),
  chips: [...document.querySelectorAll(".acct-bar .rule-chip")].map((c) => c.textContent),
  position: document.querySelector(".trade-panel .tp-pos-text")?.textContent ?? null,
});
/** Width and height from a PNG's header. */
function pngSize(bytes) {
  assertEq([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG signature");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/** What should be the same after a restart. */
const kept = () => {
  const { accounts, alerts } = window.__vaneTrading;
  return {
    // The rule gauges of a flat account do not move with the prices.
    accounts: accounts.list().map((a) => ({
      name: a.meta.name, balance: Math.round(a.summary.balance), open: a.summary.openPositions, locked: Boolean(a.locked),
      gauges: a.summary.openPositions ? null : a.rules.map((g) => [g.label, g.state, Math.round(g.left)]),
    })),
    alerts: alerts.list().map((a) => [a.symbol, a.price, a.note]),
    scripts: JSON.parse(localStorage.getItem("tickvane.savedIndicators") ?? "[]").map((s) => [s.name, s.source]),
    indicators: JSON.parse(localStorage.getItem("tickvane.indicators") ?? "[]").map((r) => r.name),
    layouts: Object.keys(JSON.parse(localStorage.getItem("tickvane.layouts") ?? "{}")),
    grid: JSON.parse(localStorage.getItem("tickvane.grid:v1") ?? "null")?.cells?.map((c) => c.symbol) ?? null,
  };
};

/** A step of the day: the real program only, timed. */
const webkit = (title, fn) => [title, async (d) => {
  const t = Date.now();
  try {
    await fn(d);
  } finally {
    console.log(`       (${((Date.now() - t) / 1000).toFixed(1)} s)`);
  }
}, { engines: ["webkit"] }];

let world = null;
let before = null;
/** The user's drawings on the first chart (each in a group of its own), by name and points. */
const userDrawings = () => document.querySelector(".cp-chart").__vaneChart.overlays()
  .filter((o) => o.groupId === o.id).map((o) => ({ name: o.name, placing: o.placing, points: o.points.map((p) => [p.timestamp, p.value]) }));
let drawnInTheMorning = null;

await suite("journey", {
  // The grid the trader left yesterday, one chart of eight shown.
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "1", cells: GRID.map((symbol) => ({ symbol })), focused: 0, groups: GRID.map(() => null) }),
  },
  fakes: async () => {
    world = await startWorld({ rate: 40 });
    return world;
  },
}, [
  webkit(
    "the data keys entered in Settings are probed against the vendors",
    async (d) => {
      await openSettings(d);
      await d.type("#vane-databento-key", KEYS.databento);
      await d.press("Tab");
      await d.waitFor(() => document.querySelector('[data-status="databento"]')?.textContent.startsWith("Connected"), "the futures probe", 30_000);
      await d.type("#vane-polygon-key", KEYS.polygon);
      await d.press("Tab");
      await d.waitFor(() => document.querySelector('[data-status="polygon"]')?.textContent.startsWith("Connected"), "the stocks probe", 30_000);
      await d.click('.settings-tab[data-tab="display"]');
      await d.click({ css: ".set-check", has: "Live quote badge on the chart" });
      await d.waitFor(() => JSON.parse(localStorage.getItem("tickvane.settings") ?? "{}").showQuoteBadge === true, "the quote badge switched on");
      await d.screenshot("01-settings-keys");
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector("dialog.settings-dialog[open]"), "the dialog closed");
    },
  ),
  webkit(
    "built-ins and a preset script added in the Indicators dialog, the script saved from the editor dock",
    async (d) => {
      // The chart shown before the keys were entered loaded synthetic bars; it takes the vendor's once they are in.
      await d.waitFor(vendorChart, "the chart on the vendor's history", 60_000);
      await openIndicators(d);
      await d.click({ css: ".ind-add", text: "+ MA" });
      await d.click({ css: ".ind-add", text: "+ RSI" });
      await d.waitFor(() => document.querySelectorAll(".ind-row").length === 2, "the two built-ins listed");
      await d.screenshot("02-indicators-dialog");
      await d.click({ css: '.ind-group[aria-label="Scripted · editable"] .ind-add', text: "+ EMA ribbon" });
      await d.waitFor(() => !document.querySelector("dialog.ind-modal") && document.querySelector(".ind-dock .ind-dock-name")?.value === "EMA ribbon", "the preset open in the dock");
      await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.describeIndicators().some((i) => i.name.startsWith("vaneCustom") && i.rows > 0), "the preset plotted", 60_000);
      await d.click(".ind-dock-save");
      await d.waitFor({ css: ".ind-dock-save", text: "Saved ✓" }, "the saved flag");
      const saved = await d.eval(() => JSON.parse(localStorage.getItem("tickvane.savedIndicators") ?? "[]").map((s) => s.name));
      assertEq(saved, ["EMA ribbon"], "the script among the saved ones");
      await d.screenshot("03-editor-saved");
      await d.click(".ind-dock-close");
      await d.waitFor(() => !document.querySelector(".ind-dock"), "the dock closed");
      const legend = await d.eval(legendNames);
      assertEq(legend.length, 3, `three rows in the legend (${legend})`);
      assert(legend[0].startsWith("MA") && legend[1].startsWith("RSI") && legend[2] === "EMA ribbon", `the legend in the order added (${legend})`);
    },
  ),
  webkit(
    "an eight-chart grid loads the vendor's history, the live trades move the last bars and every chart draws the indicators",
    async (d) => {
      await setLayout(d, 8);
      await d.waitFor(allLoaded, "eight charts with the vendor's four weeks of bars", 90_000);
      const symbols = await d.eval(() => [...document.querySelectorAll(".chart-pane")].map((p) => p.dataset.symbol));
      assertEq(symbols, GRID, "the stored cells, in order");
      await d.waitFor(() => document.querySelectorAll(".cp-synthetic").length === 0, "no chart on synthetic bars", 30_000);
      const first = await lastBar(d, 0);
      let moved = null;
      for (let i = 0; i < 150 && !moved; i++) {
        await sleep(200);
        const b = await lastBar(d, 0);
        if (b && (b.time !== first.time || b.close !== first.close || b.volume !== first.volume)) moved = b;
      }
      assert(moved, `the live trades move ES's last bar (${JSON.stringify(first)})`);
      const stream = await world.stats();
      assert(stream.logins >= 1 && Object.keys(stream.minutes).some((s) => s.startsWith("ES.")), `the gateway streams ES (${JSON.stringify(Object.keys(stream.minutes))})`);
      const drawn = () => [...document.querySelectorAll(".cp-chart")].map((e) =>
        e.__vaneChart.describeIndicators().filter((i) => i.rows > 0).map((i) => i.name).sort().join(" "));
      await d.waitFor(() => {
        const all = [...document.querySelectorAll(".cp-chart")].map((e) => e.__vaneChart.describeIndicators().filter((i) => i.rows > 0).map((i) => i.name));
        return all.every((n) => n.includes("MA") && n.includes("RSI") && n.some((x) => x.startsWith("vaneCustom")));
      }, "the built-ins and the script on every chart", 150_000)
        .catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await d.eval(drawn))}`);
        });
      await d.screenshot("04-grid-live");
    },
  ),
  webkit(
    "drawing with several tools on the focused chart",
    async (d) => {
      // One chart for the hands-on steps: the grid stays stored with its eight cells.
      await setLayout(d, 1);
      await d.waitFor(() => document.querySelectorAll(".cp-chart").length === 1 && document.querySelector(".cp-chart").__vaneChart?.dataCount() > 1000, "the single chart");
      const r = await d.rect(".cp-chart");
      const place = async (popup, label, pts) => {
        await d.click(`.cdt-btn[title="${popup}"]`);
        await d.click({ css: ".cdt-item", has: label });
        for (const [fx, fy] of pts) {
          const x = r.x + r.width * fx, y = r.y + r.height * fy;
          await d.mouse.move(x - 6, y - 4);
          await d.mouse.move(x, y);
          await d.mouse.click(x, y);
          await sleep(600);
        }
      };
      const count = () => d.eval(() => document.querySelector(".cp-chart").__vaneChart.overlays().filter((o) => !o.placing && o.groupId !== "priceAlerts" && o.groupId !== "vaneEvents").length);
      const n0 = await count();
      await place("Lines, fib and shapes", "Trend line", [[0.3, 0.35], [0.55, 0.25]]);
      await place("Lines, fib and shapes", "Fibonacci", [[0.6, 0.3], [0.75, 0.55]]);
      await place("Arrows and shapes", "Rectangle", [[0.2, 0.5], [0.35, 0.7]]);
      // waitFor runs its function in the page: the count there, against the number from before
      await d.waitFor(new Function(`return document.querySelector(".cp-chart").__vaneChart.overlays().filter((o) => !o.placing && o.groupId !== "priceAlerts" && o.groupId !== "vaneEvents").length >= ${n0 + 3};`), "three drawings", 5_000).catch(() => {});
      const names = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.overlays().map((o) => `${o.groupId}:${o.name}`));
      assert((await count()) >= n0 + 3, `three drawings placed (${names})`);
      drawnInTheMorning = await d.eval(userDrawings);
      assertEq(drawnInTheMorning.map((o) => `${o.name}${o.placing ? " (unfinished)" : ""}`), ["segment", "fibRetracement", "rect"], "a trend line, a Fibonacci and a rectangle, each finished");
      await d.screenshot("05-drawings");
    },
  ),
  webkit(
    "a symbol compared through \"+ vs\" and a snapshot saved into the pictures folder",
    async (d) => {
      await d.click(".ctb-cmp-add");
      await d.waitFor('.ctb-cmp-menu input[placeholder="Compare symbol…"]', "the compare search box");
      await d.type('.ctb-cmp-menu input[placeholder="Compare symbol…"]', "NQ");
      await d.waitFor({ css: ".ctb-cmp-menu .symsearch-row.active .symsearch-sym", text: "NQ" }, "a hit for NQ", 15_000);
      await d.press("Enter");
      await d.waitFor({ css: ".ctb-cmp-chip .ctb-cmp-sym", text: "NQ" }, "the NQ chip", 15_000);
      await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.describeIndicators().some((i) => i.name === "compareRS" && i.rows > 1000), "NQ drawn as a percent line from the vendor's history", 60_000);
      await d.screenshot("06-compare");
      await d.click('button[aria-label="Snapshot the chart"]');
      await d.click({ css: ".ctb-snapmenu .menu-item", text: "Download image" });
      await d.waitFor(() => document.querySelector(".ctb-flash")?.textContent === "Saved to Pictures", "the Saved to Pictures flash", 30_000);
      const size = await d.eval(() => {
        const el = document.querySelector(".cp-chart");
        return { width: Math.round(el.clientWidth * devicePixelRatio), height: Math.round(el.clientHeight * devicePixelRatio) };
      });
      const folder = join(d.home, "Pictures", "tickvane");
      const files = readdirSync(folder).filter((f) => /^ES-1m-\d{8}-\d{4}\.png$/.test(f));
      assertEq(files.length, 1, `the snapshot in ${folder} (${readdirSync(folder)})`);
      const png = readFileSync(join(folder, files[0]));
      assertEq(pngSize(png), size, "the image is the chart's size");
      copyFileSync(join(folder, files[0]), join(artifacts, "journey-07-snapshot-file-webkit.png"));
      // Back to the chart alone for the trading steps.
      await d.click('.ctb-cmp-chip button[aria-label="Remove NQ"]');
      await d.waitFor(() => !document.querySelector(".ctb-cmp-chip") && !document.querySelector(".cp-chart").__vaneChart.describeIndicators().some((i) => i.name === "compareRS"), "the compare line removed");
    },
  ),
  webkit(
    "a paper order from the trade panel, its brackets dragged out on the chart and the stop moved",
    async (d) => {
      await d.waitFor(() => document.querySelector(".trade-panel") && document.querySelector(".dom-last"), "the trade panel and the ladder");
      const last = () => lastPrice(d);
      // The side with room on the chart for a stop: long when the market sits in the upper half of the pane.
      const { m, tick } = await market(d);
      const pane = await paneRange(d);
      const long = m - pane.bottom >= pane.top - m;
      const dir = long ? 1 : -1;
      await d.click(long ? ".trade-panel .dom-buy" : ".trade-panel .dom-sell");
      await d.waitFor(long ? ".posline.long" : ".posline.short", "the position line");
      // Both legs beyond the world's walk, so neither fills while the case runs; the stop far enough out that
      // halfway back to the market it is still beyond it.
      const edge = (side) => WORLD_MID + side * WORLD_SWING;
      const tpPrice = edge(dir) + 8 * dir * tick;
      const slPrice = edge(-dir) - 24 * dir * tick;
      await showPrices(d, [tpPrice, slPrice]);
      const tp = await at(d, 0, tpPrice);
      const sl = await at(d, 0, slPrice);
      await d.drag(await centre(d, ".posline .ol-grip.tp"), tp, 8);
      await d.waitFor(".oline.tp:not(.ghost)", "the take-profit leg");
      await d.drag(await centre(d, ".posline .ol-grip.sl"), sl, 8);
      await d.waitFor(".oline.sl:not(.ghost)", "the stop-loss leg");
      const slBefore = await d.eval(() => (window.__slBefore = Number(document.querySelector(".oline.sl")?.dataset.price)));
      // Live trades rescale the price axis, so a press can miss the label that was measured; measure again and retry once.
      for (let attempt = 0; attempt < 2; attempt++) {
        await d.drag(await centre(d, ".oline.sl .ol-label"), await at(d, 0, (slBefore + (await last())) / 2, 0.5), 8);
        const moved = await d.waitFor(() => Number(document.querySelector(".oline.sl")?.dataset.price) !== window.__slBefore, "the stop moved", 8_000).then(() => true, () => false);
        if (moved) break;
      }
      const slAfter = await d.eval(() => Number(document.querySelector(".oline.sl")?.dataset.price));
      const closer = long ? slAfter > slBefore && slAfter < (await last()) : slAfter < slBefore && slAfter > (await last());
      assert(closer, `the ${long ? "long" : "short"}'s stop dragged closer to the market (${slBefore} → ${slAfter}, entered at ${m})`);
      await d.screenshot("08-orders-brackets");
    },
  ),
  webkit(
    "a replay of the chart, traded on the Replay account",
    async (d) => {
      await d.click(".ctb-replay");
      await d.waitFor(".rp-menu", "the replay menu");
      await d.click({ css: ".rp-menu .menu-item", text: "Random bar" });
      await d.waitFor(".replay-bar", "the replay bar");
      for (let i = 0; i < 3; i++) await d.click(".rp-fwd");
      await d.click(".trade-panel .dom-buy");
      const replayed = await d.waitFor(() => {
        const a = window.__vaneTrading.accounts;
        const v = a.isReplayActive() && a.view("replay");
        return v && v.summary.openPositions === 1 ? { name: v.meta.name } : null;
      }, "the position on the Replay account");
      assert(replayed.name, `the Replay account holds the trade (${JSON.stringify(replayed)})`);
      await d.screenshot("09-replay");
      await d.click({ css: ".trade-panel button", text: "Flatten" });
      await d.click(".rp-exit");
      await d.waitFor(() => !document.querySelector(".replay-bar"), "the replay bar gone");
    },
  ),
  webkit(
    "an evaluation account with a $100 daily-loss limit: its gauges move with each trade and losing round trips lock it",
    async (d) => {
      await openAccounts(d);
      await d.fill('.am-form input[name="name"]', "Evaluation");
      await d.fill('.am-form input[name="firm"]', "Prop");
      await d.fill('.am-form input[name="dailyLossLimit"]', "100");
      await d.click({ css: ".am-form .am-check", has: "daily-loss or drawdown" });
      // Its own trades only: fills on the other accounts are not copied onto it.
      await d.click({ css: ".am-form .am-check", has: "Include in copy-trade" });
      await d.click({ css: ".am-actions button", text: "Add account" });
      await d.waitFor(() => [...document.querySelectorAll(".am-row .am-rules")].some((e) => e.textContent.includes("$100 daily")), "the account with its daily limit");
      await d.screenshot("10-accounts-dialog");
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector("dialog.am-modal"), "the dialog closed");
      await d.click(".acct-tag");
      await d.click({ css: ".acct-menu .acct-item", has: "Evaluation" });
      await d.waitFor(() => document.querySelector(".acct-tag")?.textContent === "Prop · Evaluation ▾", "the evaluation account active");
      const fresh = await d.eval(accountBar);
      assert(fresh.chips.includes("$100 daily loss left"), `the daily gauge full (${JSON.stringify(fresh)})`);
      assertEq(fresh.position, "Flat", "flat on the new account");
      // Four contracts: each round trip bought at the ask and sold at the bid gives up two ticks on each.
      for (let i = 0; i < 3; i++) await d.click('.trade-panel button[aria-label="More"]');
      await d.waitFor({ css: ".trade-panel .tp-qty-value", text: "4" }, "a quantity of four");
      const locked = () => Boolean(window.__vaneTrading.accounts.activeView().locked);
      const daily = () => [...document.querySelectorAll(".acct-bar .rule-chip")].map((c) => c.textContent).find((t) => t.includes("daily loss") || t.startsWith("Daily loss"));
      let moved = null;
      for (let trip = 0; trip < 12 && !(await d.eval(locked)); trip++) {
        await d.click(".trade-panel .dom-buy");
        await d.waitFor(() => document.querySelector(".trade-panel .tp-pos-text")?.textContent.startsWith("+4") || window.__vaneTrading.accounts.activeView().locked, "the long position");
        // The gauge follows the open trade's marks as live trades come in.
        if (!moved) {
          moved = await d.waitFor(new Function(`const t = (${daily})(); return t !== "$100 daily loss left" && t;`), "the daily gauge moved", 5_000).catch(() => null);
          if (moved) await d.screenshot("11-rule-gauges");
        }
        if (await d.eval(locked)) break;
        await d.click(".trade-panel .dom-sell");
        await d.waitFor(() => document.querySelector(".trade-panel .tp-pos-text")?.textContent === "Flat", "flat again");
      }
      await d.waitFor(() => document.querySelector(".acct-bar .rule-chip.rule-breach")?.textContent === "🔒 LOCKED", "the lock chip", 10_000);
      const after = await d.eval(accountBar);
      assertEq(after.position, "Flat", "flattened by the lock");
      assert(after.chips.includes("Daily loss breached"), `the daily gauge breached (${JSON.stringify(after.chips)}; on the way: ${moved})`);
      // A locked account takes no new trade.
      await d.click(".trade-panel .dom-buy");
      await sleep(500);
      assertEq(await d.eval(() => document.querySelector(".trade-panel .tp-pos-text")?.textContent), "Flat", "no trade while locked");
      await d.screenshot("12-daily-loss-lock");
    },
  ),
  webkit(
    "a price alert set in the alerts panel",
    async (d) => {
      await openView(d, "alerts");
      const price = await d.eval(() => window.__vaneTrading.alerts.priceFor("ES"));
      assert(price > 0, `ES has a live price (${price})`);
      await d.fill('input[aria-label="New alert price"]', String(Math.round(price + 50)));
      await d.press("Enter");
      await d.waitFor(() => document.querySelectorAll(".al-row").length >= 1, "the alert row");
      await d.screenshot("13-alert");
    },
  ),
  webkit(
    "the news feed, its signal layer and the calendar are filled from the fakes",
    async (d) => {
      await openView(d, "news");
      await d.waitFor(() => [...document.querySelectorAll(".news-panel .nf-item .nf-title")].some((e) => e.textContent.includes("OPEC+")), "the judged headlines", 90_000);
      await d.screenshot("14-news");
      await d.click('.news-panel .mp-tab[data-tab="signals"]');
      await d.waitFor(".signal-layer .sl-alert", "the weather alert in the signal layer", 60_000);
      await d.screenshot("15-signal-layer");
      await d.click('.news-panel .mp-tab[data-tab="all"]');
      await openView(d, "calendar");
      await d.click('.calendar-panel .mp-tab[data-tab="lite"]');
      await d.waitFor(".cal-row", "the release list", 30_000);
      const rows = await d.eval(() => [...document.querySelectorAll(".cal-row")].map((r) => r.textContent));
      assert(rows.some((t) => t.includes("Non-Farm Employment Change")), `the calendar file's releases (${rows})`);
      await d.screenshot("16-calendar");
    },
  ),
  webkit(
    "the desk runs the analysis and answers in the chat",
    async (d) => {
      await d.click('.rail-btn[data-view="desk"]');
      const off = await d.eval(() => Boolean(document.querySelector(".desk-off-card")));
      if (off) await d.click({ css: ".desk-off-card button", text: "Turn on Local AI" });
      await d.waitFor(".desk-model-btn", "the desk bar");
      await d.click({ css: ".desk-panel button", text: "Run analysis" });
      await d.waitFor(".desk-result", "the analysis", 90_000);
      const team = await d.eval(() => [...document.querySelectorAll(".desk-team .desk-card-text")].map((e) => e.textContent));
      assert(team.length === 4 && team.every((t) => t.startsWith("Analyst view #")), `the model's answers (${team})`);
      await d.screenshot("17-desk-analysis");
      const replies = () => d.count(".desk-msg.from-agent:not(.waiting)");
      const n = await replies();
      await d.fill(".desk-input textarea", "What moves ES today?");
      await d.press("Enter");
      for (let i = 0; i < 300 && (await replies()) <= n; i++) await sleep(100);
      const last = await d.eval(() => [...document.querySelectorAll(".desk-msg.from-agent")].at(-1)?.textContent ?? "");
      assert(last.startsWith("Desk: on"), `the desk agent's reply (${last})`);
      await d.screenshot("18-desk-chat");
    },
  ),
  webkit(
    "the War Room draws the aircraft of both aggregators on its map",
    async (d) => {
      await d.click('.rail-btn[data-view="warroom"]');
      await d.waitFor(".warroom-hud", "the heads-up box");
      await d.waitFor(() => {
        const m = window.__vaneWarRoom?.map;
        return Boolean(m && m.loaded() && m.getLayer("planes-airline") && m.queryRenderedFeatures({ layers: ["planes-airline"] }).length > 0);
      }, "the aircraft drawn", 60_000);
      const hud = await d.eval(() => [document.querySelector(".wr-count")?.textContent, document.querySelector(".wr-feed")?.textContent]);
      assert(/^\d+ aircraft$/.test(hud[0]) && hud[1].includes("live"), `the live feed's aircraft (${hud})`);
      await d.screenshot("19-war-room");
    },
  ),
  webkit(
    "the brokerage connected from the broker picker: its positions, a stock order from the ticket, then back to paper",
    async (d) => {
      await d.click('.rail-btn[data-view="watchlist"]');
      await d.waitFor(".cp-chart", "the charts again");
      // Through the compare, the trades, the replay, the Desk and the War Room the drawings stayed where they were.
      assertEq(await d.eval(userDrawings), drawnInTheMorning, "the drawings of the morning");
      await d.click('.tb-btn[title="Switch broker"]');
      await d.waitFor("dialog.bp-modal[open]", "the broker picker");
      await d.click('.bp-card[data-broker="alpaca"]');
      await d.waitFor(".bp-form", "the key form");
      await d.fill('.bp-form input[name="alpaca-key"]', KEYS.alpacaId);
      await d.fill('.bp-form input[name="alpaca-secret"]', KEYS.alpacaSecret);
      if (!(await d.eval(() => document.querySelector(".bp-check input").checked))) await d.click(".bp-check input");
      await d.click({ css: ".bp-form button", text: "Connect" });
      await d.waitFor(".bp-connect-result", "the connect result", 30_000);
      assertEq(await d.text(".bp-connect-result"), "Connected · Paper · equity $100,000 · buying power $200,000", "connected to the paper account");
      await d.screenshot("20-broker-connected");
      await d.click("dialog.bp-modal .bp-close");
      await d.waitFor(() => !document.querySelector("dialog.bp-modal"), "the picker closed");
      await d.click('.rail-btn[data-view="positions"]');
      await d.waitFor('[data-panel="positions"] .pos-table', "the brokerage's positions", 30_000);
      const held = await d.eval(() => [...document.querySelectorAll(".pos-table tbody tr")].map((r) => [...r.children].slice(0, 2).map((c) => c.textContent)));
      assertEq(held, [["AAPL L", "10"]], "the account's position");
      await pickSymbol(d, "AAPL");
      await d.waitFor(".alpaca-badge", "the quote badge", 30_000);
      await d.waitFor(() => document.querySelector(".ot-est")?.textContent.startsWith("Last 150.00"), "the ticket's quote", 30_000);
      await d.fill('.ot input[name="ot-qty"]', "2");
      await d.click(".ot-review");
      await d.waitFor(".ot-confirm", "the order's confirmation");
      // A press can go astray in WebKit on a loaded machine; the button is disabled while an order is placed. A
      // press that lands outside the confirmation closes it without placing anything, so it is opened again
      // (only after the last press had 5 s to bring a result).
      for (let i = 0; i < 4 && !(await d.count(".ot-res")); i++) {
        if (!(await d.count(".ot-confirm"))) {
          await d.click(".ot-review");
          await d.waitFor(".ot-confirm", "the order's confirmation");
        }
        if (await d.count(".ot-place:not(:disabled)")) await d.click(".ot-place");
        await d.waitFor(".ot-res", "the order's result", 5_000).catch(() => {});
      }
      await d.waitFor(() => document.querySelector(".ot-res")?.textContent === "BUY 2 AAPL · accepted · paper", "the market order's result", 30_000);
      await d.waitFor(() => document.querySelector(".pos-table tbody tr td:nth-child(2)")?.textContent === "12", "the position grown by the fill", 30_000);
      const sent = world.alpaca.requests.filter((r) => r.method === "POST" && r.path === "/v2/orders").map((r) => JSON.parse(r.body));
      assertEq(sent.map((o) => [o.symbol, o.side, o.type, Number(o.qty)]), [["AAPL", "buy", "market", 2]], "the order at the broker");
      await d.screenshot("21-brokerage-order");
      await d.click('.tb-btn[title="Switch broker"]');
      await d.click('.bp-card[data-broker="alpaca"]');
      await d.click({ css: ".bp-connected button", text: "Disconnect" });
      await d.waitFor(".bp-form", "the key form again");
      await d.click("dialog.bp-modal .bp-close");
      await d.waitFor(".acct-bar", "the paper account bar back");
      await pickSymbol(d, "ES");
      await d.waitFor(vendorChart, "ES on the vendor's history again", 60_000);
    },
  ),
  webkit(
    "a layout saved",
    async (d) => {
      await d.waitFor('button[title="Saved layouts"]', "the charts");
      await d.click('button[title="Saved layouts"]');
      await d.waitFor(".layouts-pop", "the layouts popup");
      await d.type('input[aria-label="New layout name"]', "Trader's day");
      await d.press("Enter");
      await d.waitFor({ css: ".layouts-load", text: "Trader's day" }, "the saved layout");
      await d.screenshot("22-layout-saved");
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector(".layouts-pop"), "the layouts popup closed").catch(() => d.mouse.click(700, 500));
    },
  ),
  webkit(
    "a pending paper order from the chart's menu, taken back with its line's ✕",
    async (d) => {
      // After the day's typing and dragging: once a right-click has been sent, WebKit's WebDriver types capitals
      // as small letters, and a grip drag sent after it was not taken.
      await d.click(".acct-tag");
      await d.click({ css: ".acct-menu .acct-item", has: "Paper" });
      await d.waitFor(() => document.querySelector(".acct-tag")?.textContent === "Paper ▾", "the paper account active");
      const last = () => lastPrice(d);
      const m = await last();
      const pane = await paneRange(d);
      // A limit on the side with room, further out than the position's stop.
      const below = m - pane.bottom >= pane.top - m;
      const side = below ? "buy" : "sell";
      const limitAt = below ? m - 0.75 * (m - pane.bottom) : m + 0.75 * (pane.top - m);
      const press = await at(d, 0, limitAt, 0.05);
      await d.mouse.click(press.x, press.y, 2);
      await d.waitFor(`.cp-ctx .ctx-item.${side}`, "the chart's order entries");
      const entry = await d.text(`.cp-ctx .ctx-item.${side}`);
      assert(entry.startsWith(below ? "Buy limit 1 @ " : "Sell limit 1 @ "), `a limit away from the market (${entry})`);
      await d.click(`.cp-ctx .ctx-item.${side}`);
      await d.waitFor(`.oline.${side}`, "the pending order's line");
      const price = await d.eval((s) => Number(document.querySelector(`.oline.${s}`).dataset.price), side);
      assert(Math.abs(price - Number(entry.slice(entry.indexOf("@") + 1))) < 1e-9, `the line at the menu's price (${price}, ${entry})`);
      assertEq(await d.eval((s) => document.querySelector(`.oline.${s} .ol-label`)?.textContent, side), `${side.toUpperCase()} LIMIT 1`, "the pending order");
      await d.screenshot("23-chart-order");
      await d.click(`.oline.${side} .ol-x`);
      await d.waitFor(() => !document.querySelector(".oline.buy, .oline.sell"), "the pending order taken back");
    },
  ),
  webkit(
    "the program quits, starts again and finds accounts, alerts, layouts and saved scripts as they were",
    async (d) => {
      // Wait out the store's delayed writes, as a user closing the window a moment later would.
      await sleep(2500);
      before = await d.eval(kept);
      assert(before.accounts.some((a) => a.name === "Evaluation" && a.locked), `the locked account is there (${JSON.stringify(before.accounts)})`);
      await quit(d);
      await d.restart();
      await d.waitFor(stores, "the page's stores", 30_000);
      const after = await d.eval(kept);
      assertEq(after, before, "what the trader left");
      await d.waitFor(vendorChart, "the chart on the vendor's history", 60_000);
      await openIndicators(d);
      const saved = await d.eval(() => [...document.querySelectorAll('.ind-group[aria-label="Saved"] .ind-add')].map((b) => b.textContent));
      assertEq(saved, ["+ EMA ribbon"], "the saved script offered in the dialog");
      await d.screenshot("24-after-restart");
      await d.press("Escape");
    },
  ),
  webkit(
    "the program quits cleanly",
    async (d) => {
      const problems = await d.problems();
      assertEq(problems, [], "no console errors through the day");
      await quit(d);
      const log = readFileSync(d.session.logFile, "utf8");
      const errors = log.split("\n").filter((l) => /\[ERROR\]/.test(l));
      assertEq(errors, [], "no error lines in the log");
    },
  ),
]);

/** Closes the window from its own close control and waits for the program to end. */
async function quit(d) {
  const pid = d.programPid();
  assert(pid, "the program runs");
  await d.eval(() => {
    document.querySelector(".wc-btn.wc-close").click();
    return true;
  }).catch(() => {});
  for (let i = 0; i < 200 && d.programPid(); i++) await sleep(100);
  assert(!d.programPid(), "the program ended after its window closed");
}
