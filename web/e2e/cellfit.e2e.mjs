// A chart pane in the smallest cell of an eight-chart grid, in both engines, with four indicators, the replay bar
// and the script editor dock open: every control of the cell lies inside the cell, none reaches into a
// neighbouring cell, none is covered by anything else (a neighbour, the floating trade panel), the legend keeps
// clear of the header, and the chart keeps room for its candles.
// Run from web/: node e2e/run.mjs cellfit
import { assert, suite } from "./lib/driver.mjs";

const GRID = ["ES", "NQ", "CL", "GC", "MES", "RTY", "ZN", "6E"];
const CELL = 5; // second row, second column: neighbours on three sides
const builtin = (id, name, slot) => ({ id, name, kind: "builtin", source: "", builtin: { native: name, overlay: true }, visible: true, slot });

/**
 * The boxes of the cell's controls, measured in the page: those outside the cell, those reaching into another
 * cell, those whose middle shows something else, and the legend against the header.
 */
const measure = (index) => {
  const cells = [...document.querySelectorAll(".grid-cell")];
  const cell = cells.find((c) => c.dataset.cell === String(index));
  const box = (e) => e.getBoundingClientRect();
  const c = box(cell);
  const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const name = (e) => `${e.tagName.toLowerCase()}.${[...e.classList].join(".")}${e.getAttribute("aria-label") ? `[${e.getAttribute("aria-label")}]` : ""}${e.textContent.trim() ? ` "${e.textContent.trim().slice(0, 20)}"` : ""}`;
  const controls = [...cell.querySelectorAll('button, input, select, textarea, [role="button"], .replay-bar, .ind-dock, .evt-pop, .cp-legend .leg-row, .cp-header')]
    .filter((e) => e.getClientRects().length > 0 && box(e).width > 0 && box(e).height > 0 && getComputedStyle(e).visibility !== "hidden");
  const outside = [];
  const intoNeighbour = [];
  const covered = [];
  for (const e of controls) {
    const r = box(e);
    if (r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) {
      outside.push(`${name(e)} ${[r.left, r.top, r.right, r.bottom].map(Math.round)} cell ${[c.left, c.top, c.right, c.bottom].map(Math.round)}`);
    }
    for (const n of cells) if (n !== cell && overlaps(r, box(n))) intoNeighbour.push(`${name(e)} into cell ${n.dataset.cell}`);
    // the control's middle, clipped to the cell, must show the control itself
    const x = Math.min(Math.max((r.left + r.right) / 2, c.left + 1), c.right - 1);
    const y = Math.min(Math.max((r.top + r.bottom) / 2, c.top + 1), c.bottom - 1);
    const hit = document.elementFromPoint(x, y);
    if (!hit || !(e.contains(hit) || hit.contains(e))) covered.push(`${name(e)} under ${hit ? name(hit) : "nothing"}`);
  }
  const header = cell.querySelector(".cp-header");
  const legend = [...cell.querySelectorAll(".cp-legend .leg-row")];
  const stage = box(cell.querySelector(".cp-stage"));
  const chartEl = cell.querySelector(".cp-chart");
  const chart = chartEl.__vaneChart;
  const area = chart?.candleArea();
  // the highest candle on screen against the legend's foot, both from the chart's top
  const highs = chart ? chart.visibleBars().map((b) => b.high) : [];
  const highestY = highs.length ? chart.priceToY([Math.max(...highs)])[0] : null;
  const legendFoot = legend.length ? Math.max(...legend.map((r) => box(r).bottom)) - box(chartEl).top : 0;
  return {
    count: controls.length,
    cell: { width: Math.round(c.width), height: Math.round(c.height) },
    outside, intoNeighbour, covered,
    legendOnHeader: legend.filter((r) => overlaps(box(r), box(header))).map(name),
    candleHeight: area ? Math.round(area.height) : 0,
    stageHeight: Math.round(stage.height),
    legendRows: legend.length,
    highestY: highestY === null ? null : Math.round(highestY),
    legendFoot: Math.round(legendFoot),
  };
};

function check(m, what) {
  assert(m.count > 10, `${what}: the cell's controls found (${m.count})`);
  assert(m.outside.length === 0, `${what}: controls outside the ${m.cell.width}×${m.cell.height} cell: ${m.outside.join("; ")}`);
  assert(m.intoNeighbour.length === 0, `${what}: controls over a neighbouring cell: ${m.intoNeighbour.join("; ")}`);
  assert(m.covered.length === 0, `${what}: controls covered: ${m.covered.join("; ")}`);
  assert(m.legendOnHeader.length === 0, `${what}: legend rows over the header: ${m.legendOnHeader.join("; ")}`);
}

await suite("cellfit", {
  viewport: { width: 1440, height: 900 },
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "8", cells: GRID.map((symbol) => ({ symbol })), focused: CELL, groups: GRID.map(() => null) }),
    "tickvane.indicators": JSON.stringify([builtin("ind_1", "MA", 0), builtin("ind_2", "EMA", 1), builtin("ind_3", "BOLL", 2)]),
  },
}, [
  [
    "four indicators, the replay bar and the editor dock stay inside the smallest cell",
    async (d) => {
      const pane = `.grid-cell[data-cell="${CELL}"]`;
      await d.waitFor(new Function(`const e = document.querySelector('${pane} .cp-chart'); return e && e.__vaneChart && e.__vaneChart.dataCount() > 100 && document.querySelectorAll('${pane} .leg-row').length === 3;`), "the cell's chart and legend", 60_000);
      const three = await d.eval(measure, CELL);
      check(three, "three indicators");
      assert(three.highestY !== null && three.highestY >= three.legendFoot, `the candles (top at ${three.highestY} px) below the legend (to ${three.legendFoot} px)`);
      await d.click({ css: ".ctb-btn", text: "Indicators" });
      await d.waitFor("dialog.ind-modal", "the Indicators dialog");
      await d.click({ css: ".ind-add", text: "+ Blank" });
      await d.waitFor(`${pane} .ind-dock`, "the editor dock");
      await d.waitFor(new Function(`return document.querySelectorAll('${pane} .leg-row').length === 4;`), "four legend rows");
      await d.click({ css: ".ctb-btn", has: "Replay" });
      await d.click({ css: ".rp-menu .menu-item", text: "Random bar" });
      await d.waitFor(`${pane} .replay-bar`, "the replay bar");
      await d.screenshot("eight-grid");
      const m = await d.eval(measure, CELL);
      check(m, "four indicators, replay and dock");
      // the chart keeps room for its candles beside the open dock
      assert(m.candleHeight >= m.stageHeight * 0.35, `candles ${m.candleHeight} px high of a ${m.stageHeight} px stage`);
      // the replay bar still steps
      const before = await d.text(`${pane} .rp-pos`);
      await d.click(`${pane} .rp-fwd`);
      await d.waitFor(new Function(`return document.querySelector('${pane} .rp-pos')?.textContent !== ${JSON.stringify(before)};`), "a step forward");
      await d.click(`${pane} .rp-back`);
      await d.waitFor(new Function(`return document.querySelector('${pane} .rp-pos')?.textContent === ${JSON.stringify(before)};`), "a step back");
      await d.click(`${pane} .ind-dock-close`);
      await d.waitFor(() => !document.querySelector(".ind-dock"), "the dock closed");
      await d.click(`${pane} .rp-exit`);
      await d.waitFor(() => !document.querySelector(".replay-bar"), "replay ended");
    },
  ],
  [
    "every cell's controls stay inside it, and a news pop-up stays inside its cell",
    async (d) => {
      for (const i of GRID.keys()) check(await d.eval(measure, i), `cell ${i}`);
      const pane = `.grid-cell[data-cell="${CELL}"]`;
      const dot = () =>
        d.eval((css) => {
          const el = document.querySelector(css);
          const c = el.__vaneChart;
          const a = c.candleArea();
          const r = el.getBoundingClientRect();
          const xs = c.overlays().filter((o) => o.name === "vaneEvent").map((o) => c.toPixel(o.points[0].timestamp, 0)?.x)
            .filter((x) => x !== undefined && x > a.left + 12 && x < a.left + a.width - 12);
          return xs.length ? { x: r.left + xs[0], y: r.top + a.top + a.height - 14 } : null;
        }, `${pane} .cp-chart`);
      await d.waitFor(new Function(`return document.querySelector('${pane} .cp-chart').__vaneChart.countOverlays({ groupId: "vaneEvents" }) > 0;`), "news dots drawn", 30_000);
      // the narrow chart shows a quarter hour: pan back until a dot comes into view
      const r = await d.rect(`${pane} .cp-chart`);
      for (let i = 0; i < 12 && !(await dot()); i++) {
        await d.drag({ x: r.x + r.width * 0.2, y: r.y + r.height * 0.5 }, { x: r.x + r.width * 0.6, y: r.y + r.height * 0.5 }, 6);
      }
      const seen = await d.eval((css) => {
        const c = document.querySelector(css).__vaneChart;
        return c.overlays().filter((o) => o.name === "vaneEvent").map((o) => Math.round(c.toPixel(o.points[0].timestamp, 0)?.x ?? NaN));
      }, `${pane} .cp-chart`);
      assert(await dot(), `a news dot in view (${seen})`);
      const at = await dot();
      await d.mouse.click(at.x, at.y);
      await d.waitFor(`${pane} .evt-pop`, "the pop-up");
      await d.screenshot("news-pop");
      check(await d.eval(measure, CELL), "the news pop-up open");
      await d.click(`${pane} .evt-pop-x`);
      await d.waitFor(() => !document.querySelector(".evt-pop"), "the pop-up closed");
    },
  ],
]);
