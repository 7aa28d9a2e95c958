// Drawing tools as a user works them, in both engines: every tool of the drawing strip placed with the mouse on a
// live chart, each checked as an overlay with the points clicked; a position box's hover flag and a dragged
// target handle; a locked drawing that does not move until unlocked; "Clear all drawings"; drawings kept in the
// order drawn when the news dots are made again; drawings placed in the page's first half second and in quick
// clicks; the Desk and the War Room shown over the chart and left again, which keeps its drawings, replay and
// indicators, loads no history again and paints nothing while covered.
// Run from web/: node e2e/run.mjs drawings
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The chart library takes a second click within half a second for the end of a double click and drops it.
const CLICK_GAP = 600;

const TOOLS = [
  ["Lines, fib and shapes", "Trend line", "segment", 2],
  ["Lines, fib and shapes", "Ray", "rayLine", 2],
  ["Lines, fib and shapes", "Extended line", "straightLine", 2],
  ["Lines, fib and shapes", "Horizontal line", "horizontalStraightLine", 1],
  ["Lines, fib and shapes", "Horizontal ray", "horizontalRayLine", 2],
  ["Lines, fib and shapes", "Vertical line", "verticalStraightLine", 1],
  ["Lines, fib and shapes", "Price line", "priceLine", 1],
  ["Lines, fib and shapes", "Parallel channel", "priceChannelLine", 3],
  ["Lines, fib and shapes", "Pitchfork", "pitchfork", 3],
  ["Lines, fib and shapes", "Fibonacci", "fibRetracement", 2],
  ["Lines, fib and shapes", "Fib extension", "fibExtension", 3],
  ["Arrows and shapes", "Arrow", "arrowLine", 2],
  ["Arrows and shapes", "Rectangle", "rect", 2],
  ["Arrows and shapes", "Circle", "circle", 2],
  ["Positions and measurers", "Long position", "positionBox", 2],
  ["Positions and measurers", "Short position", "positionBox", 2],
  ["Positions and measurers", "Price range", "priceRange", 2],
  ["Positions and measurers", "Measure", "measureTool", 2],
];

const loaded = () => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 0;
const overlays = (d) => d.eval(() => document.querySelector(".cp-chart").__vaneChart.overlays());
/** The chart's own drawings, without the pane's alert lines and news dots. */
const drawings = async (d) => (await overlays(d)).filter((o) => o.groupId !== "priceAlerts" && o.groupId !== "vaneEvents");

/** Chart element box and the price pane's drawing area inside it (axes excluded). */
async function area(d) {
  const r = await d.rect(".cp-chart");
  return { ...r, paneW: r.width - 80, paneH: r.height - 40 };
}

/** The bar time and price under a page position, as the chart converts it. */
const pointAt = (d, a, x, y) =>
  d.eval((px, py) => document.querySelector(".cp-chart").__vaneChart.fromPixel(px, py), x - a.x, y - a.y);

/** Page position of a bar time and price. */
async function pixelOf(d, a, p) {
  const c = await d.eval((t, v) => document.querySelector(".cp-chart").__vaneChart.toPixel(t, v), p.timestamp, p.value);
  return { x: a.x + c.x, y: a.y + c.y };
}

async function startTool(d, popup, label) {
  await d.click(`.cdt-btn[title="${popup}"]`);
  await d.click({ css: ".cdt-item", has: label });
}

/** Places the points one click at a time; returns what the chart read under each click. */
async function place(d, a, pts) {
  const read = [];
  for (const [x, y] of pts) {
    await d.mouse.move(x - 6, y - 4);
    await d.mouse.move(x, y);
    read.push(await pointAt(d, a, x, y));
    await d.mouse.click(x, y);
    await sleep(CLICK_GAP);
  }
  return read;
}

/** A point matches a click when its bar is within one bar of it and its price within 1 % of the pane's span. */
function near(p, want, span, barMs) {
  return Math.abs(p.timestamp - want.timestamp) <= barMs && Math.abs(p.value - want.value) <= span * 0.01;
}

async function priceSpan(d, a) {
  const top = await pointAt(d, a, a.x + 10, a.y + 10);
  const bottom = await pointAt(d, a, a.x + 10, a.y + a.paneH - 10);
  return Math.abs(top.value - bottom.value);
}

/** Places each point `gap` ms after the last, as a quick hand does; returns what the chart read under each. */
async function placeQuickly(d, a, pts, gap) {
  const read = [];
  for (const [x, y] of pts) {
    read.push(await pointAt(d, a, x, y));
    await d.mouse.move(x, y);
    await d.mouse.click(x, y);
    await sleep(gap);
  }
  return read;
}

/** The chart's drawings by name and points, in order. */
const drawn = async (d) => (await drawings(d)).map((o) => ({ name: o.name, placing: o.placing, points: o.points.map((p) => [p.timestamp, p.value]) }));

/** Counts, from now on, the pane's history requests, the commands sent for history and the chart's canvas paints. */
function watchPane() {
  const w = (window.__paneWatch = { asked: 0, commands: 0, paints: 0 });
  new PerformanceObserver((list) => {
    w.asked += list.getEntries().filter((e) => e.name === "tickvane:history:asked").length;
  }).observe({ type: "mark" });
  const f = window.fetch;
  window.fetch = (url, init) => {
    if (String(url).endsWith("/load_history")) w.commands++;
    return f(url, init);
  };
  const ctx = CanvasRenderingContext2D.prototype;
  for (const m of ["clearRect", "fillRect", "strokeRect", "fill", "stroke", "fillText", "drawImage", "putImageData"]) {
    const g = ctx[m];
    ctx[m] = function (...args) {
      if (this.canvas?.closest?.(".cp-chart")) w.paints++;
      return g.apply(this, args);
    };
  }
}

async function switchView(d, view, shown) {
  await d.click(`.rail-btn[data-view="${view}"]`);
  await d.waitFor(shown, `the ${view} view`, 30_000);
}

async function clearAll(d) {
  await d.click('.cdt-btn[title="Clear all drawings"]');
  await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.overlays().length === 0, "no overlays left");
}

await suite("drawings", {}, [
  [
    "every tool of the strip draws with the mouse at the points clicked",
    async (d) => {
      await d.waitFor(loaded, "chart loaded", 30_000);
      const a = await area(d);
      const span = await priceSpan(d, a);
      const cols = 5;
      const cw = a.paneW / cols;
      const ch = (a.paneH - 80) / 4;
      const clicked = [];
      for (let i = 0; i < TOOLS.length; i++) {
        const [popup, label, , n] = TOOLS[i];
        const x0 = a.x + (i % cols) * cw;
        const y0 = a.y + 80 + Math.floor(i / cols) * ch;
        const at = [
          [[x0 + cw * 0.5, y0 + ch * 0.5]],
          [[x0 + cw * 0.2, y0 + ch * 0.7], [x0 + cw * 0.8, y0 + ch * 0.3]],
          [[x0 + cw * 0.15, y0 + ch * 0.75], [x0 + cw * 0.55, y0 + ch * 0.25], [x0 + cw * 0.85, y0 + ch * 0.6]],
        ][n - 1];
        await startTool(d, popup, label);
        clicked.push(await place(d, a, at));
      }
      const got = await drawings(d);
      assertEq(got.map((o) => o.name), TOOLS.map((t) => t[2]), "one overlay per tool, in order");
      assertEq(got.filter((o) => o.placing).map((o) => o.name), [], "every drawing finished");
      const barMs = 60_000 * Number((await d.eval(() => document.querySelector(".chart-pane").dataset.interval)) ?? 1);
      for (let i = 0; i < TOOLS.length; i++) {
        const [, label, name] = TOOLS[i];
        const o = got[i];
        const want = clicked[i];
        if (name === "positionBox") {
          const dir = label === "Long position" ? 1 : -1;
          assertEq(o.points.length, 3, `${label}: entry, stop and target kept`);
          assertEq(o.extendData.direction, dir, `${label}: direction`);
          const [entry, stop, target] = o.points;
          const dist = Math.abs(want[1].value - want[0].value);
          assert(near(entry, want[0], span, barMs), `${label}: entry at the first click`);
          assert(Math.abs(target.value - (entry.value + dir * dist)) <= span * 0.01 && Math.abs(stop.value - (entry.value - dir * dist)) <= span * 0.01,
            `${label}: stop and target at the second click's distance (${JSON.stringify(o.points)})`);
          continue;
        }
        assertEq(o.points.length, want.length, `${label}: points`);
        o.points.forEach((p, k) => {
          if (name === "verticalStraightLine") assert(Math.abs(p.timestamp - want[k].timestamp) <= barMs, `${label}: bar of point ${k}`);
          // a horizontal ray stays level at its last point's price
          else if (name === "horizontalRayLine") assert(near(p, { timestamp: want[k].timestamp, value: want.at(-1).value }, span, barMs), `${label}: point ${k} level with the last click`);
          else assert(near(p, want[k], span, barMs), `${label}: point ${k} at its click (${JSON.stringify(p)} vs ${JSON.stringify(want[k])})`);
        });
      }
      // Hover the long box so its label shows in the picture.
      const long = got[14];
      const e = await pixelOf(d, a, long.points[0]);
      const t = await pixelOf(d, a, long.points[2]);
      await d.mouse.move(e.x + 10, (e.y + t.y) / 2);
      await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.overlays().some((o) => o.extendData?.hover === true), "long box hovered");
      await sleep(200);
      await d.screenshot("every-tool");
      assertEq(await d.problems(), [], "no console errors");
    },
  ],
  [
    "Clear all drawings removes every drawing",
    async (d) => {
      assert((await drawings(d)).length > 0, "drawings before clearing");
      await clearAll(d);
    },
  ],
  [
    "a long box: hovering sets its flag; dragging the target handle twice as far doubles the reward",
    async (d) => {
      const a = await area(d);
      const x = a.x + a.paneW * 0.4;
      const y = a.y + a.paneH * 0.55;
      await startTool(d, "Positions and measurers", "Long position");
      await place(d, a, [[x, y], [x + 160, y - 60]]);
      await d.mouse.move(a.x + a.paneW - 20, a.y + a.paneH - 20);
      await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.overlays()[0]?.extendData?.hover === false, "not hovered away from the box");
      let [box] = await drawings(d);
      const entry = await pixelOf(d, a, box.points[0]);
      const stop = await pixelOf(d, a, box.points[1]);
      const target = await pixelOf(d, a, box.points[2]);
      await d.mouse.move(entry.x + 40, (entry.y + target.y) / 2);
      await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.overlays()[0]?.extendData?.hover === true, "hover flag set");
      await d.mouse.move(target.x - 3, target.y + 3);
      await sleep(100);
      await d.drag({ x: target.x, y: target.y }, { x: target.x, y: entry.y - 2 * (stop.y - entry.y) });
      await sleep(200);
      [box] = await drawings(d);
      const [pe, ps, pt] = box.points.map((p) => p.value);
      const ratio = (pt - pe) / (pe - ps);
      assert(Math.abs(ratio - 2) < 0.1, `target twice the stop's distance after the drag (ratio ${ratio.toFixed(3)})`);
      await d.mouse.move(a.x + a.paneW - 20, a.y + a.paneH - 20);
      await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.overlays()[0]?.extendData?.hover === false, "hover flag cleared on leaving");
      await clearAll(d);
    },
  ],
  [
    "a locked rectangle stays put when dragged; unlocked it moves",
    async (d) => {
      const a = await area(d);
      const x = a.x + a.paneW * 0.3;
      const y = a.y + a.paneH * 0.4;
      await startTool(d, "Arrows and shapes", "Rectangle");
      await place(d, a, [[x, y], [x + 140, y + 90]]);
      const before = (await drawings(d))[0];
      const mid = { x: x + 70, y: y + 45 };
      await d.mouse.move(mid.x, mid.y);
      await d.mouse.click(mid.x, mid.y, 2);
      await d.click({ css: ".cp-ctx .menu-item", text: "Lock" });
      assertEq((await drawings(d))[0].lock, true, "locked from its menu");
      await d.drag(mid, { x: mid.x + 90, y: mid.y + 50 });
      await sleep(200);
      const locked = (await drawings(d))[0];
      assertEq(locked.points, before.points, "a locked drawing does not move");
      // The drag panned the chart instead; find the rectangle where it now is.
      const c = await pixelOf(d, a, { timestamp: (locked.points[0].timestamp + locked.points[1].timestamp) / 2, value: (locked.points[0].value + locked.points[1].value) / 2 });
      await d.mouse.move(c.x, c.y);
      await d.mouse.click(c.x, c.y, 2);
      await d.click({ css: ".cp-ctx .menu-item", text: "Unlock" });
      assertEq((await drawings(d))[0].lock, false, "unlocked from its menu");
      await sleep(CLICK_GAP);
      await d.drag(c, { x: c.x + 60, y: c.y + 40 });
      await sleep(200);
      const moved = (await drawings(d))[0];
      assert(moved.points[0].value < before.points[0].value && moved.points[0].timestamp > before.points[0].timestamp,
        `unlocked, the drag moves it right and down (${JSON.stringify(moved.points)})`);
      await clearAll(d);
      assertEq(await d.problems(), [], "no console errors");
    },
  ],
  [
    "drawings keep the order they were drawn in when the news dots are made again fewer",
    async (d) => {
      const a = await area(d);
      const x = (f) => a.x + a.paneW * f;
      const y = (f) => a.y + a.paneH * f;
      // The pane makes its news dots again whenever the news or the bars change; here with 6, then with 2.
      const dots = (n) => d.eval((n) => {
        const c = document.querySelector(".cp-chart").__vaneChart;
        const t = c.lastBar().time * 1000;
        c.removeOverlay({ groupId: "vaneEvents" });
        for (let i = 0; i < n; i++) c.createOverlay({ name: "vaneEvent", groupId: "vaneEvents", points: [{ timestamp: t - i * 60_000 }], lock: true });
      }, n);
      await dots(6);
      await startTool(d, "Lines, fib and shapes", "Trend line");
      await place(d, a, [[x(0.2), y(0.4)], [x(0.4), y(0.3)]]);
      await dots(2);
      await startTool(d, "Lines, fib and shapes", "Ray");
      await place(d, a, [[x(0.5), y(0.5)], [x(0.7), y(0.45)]]);
      await startTool(d, "Arrows and shapes", "Arrow");
      await place(d, a, [[x(0.3), y(0.7)], [x(0.6), y(0.6)]]);
      assertEq((await drawings(d)).map((o) => o.name), ["segment", "rayLine", "arrowLine"], "the drawings in the order drawn");
      await clearAll(d);
    },
  ],
  [
    "a drawing placed in the page's first half second is kept",
    async (d) => {
      const a = await area(d);
      const span = await priceSpan(d, a);
      const barMs = 60_000 * Number((await d.eval(() => document.querySelector(".chart-pane").dataset.interval)) ?? 1);
      // A fast page has its chart before half a second has passed; clicks stamped as then. The chart took every
      // mouse event of that half second, where the engine does not say (WebKit), for one following a touch.
      const clickStamped = (x, y, t) => d.eval((x, y, t) => {
        const target = document.elementFromPoint(x, y);
        for (const type of ["mousedown", "mouseup"]) {
          const e = new MouseEvent(type, { bubbles: true, cancelable: true, view: window, clientX: x, clientY: y, button: 0, buttons: type === "mousedown" ? 1 : 0 });
          Object.defineProperty(e, "timeStamp", { value: t });
          target.dispatchEvent(e);
        }
      }, x, y, t);
      const pts = [[a.x + a.paneW * 0.3, a.y + a.paneH * 0.4], [a.x + a.paneW * 0.6, a.y + a.paneH * 0.3]];
      await startTool(d, "Lines, fib and shapes", "Trend line");
      const want = [];
      for (const [i, [x, y]] of pts.entries()) {
        want.push(await pointAt(d, a, x, y));
        await d.mouse.move(x, y);
        await clickStamped(x, y, 150 + 200 * i);
        await sleep(CLICK_GAP);
      }
      const got = await drawings(d);
      assertEq(got.map((o) => `${o.name}${o.placing ? " (unfinished)" : ""}`), ["segment"], "the trend line, finished");
      got[0].points.forEach((p, k) => assert(near(p, want[k], span, barMs), `point ${k} at its click (${JSON.stringify(p)} vs ${JSON.stringify(want[k])})`));
      await clearAll(d);
    },
  ],
  [
    "drawings placed in quick clicks are all kept",
    async (d) => {
      const a = await area(d);
      const span = await priceSpan(d, a);
      const barMs = 60_000 * Number((await d.eval(() => document.querySelector(".chart-pane").dataset.interval)) ?? 1);
      // Each second point well within half a second of the first, far from it: the library took such a press
      // for the end of a double click and dropped it, and the next tool then discarded the unfinished drawing.
      const x = (f) => a.x + a.paneW * f;
      const y = (f) => a.y + a.paneH * f;
      const want = [];
      for (const [popup, label, pts] of [
        ["Lines, fib and shapes", "Trend line", [[x(0.15), y(0.35)], [x(0.35), y(0.25)]]],
        ["Lines, fib and shapes", "Fibonacci", [[x(0.45), y(0.3)], [x(0.6), y(0.6)]]],
        ["Arrows and shapes", "Rectangle", [[x(0.7), y(0.5)], [x(0.85), y(0.7)]]],
      ]) {
        await startTool(d, popup, label);
        want.push(await placeQuickly(d, a, pts, 150));
      }
      const got = await drawings(d);
      assertEq(got.map((o) => `${o.name}${o.placing ? " (unfinished)" : ""}`), ["segment", "fibRetracement", "rect"], "a trend line, a Fibonacci and a rectangle, each finished");
      got.forEach((o, i) => o.points.forEach((p, k) => assert(near(p, want[i][k], span, barMs), `${o.name}: point ${k} at its click (${JSON.stringify(p)} vs ${JSON.stringify(want[i][k])})`)));
      await d.screenshot("quick-clicks");
    },
  ],
  [
    "the Desk and the War Room leave the chart as it was: drawings, replay and indicators kept, no history loaded again, nothing painted while covered",
    async (d) => {
      const before = await drawn(d);
      assertEq(before.map((o) => o.name), ["segment", "fibRetracement", "rect"], "the drawings of the case before");
      await d.click({ css: ".ctb-btn", text: "Indicators" });
      await d.waitFor("dialog.ind-modal", "the Indicators dialog");
      await d.click({ css: ".ind-add", text: "+ MA" });
      await d.click('dialog.ind-modal button[aria-label="Close"]');
      const ma = () => document.querySelector(".cp-chart").__vaneChart.describeIndicators().some((i) => i.name === "MA" && i.rows > 0);
      await d.waitFor(ma, "the MA drawn");
      const legend = () => [...document.querySelectorAll(".cp-legend .leg-name")].map((e) => e.textContent);
      const legendBefore = await d.eval(legend);
      await d.eval(watchPane);
      const sym = await d.eval(() => document.querySelector(".chart-pane").dataset.symbol);
      const chartLast = () => document.querySelector(".cp-chart").__vaneChart.lastBar();

      // Covered by the Desk: the pane goes on taking live prices, and its chart is handed none of them.
      const shown = await d.eval(chartLast);
      await switchView(d, "desk", ".desk-off-card, .desk-bar");
      const paintsAtDesk = await d.eval(() => window.__paneWatch.paints);
      if (d.engine === "chromium") {
        // The preview's feed moves the last bar every second.
        await d.waitFor(new Function(`return window.__vaneTrading.alerts.priceFor(${JSON.stringify(sym)}) !== ${shown.close};`), "a live price while covered");
      }
      assertEq(await d.eval(chartLast), shown, "the covered chart was handed no live bar");
      assertEq(await d.eval(() => window.__paneWatch.paints) - paintsAtDesk, 0, "nothing painted on the covered chart");
      await switchView(d, "warroom", ".warroom");
      await switchView(d, "watchlist", ".watchlist-panel");
      // Shown again, it catches up with the prices that came meanwhile.
      await d.waitFor(new Function(`const b = document.querySelector(".cp-chart").__vaneChart.lastBar(); return b && b.close === window.__vaneTrading.alerts.priceFor(${JSON.stringify(sym)});`), "the chart on the current price");
      assertEq(await drawn(d), before, "the drawings where they were");
      await d.screenshot("back-from-views");

      // A replay, left paused at its position, is there on return.
      await d.click(".ctb-replay");
      await d.click({ css: ".rp-menu .menu-item", text: "Random bar" });
      await d.waitFor(".replay-bar", "the replay bar");
      await d.click(".rp-fwd");
      await d.click(".rp-fwd");
      const pos = await d.text(".rp-pos");
      const bars = await d.eval(() => document.querySelector(".cp-chart").__vaneChart.dataCount());
      assertEq(bars, Number(pos.split("/")[0]), "the chart shows the bars up to the position");
      await switchView(d, "desk", ".desk-off-card, .desk-bar");
      await switchView(d, "warroom", ".warroom");
      await switchView(d, "watchlist", ".watchlist-panel");
      await d.waitFor(".replay-bar", "the replay bar on return");
      assertEq(await d.text(".rp-pos"), pos, "the replay at its position");
      assertEq(await d.eval(() => document.querySelector(".cp-chart").__vaneChart.dataCount()), bars, "the chart still up to the position");
      assertEq(await drawn(d), before, "the drawings kept through the replay and the views");
      assert(await d.eval(ma), "the MA still drawn");
      assertEq(await d.eval(legend), legendBefore, "the legend as it was");
      assertEq(await d.eval(() => ({ asked: window.__paneWatch.asked, commands: window.__paneWatch.commands })), { asked: 0, commands: 0 }, "no history loaded again");
      await d.screenshot("replay-after-views");
      await d.click(".rp-exit");
      await d.waitFor(() => !document.querySelector(".replay-bar"), "the replay ended");
      await clearAll(d);
    },
  ],
]);
