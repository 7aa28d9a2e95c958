// A trader's day in the real program, against a loopback world of every outside service (tests/world/world.mjs):
// the data keys entered in Settings, an eight-chart grid on the vendor's history with live trades moving the
// last bars, indicators and a preset script on the charts, drawings, a paper order from the trade panel with its
// brackets dragged out on the chart and the stop moved, a replay traded on the Replay account, a daily-loss lock,
// an alert, the news feed with its signal layer and the calendar, the desk's analysis and chat, the War Room's
// aircraft, a saved layout; then the program quits, starts again and finds the
// accounts, alerts, layouts and saved scripts as they were, and quits cleanly. A picture at every step.
// The real program only: the preview has no back end to meet.
// Run from web/: node e2e/run.mjs journey
// e2e time limit: 600 s
import { readFileSync } from "node:fs";
import { KEYS, startWorld } from "../../tests/world/world.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const GRID = ["ES", "NQ", "CL", "GC", "MES", "RTY", "ZN", "6E"];
const rec = (n, extra) => ({ id: `ind_${n}`, visible: true, slot: n, source: "", ...extra });
const builtin = (n, native, overlay, params) => rec(n, { name: native, kind: "builtin", builtin: { native, overlay, ...(params ? { params } : {}) } });
const RIBBON = "plot(ema(close, 8), { color: '#26a69a', width: 1.5 });\nplot(ema(close, 21), { color: '#42a5f5', width: 1.5 });\n";
const INDICATORS = [builtin(0, "MA", true, [20]), builtin(1, "RSI", false), rec(2, { name: "EMA ribbon", kind: "script", source: RIBBON })];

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
// The saved-scripts store loads with the indicator views; until they have loaded, its stored list is written as
// the store writes it.
const stores = () => {
  window.__vaneScripts ??= {
    get: () => JSON.parse(localStorage.getItem("tickvane.savedIndicators") ?? "[]"),
    save(name, source) {
      const list = this.get().filter((e) => e.name !== name);
      localStorage.setItem("tickvane.savedIndicators", JSON.stringify([...list, { id: `saved_${name}`, name, source }]));
    },
  };
  return Boolean(window.__vaneTrading);
};

async function openSettings(d) {
  await d.click(".status-btn");
  await d.waitFor("dialog.settings-dialog[open]", "the Settings dialog");
}
async function openView(d, view) {
  const open = await d.eval((v) => document.querySelector(".workspace")?.dataset.view === v && Boolean(document.querySelector(".side-panel")), view);
  if (!open) await d.click(`.rail-btn[data-view="${view}"]`);
  await d.waitFor(`.${view}-panel`, `the ${view} panel`);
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
/** A price `f` of the way from `m` to the top (f > 0) or bottom (f < 0) of cell i's visible pane. */
const away = (d, i, m, f) =>
  d.eval((i, m, f) => {
    const c = document.querySelectorAll(".cp-chart")[i].__vaneChart;
    const a = c.candleArea();
    const top = c.yToPrice(a.top + 1);
    const bottom = c.yToPrice(a.top + a.height - 1);
    return f > 0 ? m + f * (top - m) : m + f * (m - bottom);
  }, i, m, f);
const centre = async (d, css) => {
  const r = await d.rect(css);
  assert(r, `${css} is shown`);
  return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
};

/** What should be the same after a restart. */
const kept = () => {
  const { accounts, alerts } = window.__vaneTrading;
  return {
    accounts: accounts.list().map((a) => ({ name: a.meta.name, balance: Math.round(a.summary.balance), open: a.summary.openPositions, locked: Boolean(a.locked) })),
    alerts: alerts.list().map((a) => [a.symbol, a.price, a.note]),
    scripts: window.__vaneScripts.get().map((s) => s.name),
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

await suite("journey", {
  // The grid the trader left yesterday (one chart shown of eight), with a few indicators on it.
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "1", cells: GRID.map((symbol) => ({ symbol })), focused: 0, groups: GRID.map(() => null) }),
    "tickvane.indicators": JSON.stringify(INDICATORS),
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
      await d.screenshot("01-settings-keys");
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector("dialog.settings-dialog[open]"), "the dialog closed");
    },
  ),
  webkit(
    "an eight-chart grid loads the vendor's history and the live trades move the last bars",
    async (d) => {
      await d.click('button[aria-label="Chart layout"]');
      await d.click('.layout-pop [data-layout="8"]');
      await d.waitFor(allLoaded, "eight charts with the vendor's four weeks of bars", 90_000);
      const symbols = await d.eval(() => [...document.querySelectorAll(".chart-pane")].map((p) => p.dataset.symbol));
      assertEq(symbols, GRID, "the stored cells, in order");
      // The chart shown before the keys were entered loaded synthetic bars; it takes the vendor's once they are in.
      await d.waitFor(() => document.querySelectorAll(".cp-synthetic").length === 0, "no chart left on synthetic bars", 30_000);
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
      await d.screenshot("02-grid-live");
    },
  ),
  webkit(
    "built-in indicators and a preset script are drawn on every chart",
    async (d) => {
      const drawn = () => [...document.querySelectorAll(".cp-chart")].map((e) =>
        e.__vaneChart.describeIndicators().map((i) => `${i.name}:${i.rows}`).join(" "));
      await d.waitFor(() => [...document.querySelectorAll(".cp-chart")].every((e) =>
        e.__vaneChart.describeIndicators().some((i) => i.name === "vaneCustom2" && i.rows > 0)), "the script plotted on every chart", 150_000)
        .catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await d.eval(drawn))}`);
        });
      const legend = await d.eval(() => [...document.querySelector(".chart-pane").querySelectorAll(".cp-legend .leg-row .leg-name")].map((e) => e.textContent));
      assertEq(legend, ["MA 20", "RSI", "EMA ribbon"], "the legend of the first chart");
      await d.screenshot("03-indicators");
    },
  ),
  webkit(
    "drawing with several tools on the focused chart",
    async (d) => {
      // One chart for the hands-on steps: the grid stays stored with its eight cells.
      await d.click('button[aria-label="Chart layout"]');
      await d.click('.layout-pop [data-layout="1"]');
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
      const count = () => d.eval(() => document.querySelector(".cp-chart").__vaneChart.overlays().filter((o) => !o.placing && o.groupId !== "priceAlerts").length);
      const n0 = await count();
      await place("Lines, fib and shapes", "Trend line", [[0.3, 0.35], [0.55, 0.25]]);
      await place("Lines, fib and shapes", "Fibonacci", [[0.6, 0.3], [0.75, 0.55]]);
      await place("Arrows and shapes", "Rectangle", [[0.2, 0.5], [0.35, 0.7]]);
      await d.waitFor(async () => (await count()) >= n0 + 3, "three drawings", 5_000).catch(() => {});
      const names = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.overlays().map((o) => `${o.groupId}:${o.name}`));
      assert((await count()) >= n0 + 3, `three drawings placed (${names})`);
      await d.screenshot("04-drawings");
    },
  ),
  webkit(
    "a paper order from the trade panel, its brackets dragged out on the chart and the stop moved",
    async (d) => {
      await d.waitFor(() => document.querySelector(".trade-panel") && document.querySelector(".dom-last"), "the trade panel and the ladder");
      await d.click(".trade-panel .dom-buy");
      await d.waitFor(".posline.long", "the position line");
      const m = Number(await d.eval(() => document.querySelector(".dom-last .dom-price")?.textContent));
      const tp = await at(d, 0, await away(d, 0, m, 0.8));
      const sl = await at(d, 0, await away(d, 0, m, -0.85));
      await d.drag(await centre(d, ".posline .ol-grip.tp"), tp, 8);
      await d.waitFor(".oline.tp:not(.ghost)", "the take-profit leg");
      await d.drag(await centre(d, ".posline .ol-grip.sl"), sl, 8);
      await d.waitFor(".oline.sl:not(.ghost)", "the stop-loss leg");
      const slBefore = await d.eval(() => (window.__slBefore = Number(document.querySelector(".oline.sl")?.dataset.price)));
      // Live trades rescale the price axis, so a press can miss the label that was measured; measure again and retry once.
      for (let attempt = 0; attempt < 2; attempt++) {
        await d.drag(await centre(d, ".oline.sl .ol-label"), await at(d, 0, await away(d, 0, m, -0.6), 0.5), 8);
        const moved = await d.waitFor(() => Number(document.querySelector(".oline.sl")?.dataset.price) !== window.__slBefore, "the stop moved", 8_000).then(() => true, () => false);
        if (moved) break;
      }
      const slAfter = await d.eval(() => Number(document.querySelector(".oline.sl")?.dataset.price));
      assert(slAfter > slBefore && slAfter < m, `the stop dragged closer to the market (${slBefore} → ${slAfter}, last ${m})`);
      await d.screenshot("05-orders-brackets");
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
      await d.screenshot("06-replay");
      await d.click({ css: ".trade-panel button", text: "Flatten" });
      await d.click(".rp-exit");
      await d.waitFor(() => !document.querySelector(".replay-bar"), "the replay bar gone");
    },
  ),
  webkit(
    "a daily-loss rule locks the account once the loss passes it",
    async (d) => {
      const r = await d.eval(() => {
        const a = window.__vaneTrading.accounts;
        const id = a.add({ name: "Evaluation", firm: "Prop", rules: { startBalance: 50_000, dailyLossLimit: 100, lockOnLoss: true }, copy: false });
        a.setActive(id);
        a.trade("ES", "buy", 1, 5000);
        a.mark("ES", 4990);
        a.flatten("ES", 4990);
        return { id, locked: a.isLocked(id), can: a.canTrade(id), gauges: a.view(id).rules.map((g) => [g.label, g.state]) };
      });
      assert(r.locked && !r.can, `the account is locked once its loss passes the $100 daily limit (${JSON.stringify(r)})`);
      await d.screenshot("07-daily-loss-lock");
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
      await d.screenshot("08-alert");
    },
  ),
  webkit(
    "the news feed, its signal layer and the calendar are filled from the fakes",
    async (d) => {
      await openView(d, "news");
      await d.waitFor(() => [...document.querySelectorAll(".news-panel .nf-item .nf-title")].some((e) => e.textContent.includes("OPEC+")), "the judged headlines", 90_000);
      await d.screenshot("09-news");
      await d.click('.news-panel .mp-tab[data-tab="signals"]');
      await d.waitFor(".signal-layer .sl-alert", "the weather alert in the signal layer", 60_000);
      await d.screenshot("10-signal-layer");
      await d.click('.news-panel .mp-tab[data-tab="all"]');
      await openView(d, "calendar");
      await d.click('.calendar-panel .mp-tab[data-tab="lite"]');
      await d.waitFor(".cal-row", "the release list", 30_000);
      const rows = await d.eval(() => [...document.querySelectorAll(".cal-row")].map((r) => r.textContent));
      assert(rows.some((t) => t.includes("Non-Farm Employment Change")), `the calendar file's releases (${rows})`);
      await d.screenshot("11-calendar");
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
      await d.screenshot("12-desk-analysis");
      const replies = () => d.count(".desk-msg.from-agent:not(.waiting)");
      const n = await replies();
      await d.fill(".desk-input textarea", "What moves ES today?");
      await d.press("Enter");
      for (let i = 0; i < 300 && (await replies()) <= n; i++) await sleep(100);
      const last = await d.eval(() => [...document.querySelectorAll(".desk-msg.from-agent")].at(-1)?.textContent ?? "");
      assert(last.startsWith("Desk: on"), `the desk agent's reply (${last})`);
      await d.screenshot("13-desk-chat");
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
      await d.screenshot("14-war-room");
    },
  ),
  webkit(
    "a layout saved and a script kept",
    async (d) => {
      await d.click('.rail-btn[data-view="watchlist"]');
      await d.waitFor('button[title="Saved layouts"]', "the charts again");
      await d.click('button[title="Saved layouts"]');
      await d.waitFor(".layouts-pop", "the layouts popup");
      await d.type('input[aria-label="New layout name"]', "Trader's day");
      await d.press("Enter");
      await d.waitFor({ css: ".layouts-load", text: "Trader's day" }, "the saved layout");
      await d.screenshot("15-layout-saved");
      await d.mouse.click(700, 500);
      await d.waitFor(stores, "the page's stores");
      await d.eval((src) => window.__vaneScripts.save("EMA ribbon", src), RIBBON);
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
      await d.waitFor(() => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 1000, "the chart on the vendor's history", 60_000);
      await d.screenshot("16-after-restart");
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
