// The floating trade panel over a 2×2 grid, in both engines: its own place keeps clear of every cell's header,
// legend, link chip and time-zone button and of the drawing strip; moved by its handle over a cell, that cell's
// legend and symbol picker still draw and take clicks above it; a click meant to place a drawing's point where
// the panel lies reaches the chart, and a press on the chart dragged onto an order button buys nothing, while a
// plain click on the button still trades. At the panel's own place, a take-profit line at the panel's height
// shows its label where a press reaches it (beside the panel over one chart, over it where a cell of an
// eight-chart grid leaves no room beside it), and a drag on the label reprices the line.
// Run from web/: node e2e/run.mjs tradepanel
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const GRID = ["ES", "NQ", "CL", "GC"];
const builtin = (id, name, slot) => ({ id, name, kind: "builtin", source: "", builtin: { native: name, overlay: true }, visible: true, slot });
const cell = (i) => `.grid-cell[data-cell="${i}"]`;

/** The panel's box against every box it must keep clear of, in the page. */
const clearance = () => {
  const panel = document.querySelector(".trade-panel").getBoundingClientRect();
  const hit = (b) => b.left < panel.right && panel.left < b.right && b.top < panel.bottom && panel.top < b.bottom;
  const keep = [...document.querySelectorAll(".grid-cell .cp-header, .grid-cell .leg-row, .link-chip, .cp-tzbtn, .shared-draw, .grid-cell .replay-bar")];
  return keep.filter((e) => hit(e.getBoundingClientRect())).map((e) => `${e.className} in ${e.closest(".grid-cell")?.dataset.cell ?? "the strip"}`);
};

/** Elements of `css` whose middle shows something else (the panel, another cell). */
const covered = (css) =>
  [...document.querySelectorAll(css)].filter((e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !hit || !(e.contains(hit) || hit.contains(e));
  }).map((e) => `${e.className} "${e.textContent.trim().slice(0, 24)}"`);

const orders = (d) =>
  d.eval(() => {
    const t = window.__vaneTrading.accounts;
    return { pending: t.allPending().length, held: t.heldSymbols() };
  });
const userDrawings = (d, i) =>
  d.eval((css) => document.querySelector(css).__vaneChart.overlays().filter((o) => o.groupId !== "priceAlerts" && o.groupId !== "vaneEvents"), `${cell(i)} .cp-chart`);

/**
 * The first cell whose label blocks (against the right edge of its candle pane) the panel would cover, with a
 * price at the panel's height there, as far from the market as the panel's height allows, and the market.
 */
const underPanel = () => {
  const p = document.querySelector(".trade-panel").getBoundingClientRect();
  for (const c of document.querySelectorAll(".grid-cell")) {
    const el = c.querySelector(".cp-chart");
    const chart = el?.__vaneChart;
    const a = chart?.candleArea();
    const bar = chart?.lastBar();
    if (!a || !bar) continue;
    const r = el.getBoundingClientRect();
    const right = r.left + a.left + a.width;
    const top = Math.max(p.top, r.top + a.top) + 10;
    const bottom = Math.min(p.bottom, r.top + a.top + a.height) - 10;
    if (!(p.left < right && right - 40 < p.right) || top > bottom) continue;
    const marketY = r.top + chart.priceToY([bar.close])[0];
    const y = Math.abs(top - marketY) > Math.abs(bottom - marketY) ? top : bottom;
    return { cell: c.dataset.cell, symbol: c.querySelector(".chart-pane").dataset.symbol, price: chart.yToPrice(y - r.top), market: bar.close };
  }
  return null;
};

/**
 * What is wrong with the lines' label blocks in the page: a part of one (its label, tag, grip or ✕) that a press
 * at its middle does not reach, one that overlaps the panel (unless `over`, where no room beside the panel is
 * expected), or one moved although its own place is clear of the panel.
 */
const hiddenOrMoved = (over) => {
  const p = document.querySelector(".trade-panel").getBoundingClientRect();
  const hit = (l, r, t, b) => l < p.right && p.left < r && t < p.bottom && p.top < b;
  return [...document.querySelectorAll(".cp-trading .ol-block")].flatMap((b) => {
    const r = b.getBoundingClientRect();
    // against the pane's right edge, or from its left edge when wider than the pane
    const pane = b.closest(".cp-trading").getBoundingClientRect();
    const own = Math.max(pane.right, pane.left + r.width);
    const name = `${b.closest("[data-key]").dataset.key} in ${b.closest(".grid-cell").dataset.cell}`;
    const wrong = [...b.children].filter((e) => {
      const c = e.getBoundingClientRect();
      return !e.contains(document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2));
    }).map((e) => `${name}: ${e.className} covered`);
    if (!over && hit(r.left, r.right, r.top, r.bottom)) wrong.push(`${name} on the panel`);
    if (Math.abs(r.right - own) > 0.5 && !hit(own - r.width, own, r.top, r.bottom)) wrong.push(`${name} moved`);
    return wrong;
  });
};

// The catalogue's price steps of the symbols the grids below show.
const TICK = { ES: 0.25, NQ: 0.25, CL: 0.01, GC: 0.1, YM: 1, RTY: 0.1, ZN: 0.015625, "6E": 0.00005 };

/** Lines over the panel whose rule, beside their label, takes a press that lands on the panel. */
const rulesOverPanel = () => {
  const panel = document.querySelector(".trade-panel");
  const p = panel.getBoundingClientRect();
  return [...document.querySelectorAll(".cp-trading [data-key]")].flatMap((n) => {
    const r = n.getBoundingClientRect();
    const b = n.querySelector(".ol-block").getBoundingClientRect();
    const y = r.top + r.height / 2;
    if (y <= p.top || y >= p.bottom) return [];
    const xs = [Math.max(p.left, r.left) + 3, Math.min(p.right, r.right) - 3].filter((x) => x < b.left || x > b.right);
    return xs.filter((x) => x > r.left && x < r.right && !panel.contains(document.elementFromPoint(x, y)))
      .map((x) => `${n.dataset.key} takes a press on the panel at ${Math.round(x)}`);
  });
};

/** Polls `fn(...args)` in the page until `accept` takes its answer; the last answer is in the error. */
async function until(d, what, fn, args = [], ms = 15_000, accept = Boolean) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await d.eval(fn, ...args).catch((e) => e);
    if (!(v instanceof Error) && accept(v)) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (${v instanceof Error ? v.message : JSON.stringify(v)})`);
    await sleep(100);
  }
}

/** Page coordinates of `price` on cell `i`'s candle pane. */
const yOf = (d, i, price) =>
  d.eval((css, price) => {
    const el = document.querySelector(css);
    return el.getBoundingClientRect().top + el.__vaneChart.priceToY([price])[0];
  }, `${cell(i)} .cp-chart`, price);

/**
 * On a fresh page with `layout` and the panel at its own place: a take-profit at the panel's height in the
 * cell under it shows clear of the panel, and a drag on its label reprices it.
 */
async function labelBesidePanel(d, layout, symbols, over) {
  await d.eval((grid) => {
    localStorage.setItem("tickvane.grid:v1", grid);
    localStorage.removeItem("tickvane.tradepanel");
  }, JSON.stringify({ layout, cells: symbols.map((symbol) => ({ symbol })), focused: 0, groups: symbols.map(() => null) }));
  await d.reload();
  await until(d, `the panel and ${symbols.length} charts`, (n) => Boolean(document.querySelector(".trade-panel"))
    && document.querySelectorAll(".cp-chart").length === n && [...document.querySelectorAll(".cp-chart")].every((e) => e.__vaneChart?.lastBar()),
  [symbols.length], 60_000);
  assertEq(await d.eval(() => JSON.parse(localStorage.getItem("tickvane.tradepanel"))?.x ?? -1), -1, "the panel at its own place");
  const at = await d.waitFor(underPanel, "a cell whose labels the panel would cover", 15_000);
  const tick = TICK[at.symbol];
  at.price = Math.round(at.price / tick) * tick;
  const side = at.price > at.market ? "buy" : "sell";
  await d.eval((a, side) => {
    const t = window.__vaneTrading.accounts;
    t.trade(a.symbol, side, 1, a.market);
    t.setTarget(a.symbol, a.price);
  }, at, side);
  const tp = `${cell(at.cell)} .oline.tp:not(.ghost)`;
  await d.waitFor(tp, "the take-profit line");
  assert(Math.abs(await yOf(d, at.cell, at.price) - (await d.rect(tp)).y - 5.5) < 1.5, "the take-profit line at the panel's height");
  await d.waitFor(() => document.querySelector(".oline.tp .ol-block")?.getBoundingClientRect().width > 0, "its label");
  await until(d, "every label clear of the panel", hiddenOrMoved, [over], 5_000, (v) => v.length === 0);
  assertEq(await d.eval(rulesOverPanel), [], "the panel keeps its presses beside the labels");
  await d.screenshot(`label-beside-panel-${layout}`);
  // a drag on the label reprices the take-profit: away from the market by two or more steps where the pane has
  // room for that, else half way to the market; either way it stays on the pane and on its side of the market
  const from = await d.rect(`${tp} .ol-label`);
  const start = { x: from.x + from.width / 2, y: from.y + from.height / 2 };
  const { y, want } = await d.eval((css, y0, p, market, tick, dir) => {
    const el = document.querySelector(css);
    const c = el.__vaneChart;
    const top = el.getBoundingClientRect().top;
    const a = c.candleArea();
    const [y1, y2, ym] = c.priceToY([p, p + tick, market]);
    const step = Math.abs(y1 - y2);
    const room = dir > 0 ? top + a.top + a.height - 4 - step - y0 : y0 - (top + a.top + 4 + step);
    const y = room >= Math.max(12, 1.5 * step) ? y0 + dir * Math.min(room, Math.max(30, 2.5 * step)) : (y0 + top + ym) / 2;
    return { y, want: c.yToPrice(y - top) };
  }, `${cell(at.cell)} .cp-chart`, start.y, at.price, at.market, tick, side === "buy" ? -1 : 1);
  await d.drag(start, { x: start.x, y }, 6);
  const moved = await until(d, "the take-profit repriced", (sym, was) => {
    const p = window.__vaneTrading.accounts.pendingFor(sym).find((o) => o.oco && o.kind === "limit")?.price;
    return p !== was && p;
  }, [at.symbol, at.price], 5_000);
  assert(Math.abs(moved - want) <= tick / 2 + 1e-9, `the take-profit moved from ${at.price} to ${moved}, the step nearest ${want}`);
  await until(d, "the line at its new price", (css, p) => Number(document.querySelector(css)?.dataset.price) === p, [tp, moved], 5_000);
  // the panel dragged off the take-profit's height, towards the middle: the label goes back to its place
  const grip = await d.rect(".tp-grip");
  const panel = await d.rect(".trade-panel");
  const block = await d.rect(`${tp} .ol-block`);
  const row = await d.rect(".grid-row");
  const mid = block.y + block.height / 2;
  const off = (mid < row.y + row.height / 2 ? mid + 40 : mid - 40 - panel.height) - panel.y;
  await d.drag({ x: grip.x + grip.width / 2, y: grip.y + grip.height / 2 }, { x: grip.x + grip.width / 2, y: grip.y + grip.height / 2 + off }, 6);
  await until(d, "the take-profit's label back at its place", (css) => {
    const b = document.querySelector(`${css} .ol-block`).getBoundingClientRect();
    const pane = document.querySelector(css).closest(".cp-trading").getBoundingClientRect();
    return Math.abs(b.right - Math.max(pane.right, pane.left + b.width)) < 0.5;
  }, [tp], 5_000);
  await until(d, "every label reachable", hiddenOrMoved, [over], 5_000, (v) => v.length === 0);
  await d.eval((a) => window.__vaneTrading.broker.flatten(a.symbol, a.market), at);
  await d.waitFor(() => !document.querySelector(".cp-trading > div"), "flat, no lines");
}

await suite("tradepanel", {
  viewport: { width: 1440, height: 900 },
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "4", cells: GRID.map((symbol) => ({ symbol })), focused: 1, groups: GRID.map(() => null) }),
    "tickvane.indicators": JSON.stringify([builtin("ind_1", "MA", 0), builtin("ind_2", "EMA", 1), builtin("ind_3", "BOLL", 2)]),
  },
}, [
  [
    "the panel's own place keeps clear of the cells' headers, legends and the drawing strip",
    async (d) => {
      await d.waitFor(() => document.querySelector(".trade-panel") && document.querySelectorAll(".grid-cell .leg-row").length === 12, "the panel and four legends", 60_000);
      await d.waitFor(() => [...document.querySelectorAll(".cp-chart")].every((e) => e.__vaneChart?.dataCount() > 100), "four charts", 60_000);
      await sleep(300); // the panel settles after the legends
      const over = await d.eval(clearance);
      assertEq(over, [], "nothing of the cells under the panel");
      await d.screenshot("grid-default");
      // a replay bar opened where the panel sits sends the panel elsewhere
      const under = await d.eval(() => {
        const p = document.querySelector(".trade-panel").getBoundingClientRect();
        return [...document.querySelectorAll(".grid-cell")].find((c) => {
          const r = c.getBoundingClientRect();
          return p.left >= r.left && p.left < r.right && p.top >= r.top && p.top < r.bottom;
        })?.dataset.cell;
      });
      assert(under !== undefined, "the panel lies in a cell");
      await d.click(`${cell(under)} .cp-meta`); // focuses the cell: the shared toolbar acts on it
      await d.click({ css: ".ctb-btn", has: "Replay" });
      await d.click({ css: ".rp-menu .menu-item", text: "Random bar" });
      await d.waitFor(`${cell(under)} .replay-bar`, "the replay bar");
      // a replaying chart reports no live price for the book: focus a live one again
      await d.click(`${cell(under === "1" ? 0 : 1)} .cp-meta`);
      await d.waitFor(".trade-panel", "the panel for the live chart");
      await d.waitFor(() => {
        const p = document.querySelector(".trade-panel").getBoundingClientRect();
        const b = document.querySelector(".replay-bar").getBoundingClientRect();
        return !(b.left < p.right && p.left < b.right && b.top < p.bottom && p.top < b.bottom);
      }, "the panel off the replay bar");
      assertEq(await d.eval(clearance), [], "nothing of the cells under the panel with the replay bar open");
      await d.click(`${cell(under)} .cp-meta`);
      await d.click({ css: ".ctb-btn", has: "Replay" });
      await d.waitFor(() => !document.querySelector(".replay-bar"), "replay ended");
      await d.click(`${cell(1)} .cp-meta`);
      // the panel comes back with the focused chart's next book
      await d.waitFor(() => document.querySelector(".trade-panel")?.dataset.symbol === "NQ", "the panel for the top right cell", 30_000);
    },
  ],
  [
    "moved over a cell, the cell's legend and symbol picker draw above the panel",
    async (d) => {
      // drag the panel by its handle onto the top right cell's header and legend
      const grip = await d.rect(".tp-grip");
      const target = await d.rect(`${cell(1)} .cp-legend`);
      await d.drag({ x: grip.x + grip.width / 2, y: grip.y + grip.height / 2 }, { x: target.x + 20, y: target.y + 4 }, 8);
      const stored = await d.eval(() => JSON.parse(localStorage.getItem("tickvane.tradepanel")));
      assert(stored.x !== -1, `the dragged place is stored (${JSON.stringify(stored)})`);
      assertEq(await d.eval(covered, `${cell(1)} .cp-header button, ${cell(1)} .leg-row button`), [], "the legend and header take clicks over the panel");
      await d.click(`${cell(1)} button.cp-name`);
      await d.waitFor(`${cell(1)} .cp-picker`, "the symbol picker");
      await d.type(`${cell(1)} .cp-picker input`, "E");
      await d.waitFor(`${cell(1)} .cp-picker .symsearch-row`, "the picker's hits");
      await d.screenshot("picker-over-panel");
      assertEq(await d.eval(covered, `${cell(1)} .cp-picker .symsearch-row`), [], "every hit row above the panel");
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector(".cp-picker"), "the picker closed");
    },
  ],
  [
    "a drawing's point placed where the panel lies, and a press dragged from the chart onto Buy, trade nothing",
    async (d) => {
      await d.click(`${cell(1)} .cp-meta`);
      const before = await orders(d);
      assertEq(before.pending, 0, "no orders at first");
      const chart = await d.rect(`${cell(1)} .cp-chart`);
      const buy = await d.rect(".trade-panel .dom-buy");
      const onBuy = { x: buy.x + buy.width / 2, y: buy.y + buy.height / 2 };
      // a trend line: its first point on the chart, its second where the Buy button lies
      const n0 = (await userDrawings(d, 1)).length;
      await d.click('.shared-draw .cdt-btn[title="Lines, fib and shapes"]');
      await d.click({ css: ".cdt-item", has: "Trend line" });
      const first = { x: chart.x + chart.width * 0.3, y: chart.y + chart.height * 0.75 };
      await d.mouse.move(first.x, first.y);
      await d.mouse.click(first.x, first.y);
      await sleep(600);
      await d.mouse.move(onBuy.x - 5, onBuy.y);
      await d.mouse.move(onBuy.x, onBuy.y);
      await d.mouse.click(onBuy.x, onBuy.y);
      await sleep(500);
      assertEq(await orders(d), before, "the drawing's click bought nothing");
      const lines = await userDrawings(d, 1);
      assertEq([lines.length - n0, lines.at(-1)?.placing, lines.at(-1)?.points.length], [1, false, 2], "the trend line finished with both points");
      // a press on the chart dragged onto Buy and released there
      await d.drag({ x: chart.x + chart.width * 0.3, y: onBuy.y + 60 }, onBuy, 8);
      await sleep(500);
      assertEq(await orders(d), before, "the drag bought nothing");
      await d.screenshot("drawing-under-panel");
      // a plain click on Buy still buys
      await d.click(".trade-panel .dom-buy");
      await d.waitFor(() => document.querySelector(".tp-pos-text")?.textContent.startsWith("+1"), "a click on Buy buys");
      await d.click({ css: ".trade-panel button", text: "Flatten" });
      await d.waitFor(() => document.querySelector(".tp-pos-text")?.textContent === "Flat", "flat again");
    },
  ],
  [
    "over one chart, a take-profit at the panel's height shows its label beside the panel and drags",
    (d) => labelBesidePanel(d, "1", ["ES"], false),
  ],
  [
    // the panel is wider than a cell's pane here: the label has no room beside it and is drawn over it
    "over an eight-chart grid, a take-profit at the panel's height shows its label over the panel and drags",
    (d) => labelBesidePanel(d, "8", ["ES", "NQ", "CL", "GC", "YM", "RTY", "ZN", "6E"], true),
  ],
]);
