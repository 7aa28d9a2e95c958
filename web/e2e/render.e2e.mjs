// The page renders alike in both engines: every stylesheet applies, the default chart and a four-cell grid draw
// candles, and the key elements have boxes that agree between Chromium (preview) and WebKitGTK (the real
// program) within a few pixels. A page shown unstyled in either engine fails here. Screenshots are kept.
import { assert, suite } from "./lib/driver.mjs";

const KEY = {
  "top bar": ".top-bar",
  "icon rail": ".rail",
  "side panel": ".side-panel",
  "first grid cell": '.grid-cell[data-cell="0"]',
  "first chart": '.grid-cell[data-cell="0"] .cp-chart',
  "chart toolbar": ".chart-toolbar",
};
const boxes = {};
const TOLERANCE = 4;

const styled = () => {
  const sheets = [...document.styleSheets];
  let rules = 0;
  for (const s of sheets) rules += s.cssRules.length;
  return { sheets: sheets.length, empty: sheets.filter((s) => s.cssRules.length === 0).map((s) => s.href), rules };
};

const keyBoxes = (key) => {
  const out = {};
  for (const [name, css] of Object.entries(key)) {
    const e = document.querySelector(css);
    const r = e?.getBoundingClientRect();
    out[name] = r ? { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height), shown: getComputedStyle(e).visibility !== "hidden" && r.width > 0 && r.height > 0 } : null;
  }
  return out;
};

// Share of the candle pane's canvas pixels that differ from its most common colour (the background).
const inked = () =>
  [...document.querySelectorAll(".cp-chart")].map((c) => {
    const canvases = [...c.querySelectorAll("canvas")];
    const main = canvases.sort((a, b) => b.width * b.height - a.width * a.height)[0];
    if (!main) return { h: 0, ink: 0, bars: 0 };
    const g = main.getContext("2d");
    const { data } = g.getImageData(0, 0, main.width, main.height);
    const counts = new Map();
    for (let i = 0; i < data.length; i += 16) {
      const k = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
      counts.set(k, (counts.get(k) ?? 0) + 1);
    }
    const top = Math.max(...counts.values());
    const total = data.length / 16;
    return { h: c.getBoundingClientRect().height, ink: (total - top) / total, colours: counts.size, bars: c.__vaneChart?.dataCount() ?? 0 };
  });

/** The panes' canvases once `ok` holds for them (a loaded machine paints late), or as they are after 20 s. */
async function drawn(d, ok) {
  const end = Date.now() + 20_000;
  for (;;) {
    const cells = await d.eval(inked);
    if (ok(cells) || Date.now() > end) return cells;
    await new Promise((r) => setTimeout(r, 200));
  }
}

const chartsLoaded = () => [...document.querySelectorAll(".cp-chart")].every((c) => c.__vaneChart && c.__vaneChart.dataCount() > 0);

await suite("render", {}, [
  [
    "every stylesheet applies its rules",
    async (d) => {
      const s = await d.eval(styled);
      assert(s.sheets > 0 && s.empty.length === 0 && s.rules > 50, `stylesheets ${JSON.stringify(s)}`);
      const bg = await d.eval(() => getComputedStyle(document.body).backgroundColor);
      assert(bg !== "rgba(0, 0, 0, 0)" && bg !== "rgb(255, 255, 255)", `the dark theme's background applies (${bg})`);
    },
  ],
  [
    "the default chart fills its cell and draws candles",
    async (d) => {
      await d.waitFor(chartsLoaded, "the chart's history", 30_000);
      const [c] = await drawn(d, ([c]) => c && c.h > 300 && c.bars > 100 && c.ink > 0.01 && c.colours > 4);
      assert(c.h > 300 && c.bars > 100, `chart ${JSON.stringify(c)}`);
      assert(c.ink > 0.01 && c.colours > 4, `the canvas holds more than its background ${JSON.stringify(c)}`);
      const b = await d.eval(keyBoxes, KEY);
      for (const [name, box] of Object.entries(b)) assert(box?.shown, `${name} is shown (${JSON.stringify(box)})`);
      boxes[d.engine] = b;
      await d.screenshot("default");
    },
  ],
  [
    "the key elements' boxes agree between the engines",
    async () => {
      if (!boxes.chromium || !boxes.webkit) return;
      const off = [];
      for (const name of Object.keys(KEY)) {
        const a = boxes.chromium[name];
        const b = boxes.webkit[name];
        for (const k of ["x", "y", "w", "h"]) if (Math.abs(a[k] - b[k]) > TOLERANCE) off.push(`${name}.${k}: ${a[k]} vs ${b[k]}`);
      }
      assert(off.length === 0, `boxes differ: ${off.join("; ")}`);
    },
    { engines: ["webkit"] },
  ],
  [
    "a four-cell grid draws four charts",
    async (d) => {
      await d.click('button[aria-label="Chart layout"]');
      await d.click('.layout-pop [data-layout="4"]');
      await d.waitFor(() => document.querySelectorAll(".chart-pane").length === 4, "four panes");
      await d.waitFor(chartsLoaded, "four charts loaded", 30_000);
      const cells = await drawn(d, (cells) => cells.length === 4 && cells.every((c) => c.h > 150 && c.ink > 0.01));
      assert(cells.length === 4 && cells.every((c) => c.h > 150 && c.ink > 0.01), `four drawn charts ${JSON.stringify(cells)}`);
      await d.screenshot("four");
      const problems = await d.problems();
      assert(problems.length === 0, `no console error or policy violation: ${problems.join("; ")}`);
    },
  ],
]);
