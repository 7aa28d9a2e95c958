// Where things are on a chart, read through the chart's test handle, for the browser files that trade on it.
import { assert } from "./driver.mjs";

/** Page coordinates of a price on the focused chart's candle pane (x in the middle of the pane); null off it. */
export const priceAt = (d, price) =>
  d.eval((p) => {
    const el = document.querySelector(".cp-chart");
    const c = el.__vaneChart;
    const r = el.getBoundingClientRect();
    const y = c.priceToY([p])[0];
    const a = c.candleArea();
    return y === null ? null : { x: r.left + a.left + a.width * 0.45, y: r.top + y };
  }, price);

/** The last price the ladder shows and its tick (the ladder's rows are one tick apart), read together. */
export const market = (d) =>
  d.eval(() => {
    const p = (r) => Number(document.querySelector(`.dom-row:nth-child(${r}) .dom-price`)?.textContent);
    return { m: p(13), tick: Math.round((p(12) - p(13)) * 1e6) / 1e6 };
  });

/**
 * Brings the newest bars back into view and widens the price axis, by a drag on it as a user would, until the
 * pane shows every one of `prices` with a margin: a price a safe distance from the market may lie off the
 * autoscaled pane. The widened axis keeps its range while the market moves, so lines stay where they were put.
 */
export async function showPrices(d, prices) {
  // the pan of an earlier case may have left the view in the past; its menu's "Reset chart view" would leave
  // WebKit's right button down (a right click through its WebDriver keeps it held), so the test handle does it
  await d.eval(() => document.querySelector(".cp-chart").__vaneChart.scrollToLatest());
  const axis = await d.eval((ps) => {
    const el = document.querySelector(".cp-chart");
    const c = el.__vaneChart;
    const r = el.getBoundingClientRect();
    const a = c.candleArea();
    const top = c.yToPrice(a.top + 1);
    const bottom = c.yToPrice(a.top + a.height - 1);
    const margin = (top - bottom) * 0.08;
    const mid = (top + bottom) / 2;
    const far = Math.max(...ps.map((p) => Math.abs(p - mid)));
    // the library scales the axis's range about its middle by the ratio of the pointer's page y to where it was pressed
    const factor = Math.max(1, (far + margin) / ((top - bottom) / 2));
    const y0 = r.top + a.top + a.height * 0.2;
    return { x: r.left + a.left + a.width + 20, y0, y1: Math.min(y0 * factor, r.top + a.top + a.height - 4), factor };
  }, prices);
  if (axis.factor > 1) await d.drag({ x: axis.x, y: axis.y0 }, { x: axis.x, y: axis.y1 }, 8);
  // the order and position lines follow the new scale a frame later; a press measured before then misses
  // them. Lines that follow every live tick are never all at their prices at once under load: wait for frames.
  await d.eval(() => {
    window.__e2eFrames = 0;
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__e2eFrames = 2)));
  });
  await d.waitFor(() => window.__e2eFrames === 2, "two frames drawn after the axis drag");
  for (const p of prices) assert(await priceAt(d, p), `price ${p} is on the pane after widening the axis ×${axis.factor.toFixed(2)}`);
}
