// Where things are on a chart, read through the chart's test handle, for the browser files that trade on it.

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
