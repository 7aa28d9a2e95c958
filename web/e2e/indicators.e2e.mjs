// Indicators on the chart, walked as a user would: built-ins from the stored list drawn slot by slot (two MAs
// in the price pane, RSI in its own pane), a preset script plotted, the legend's eye and ✕, the settings
// dialog changing a period, and the visible-range volume profile. Runs in both engines; in the real program
// the preset runs in the script worker.
import { assert, assertEq, suite } from "./lib/driver.mjs";

const rec = (n, extra) => ({ id: `ind_${n}`, visible: true, slot: n, source: "", ...extra });
const builtin = (n, native, overlay, params) =>
  rec(n, { name: native, kind: "builtin", builtin: { native, overlay, ...(params ? { params } : {}) } });
const EMA_RIBBON = `plot(ema(close, 8), { color: '#26a69a', width: 1.5 });
plot(ema(close, 21), { color: '#42a5f5', width: 1.5 });
plot(ema(close, 55), { color: '#ab47bc', width: 1.5 });
`;
const MACD_SCRIPT = `pane('separate');
var fast = ema(close, 12);
var slow = ema(close, 26);
var macd = fast.map(function (v, i) { return v - slow[i]; });
hist(macd, { color: '#3a4150' });
plot(ema(macd, 9), { color: '#f0b429', width: 1.5 });
hline(0, { color: '#5c6b7a' });
`;
const MARKS = `var m = [];
for (var i = 0; i < close.length; i++) m.push(i % 100 === 0 ? 1 : 0);
plotshape(m, { color: '#f0b429', position: 'below' });
`;
const list = [
  builtin(0, "MA", true, [20]),
  builtin(1, "MA", true, [50]),
  builtin(2, "RSI", false),
  rec(3, { name: "EMA ribbon", kind: "script", source: EMA_RIBBON }),
  builtin(4, "VRVP", true),
];

/** What the first pane's chart holds. */
const chartState = () => {
  const c = document.querySelector(".cp-chart")?.__vaneChart;
  if (!c) return null;
  return {
    bars: c.dataCount(),
    indicators: c.describeIndicators(),
    profiles: c.countOverlays({ groupId: "volumeProfile_4" }),
    legend: [...document.querySelectorAll(".cp-legend .leg-row")].map((r) => ({
      name: r.querySelector(".leg-name")?.textContent ?? "", hidden: r.classList.contains("hidden"),
    })),
  };
};

/** The legend block's bottom and the price tooltip's first line, both in px from the chart's top. */
const legendAndTooltip = () => {
  const chart = document.querySelector(".cp-chart");
  const legend = document.querySelector(".cp-legend").getBoundingClientRect();
  return { legendBottom: legend.bottom - chart.getBoundingClientRect().top, tooltipTop: chart.__vaneChart.tooltipTop() };
};
const assertTooltipClear = async (d) => {
  const at = await d.eval(legendAndTooltip);
  assert(at.tooltipTop >= at.legendBottom, `the price tooltip (${at.tooltipTop}) starts below the legend (${at.legendBottom})`);
  return at;
};

/**
 * Live ticks of the last bar, each painted the quick way and then repainted in full by the chart library:
 * where each canvas of the chart then differs from the full repaint, how many panes (and of them price panes)
 * were painted on a strip, how often the last-price line's rows were mended, and how many panes and legends were
 * left as they were. A move given as a list is several ticks handed over before the
 * chart paints; one given as { painted: [...] } is several ticks each painted before the next, each adding 1 to
 * the volume unless `volume` says otherwise.
 */
const ticksAgainstFullRepaint = async (moves) => {
  const el = document.querySelector(".cp-chart");
  const c = el.__vaneChart;
  const frames = (n) => new Promise((r) => { const f = (k) => (k ? requestAnimationFrame(() => f(k - 1)) : r()); f(n); });
  const pixels = () => [...el.querySelectorAll("canvas")].map((cv) => (cv.width && cv.height ? cv.getContext("2d").getImageData(0, 0, cv.width, cv.height) : null));
  // Where two pictures of a canvas differ: its index, the box of unlike pixels (device px) and their count.
  const unlike = (a, b, i) => {
    if (!a || !b) return a === b ? null : { i };
    if (a.width !== b.width || a.height !== b.height) return { i, size: [a.width, a.height, b.width, b.height] };
    let n = 0, x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
    for (let p = 0; p < a.data.length; p += 4) {
      if (a.data[p] === b.data[p] && a.data[p + 1] === b.data[p + 1] && a.data[p + 2] === b.data[p + 2] && a.data[p + 3] === b.data[p + 3]) continue;
      const x = (p / 4) % a.width, y = Math.floor(p / 4 / a.width);
      n++; x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
    return n ? { i, n, box: [x0, y0, x1, y1] } : null;
  };
  const lastBar = () => c.lastBar();
  // What the page itself may change while a sample is taken: the last bar (its own live bars) and the overlays
  // (news dots remade when the news poll answers).
  const held = () => JSON.stringify([lastBar(), c.overlays().map((o) => [o.id, o.visible, o.points])]);
  c.scrollToLatest();
  for (let k = 0; k < 120 && c.visibleBars().at(-1)?.time !== lastBar().time; k++) await frames(1);
  c.resize();
  await frames(3);
  const out = [];
  for (const move of moves) {
    // The page's own live bars or news may land in between; a sample counts when the last bar and the
    // overlays held still.
    for (let attempt = 0; attempt < 8; attempt++) {
      const before = c.tailPaints() ?? { strip: 0, price: 0, rows: 0 };
      for (const [k, step] of (move?.painted ?? [move]).entries()) {
        if (k > 0) await frames(3);
        for (const m of [step].flat()) {
          const last = lastBar();
          const close = last.close + m;
          c.updateBar({ ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close), volume: last.volume + (move?.volume ?? 1) });
        }
      }
      const shown = held();
      await frames(3);
      if (held() !== shown) continue;
      const quick = pixels();
      const after = c.tailPaints() ?? { strip: 0, price: 0, rows: 0 };
      const strips = after.strip - before.strip;
      const prices = after.price - before.price;
      const rows = after.rows - before.rows;
      const kept = (after.kept ?? 0) - (before.kept ?? 0);
      const legendsKept = (after.legendsKept ?? 0) - (before.legendsKept ?? 0);
      c.resize();
      await frames(3);
      if (held() !== shown) continue;
      const full = pixels();
      out.push({ move, strips, prices, rows, kept, legendsKept, unlike: quick.map((p, i) => unlike(p, full[i], i)).filter(Boolean) });
      break;
    }
  }
  return out;
};

const ribbonDrawn = () => {
  const c = document.querySelector(".cp-chart")?.__vaneChart;
  return Boolean(c && c.describeIndicators().some((i) => i.name === "vaneCustom3" && i.rows > 0));
};

await suite("indicators", { storage: { "tickvane.indicators": JSON.stringify(list) } }, [
  ["built-ins are drawn slot by slot: two MAs in the price pane, RSI in its own", async (d) => {
    await d.waitFor(() => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 0, "bars loaded");
    await d.waitFor(() => document.querySelectorAll(".cp-legend .leg-row").length === 5, "five legend rows");
    const s = await d.eval(chartState);
    const mas = s.indicators.filter((i) => i.name === "MA");
    assertEq(mas.map((m) => [m.paneId, m.shortName, m.calcParams]), [["candle_pane", "MA", [20]], ["candle_pane", "MA", [50]]], "two MAs");
    const rsi = s.indicators.find((i) => i.name === "RSI");
    assertEq(rsi?.paneId, "vaneBuiltinPane2", "RSI in its own pane");
    assertEq(s.legend.map((l) => l.name), ["MA 20", "MA 50", "RSI", "EMA ribbon", "VRVP"], "legend names");
    await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.tooltipTop() > 100, "the price tooltip moved below the rows");
    await assertTooltipClear(d);
  }],
  ["a preset script is run and plotted on the price pane", async (d) => {
    await d.waitFor(ribbonDrawn, "the script's rows drawn", 30000);
    const s = await d.eval(chartState);
    const ribbon = s.indicators.find((i) => i.name === "vaneCustom3");
    assertEq(ribbon.paneId, "candle_pane", "script on the price pane");
    assert(ribbon.rows > s.bars / 2, `rows for most bars (${ribbon.rows} of ${s.bars})`);
    await d.screenshot("drawn");
  }],
  ["the visible-range profile is drawn and follows a scroll", async (d) => {
    const profileAt = () => JSON.stringify(document.querySelector(".cp-chart").__vaneChart.describeOverlays("volumeProfile_4"));
    const before = JSON.parse(await d.eval(profileAt));
    assertEq(before.length, 1, "one range profile");
    assertEq(before[0].name, "volumeProfile", "drawn by the profile overlay");
    const r = await d.rect(".cp-chart");
    await d.drag({ x: r.x + r.width * 0.3, y: r.y + r.height / 2 }, { x: r.x + r.width * 0.8, y: r.y + r.height / 2 });
    await d.eval((b) => { window.__profileBefore = b; }, JSON.stringify(before));
    await d.waitFor(() => JSON.stringify(document.querySelector(".cp-chart").__vaneChart.describeOverlays("volumeProfile_4")) !== window.__profileBefore, "the profile redrawn for the new range");
    const after = JSON.parse(await d.eval(profileAt));
    assertEq(after.length, 1, "still one range profile");
    assert(after[0].points[0].timestamp < before[0].points[0].timestamp, "anchored at the new last visible bar");
    await d.screenshot("scrolled");
  }],
  ["the eye hides an indicator and the ✕ removes it", async (d) => {
    await d.click('.leg-row[data-id="ind_2"] .leg-eye');
    await d.waitFor(() => !document.querySelector(".cp-chart").__vaneChart.describeIndicators().some((i) => i.name === "RSI"), "RSI hidden");
    let s = await d.eval(chartState);
    assertEq(s.legend[2], { name: "RSI", hidden: true }, "the hidden row stays, dimmed");
    // Measured before the click: the row may go, and the tooltip move up, before a measure taken after it.
    const fiveRows = await assertTooltipClear(d);
    await d.click('.leg-row[data-id="ind_1"] .leg-x');
    await d.waitFor(() => document.querySelectorAll(".cp-legend .leg-row").length === 4, "row removed");
    await d.waitFor(new Function(`return document.querySelector(".cp-chart").__vaneChart.tooltipTop() < ${fiveRows.tooltipTop};`), "the tooltip follows the shorter legend");
    await assertTooltipClear(d);
    s = await d.eval(chartState);
    assertEq(s.indicators.filter((i) => i.name === "MA").map((m) => m.calcParams), [[20]], "one MA left");
    const stored = await d.eval(() => JSON.parse(localStorage.getItem("tickvane.indicators")).map((r) => [r.id, r.visible]));
    assertEq(stored, [["ind_0", true], ["ind_2", false], ["ind_3", true], ["ind_4", true]], "the list is stored");
  }],
  ["the settings dialog changes a period and the chart redraws", async (d) => {
    await d.click('.leg-row[data-id="ind_0"] .leg-btn[title="Settings"]');
    await d.waitFor(".mm-modal.ind-set-modal[open]", "settings dialog");
    await d.fill('.ind-set-modal input[aria-label="Period(s)"]', "7");
    await d.press("Enter");
    await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.describeIndicators().some((i) => i.name === "MA" && i.calcParams[0] === 7), "MA redrawn with 7");
    await d.screenshot("settings");
    await d.click('.ind-set-modal button[aria-label="Close"]');
    await d.waitFor(() => !document.querySelector(".ind-set-modal"), "dialog closed");
    assertEq((await d.eval(chartState)).legend[0].name, "MA 7", "legend shows the new period");
  }],
  ["a live tick painted the quick way shows what a full repaint shows", async (d) => {
    // Lines, bands, dots and columns in the price pane and in panes of their own; the script's zero level is
    // a dashed line; a thicker line in a pane of its own.
    const ticking = [
      builtin(0, "MA", true, [20]), builtin(1, "BOLL", true), builtin(2, "SAR", true), builtin(3, "RSI", false),
      builtin(4, "MACD", false), builtin(5, "VOL", false), rec(6, { name: "EMA ribbon", kind: "script", source: EMA_RIBBON }),
      rec(7, { name: "MACD script", kind: "script", source: MACD_SCRIPT }),
      rec(8, { name: "MA", kind: "builtin", builtin: { native: "MA", overlay: false, params: [60], lineWidth: 1.5 } }),
    ];
    await d.eval((l) => localStorage.setItem("tickvane.indicators", l), JSON.stringify(ticking));
    await d.reload();
    await d.waitFor(() => (document.querySelector(".cp-chart")?.__vaneChart?.describeIndicators() ?? []).filter((i) => i.rows > 0).length === 9, "nine indicators drawn", 30000);
    // Up, down, within the bar's range; moves of the last-price line by some rows, towards the middle of the
    // view and back (so neither the axis nor the high and low marks move), two ticks queued before one paint;
    // and one beyond the visible high, which moves the price axis.
    const price = await d.eval(() => {
      const c = document.querySelector(".cp-chart").__vaneChart;
      const b = c.visibleBars();
      const hi = Math.max(...b.map((x) => x.high)), lo = Math.min(...b.map((x) => x.low));
      return { range: hi - lo, toMiddle: c.lastBar().close < (hi + lo) / 2 ? 1 : -1 };
    });
    const step = (price.toMiddle * Math.max(1, Math.round(price.range / 2))) / 100;
    // Ticks painted one after another leave the legends whose texts did not change as they were.
    // A tick of the volume alone leaves the panes drawn from prices as they were (the volume's own axis can
    // move with it, so also ticks that change nothing).
    const painted = [{ painted: [0.01, 0.01, -0.02] }, { painted: [step, 0.01] }, { painted: [0, -step] }, { painted: [0.01, 0, 0] }, { painted: [0, 0, 0], volume: 0 }, { painted: [0.01, 0, 0, 0], volume: 0 }];
    const moves = [0.01, -0.03, 0.02, 2 * step, -step, step, [step, step], -step, [-step, step / 2], step, -2 * step, ...painted, price.range];
    // The crosshair, drawn where the pointer is, would repaint every legend.
    await d.mouse.move(1, 1);
    // A move to a request: on a busy machine the whole list outlasts one request to the driver.
    const runs = [];
    for (const m of moves) runs.push(...(await d.eval(ticksAgainstFullRepaint, [m])));
    assertEq(runs.length, moves.length, "every tick compared");
    for (const r of runs) assertEq(r.unlike, [], `canvases unlike a full repaint after a tick of ${JSON.stringify(r.move)}`);
    // A small tick can still move an axis (a new high of the view) and be painted in full.
    const small = runs.slice(0, -1);
    // Six panes: prices, RSI, MACD, volume, the script's and the thick average's.
    assert(small.some((r) => r.strips === 6), `small ticks painted every pane on a strip: ${JSON.stringify(runs)}`);
    assert(small.filter((r) => r.prices > 0).length >= 2, `the price pane was painted on a strip: ${JSON.stringify(runs)}`);
    assert(small.some((r) => r.rows > 0), `the last-price line moved on a strip: ${JSON.stringify(runs)}`);
    assert(small.some((r) => r.kept > 0), `a pane whose values did not change was left as it was: ${JSON.stringify(runs)}`);
    assert(small.some((r) => r.legendsKept > 0), `a legend that did not change was left as it was: ${JSON.stringify(runs)}`);
    console.log(`       panes/legends kept per tick: ${runs.map((r) => `${r.kept}/${r.legendsKept}`).join(" ")}`);
    await d.screenshot("after-ticks");
  }],
  ["every built-in we compute has the chart library's own values on the loaded bars", async (d) => {
    // RSI, SAR, CR and EMV are left out: ours follow their standard definitions, which the library's templates
    // do not (the unit tests hold them against a reference library).
    const checks = [
      ...["MA", "EMA", "SMA", "BBI", "BOLL", "AVP", "VOL", "MACD", "KDJ", "CCI", "DMI", "WR", "OBV", "TRIX", "ROC", "MTM", "AO", "BIAS", "PSY", "VR", "BRAR", "DMA", "PVT"].map((name) => ({ name })),
      { name: "MA", calcParams: [20] }, { name: "BOLL", calcParams: [10, 3] }, { name: "KDJ", calcParams: [5, 2, 2] },
    ];
    const unlike = await d.eval((c) => document.querySelector(".cp-chart").__vaneChart.builtinsUnlikeLibrary(c), checks);
    assertEq(unlike, [], "built-ins unlike the library's");
  }],
  ["a script's marks all stay on the chart, painted only within a screen of the visible range", async (d) => {
    await d.eval((l) => localStorage.setItem("tickvane.indicators", l), JSON.stringify([rec(0, { name: "Marks", kind: "script", source: MARKS })]));
    await d.reload();
    await d.waitFor(() => (document.querySelector(".cp-chart")?.__vaneChart?.countOverlays({ groupId: "vaneMarks0" }) ?? 0) > 5, "marks drawn", 30000);
    const marks = () => {
      const c = document.querySelector(".cp-chart").__vaneChart;
      const w = c.cullTimes();
      const ms = c.overlays().filter((o) => o.groupId === "vaneMarks0");
      const near = (o) => o.points[0].timestamp >= w.from && o.points[0].timestamp <= w.to;
      return { from: w.from, count: ms.length, shown: ms.filter((o) => o.visible).length, misplaced: ms.filter((o) => o.visible !== near(o)).length };
    };
    const before = await d.eval(marks);
    assert(before.shown > 0 && before.shown < before.count, `some of ${before.count} marks painted (${before.shown})`);
    assertEq(before.misplaced, 0, "marks painted exactly within a screen of the view");
    const r = await d.rect(".cp-chart");
    for (let k = 0; k < 3; k++) await d.drag({ x: r.x + r.width * 0.2, y: r.y + r.height / 2 }, { x: r.x + r.width * 0.9, y: r.y + r.height / 2 });
    const after = await d.eval(marks);
    assert(after.from < before.from, "the view scrolled back in time");
    assertEq(after.count, before.count, "every mark still on the chart after a scroll");
    assertEq(after.misplaced, 0, "the painted marks follow the view");
  }],
  ["no console error", async (d) => {
    assertEq(await d.problems(), [], "problems");
  }],
]);
