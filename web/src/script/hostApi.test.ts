import { describe, expect, it } from "vitest";
import { runScript } from "./engine";
import { flatBars } from "./testkit";
import type { Candle, LinePlot, RunOptions, ScriptResult } from "./types";

const N = NaN;
const bars10 = flatBars([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);

async function run(src: string, bars: Candle[] = bars10, options?: RunOptions): Promise<ScriptResult> {
  return runScript(src, bars, options);
}

/** The data of the single line a script plotted with `plot(expr)`. */
async function series(expr: string, bars: Candle[] = bars10, options?: RunOptions): Promise<number[]> {
  const r = await run(`plot(${expr});`, bars, options);
  expect(r.error).toBeNull();
  return (r.plots[0] as LinePlot).data;
}

function expectSeries(actual: number[], expected: number[]): void {
  expect(actual.length).toBe(expected.length);
  actual.forEach((v, i) => {
    if (Number.isNaN(expected[i])) expect(v, `bar ${i}`).toBeNaN();
    else expect(v, `bar ${i}`).toBeCloseTo(expected[i], 9);
  });
}

describe("technical-analysis functions", () => {
  const cases: [string, number[], Candle[]?][] = [
    ["sma([1, 2, 3, 4, NaN, 6, 7], 2)", [N, 1.5, 2.5, 3.5, N, N, 6.5]],
    ["sum([1, 2, 3, 4], 3)", [N, N, 6, 9]],
    ["sum([1e308, 1e308], 2)", [N, N]],
    ["ema([1, 2, 3, NaN, 5, 6, 7, 8], 3)", [N, N, 2, N, N, N, 6, 7]],
    ["ema([1, 2, 3, 4], 2)", [N, 1.5, 2.5, 3.5]],
    ["rsi([1, 2, 1, 3], 2)", [N, N, 50, 100 - 100 / 6]],
    ["rsi([1, 2, NaN, 3, 4], 1)", [N, 100, N, N, N]],
    ["highest([1, 3, 2, NaN, 1], 2)", [N, 3, 3, N, N]],
    ["lowest([1, 3, 2, NaN, 1], 2)", [N, 1, 2, N, N]],
    ["tr([10, 12, 11], [8, 9, 7], [9, 11, 8])", [2, 3, 4]],
    ["atr([10, 12, 11], [8, 9, 7], [9, 11, 8], 2)", [N, 2.5, 3.25]],
    ["crossover([1, 2, 2, 3, NaN, 5], [2, 2, 2, 2, 2, 2])", [0, 0, 0, 1, 0, 0]],
    ["crossunder([3, 2, 1, 3], [2, 2, 2])", [0, 0, 1, 0]],
    ["stdev([1, 2, 3, 4], 2)", [N, 0.5, 0.5, 0.5]],
    ["stdev([2, 4, 4, 4, 5, 5, 7, 9], 8)", [N, N, N, N, N, N, N, 2]],
    ["dev([1, 2, 3, 6], 3)", [N, N, 2 / 3, 14 / 9]],
    ["change([1, 4, 9, 16])", [N, 3, 5, 7]],
    ["change([1, 4, 9, 16], 2)", [N, N, 8, 12]],
    ["rising([1, 2, 3, 2, 3, 4], 2)", [0, 0, 1, 0, 0, 1]],
    ["falling([5, 4, 3, 4], 1)", [0, 1, 1, 0]],
    ["rising([1, NaN, 3, 4], 1)", [0, 0, 0, 1]],
    ["barssince([0, 1, 0, 0, NaN, 1, 0])", [N, 0, 1, 2, 3, 0, 1]],
    ["valuewhen([0, 1, 0, 1, 0], [10, 20, 30, 40, 50])", [N, 20, 20, 40, 40]],
    ["pivothigh([1, 2, 5, 3, 2, 4, 4, 3, 1], 2, 2)", [N, N, 5, N, N, N, N, N, N]],
    ["pivothigh([1, 2, 5, 3, 2, 4, 3, 3, 1], 2, 2)", [N, N, 5, N, N, 4, N, N, N]],
    ["pivotlow([5, 3, 1, 3, 5], 1, 1)", [N, N, 1, N, N]],
    ["pivothigh([1, NaN, 3], 0, 0)", [1, N, 3]],
    // Periods that are zero, negative or not numbers.
    ["sma(close, 0)", Array(10).fill(N)],
    ["highest(close, -1)", Array(10).fill(N)],
    ["change(close, 'x')", Array(10).fill(N)],
    ["ema(close, NaN)", Array(10).fill(N)],
    ["rising(close, 0)", Array(10).fill(0)],
    ["pivotlow(close, -1, 1)", Array(10).fill(N)],
  ];
  it.each(cases)("%s", async (expr, expected, bars) => {
    expectSeries(await series(expr, bars), expected);
  });

  it("rsi is NaN on too few bars, 100 on a series that never falls and on a flat one", async () => {
    const up = Array.from({ length: 20 }, (_, i) => 100 + i);
    expect((await series("rsi(close, 14)", flatBars(up.slice(0, 14)))).every(Number.isNaN)).toBe(true);
    const rising = await series("rsi(close, 14)", flatBars(up));
    expectSeries(rising, [...Array(14).fill(N), ...Array(6).fill(100)]);
    const flat = await series("rsi(close, 14)", flatBars(Array(20).fill(5)));
    expectSeries(flat, [...Array(14).fill(N), ...Array(6).fill(100)]);
  });

  it("vwap restarts at 00:00 UTC and gives the typical price before any volume", async () => {
    const day = 86400 * 19700;
    const bars: Candle[] = [
      { time: day - 120, open: 10, high: 10, low: 10, close: 10, volume: 1 },
      { time: day - 60, open: 20, high: 20, low: 20, close: 20, volume: 3 },
      { time: day, open: 30, high: 30, low: 30, close: 30, volume: 0 },
      { time: day + 60, open: 40, high: 40, low: 40, close: 40, volume: 2 },
      { time: day + 120, open: 10, high: 13, low: 7, close: 10, volume: 2 },
    ];
    expectSeries(await series("vwap(high, low, close, volume)", bars), [10, 17.5, 30, 40, 25]);
  });

  it("tradingDay counts days from a session start in a time zone, with defaults of 0", async () => {
    const day = 86400 * 100;
    const bars = flatBars([1, 1, 1]).map((b, i) => ({ ...b, time: day + [22, 23, 24 + 1][i] * 3600 }));
    expectSeries(await series("tradingDay(1080, -5)", bars), [99, 100, 100]);
    expectSeries(await series("tradingDay()", bars), [100, 100, 101]);
  });

  it("every function returns a series as long as its first series argument", async () => {
    const r = await run(`
      var a = [1, 2, 3], b = [1, 2, 3, 4, 5, 6];
      plot(sma(a, 2)); plot(crossover(b, a)); plot(valuewhen(a, b)); plot(tr(a, b, b)); plot(tradingDay());
    `);
    expect(r.plots.map((p) => (p as LinePlot).data.length)).toEqual([3, 6, 3, 3, 10]);
  });
});

describe("series, values and globals", () => {
  it("binds the bar series and nbars", async () => {
    const bars: Candle[] = [
      { time: 60, open: 1, high: 4, low: 1, close: 2, volume: 10 },
      { time: 120, open: 2, high: 6, low: 0, close: 3, volume: Infinity },
    ];
    const r = await run(
      "plot(open); plot(high); plot(low); plot(close); plot(volume); plot(hl2); plot(hlc3); plot(time); hline(nbars);",
      bars,
    );
    const d = r.plots.slice(0, 8).map((p) => (p as LinePlot).data);
    expect(d).toEqual([[1, 2], [4, 6], [1, 0], [2, 3], [10, NaN], [2.5, 3], [7 / 3, 3], [60, 120]]);
    expect(r.plots[8]).toEqual({ kind: "hline", value: 2, color: "#5c6b7a" });
  });

  it("series behave as plain global values: one array per name, writable, re-declarable", async () => {
    const r = await run(`
      hline(close === close ? 1 : 0);
      close[0] = 99; plot(close);
      high = [7]; plot(high);
      var low = [8]; plot(low);
      var o = symbol('X'); o.close = [3]; plot(o.close); plot(o.open);
      table([[typeof open, typeof time, Object.keys(symbol('X')).join(' ')]]);
    `, bars10.slice(0, 2), { symbols: { X: flatBars([5]) } });
    expect(r.error).toBeNull();
    expect(r.plots.map((p) => (p.kind === "line" ? p.data : p.kind === "hline" ? p.value : p.kind === "table" ? p.rows : null))).toEqual([
      1,
      [99, 2],
      [7],
      [8],
      [3],
      [5],
      [["object", "object", "open high low close volume time"]],
    ]);
  });

  it("copies series out of the script: non-numbers become NaN, non-arrays empty", async () => {
    const r = await run("var a = [1, '2', null, 3]; plot(a); a[0] = 99; plot('abc'); plot({ length: 2 }); hline('5');");
    expect(r.plots.map((p) => (p.kind === "line" ? p.data : p.kind === "hline" ? p.value : null))).toEqual([
      [1, NaN, NaN, 3],
      [],
      [],
      NaN,
    ]);
  });

  it("delta of one value per bar is kept, cvd sums only finite values", async () => {
    const bars = bars10.slice(0, 4);
    const r = await run("plot(delta); plot(cvd);", bars, { delta: [1, NaN, Infinity, -3] });
    expect(r.plots.map((p) => (p as LinePlot).data)).toEqual([
      [1, NaN, NaN, -3],
      [1, 1, 1, -2],
    ]);
  });

  it("delta of the wrong length becomes zeros and cvd stays 0", async () => {
    const r = await run("plot(delta); plot(cvd);", bars10.slice(0, 3), { delta: [5, 5] });
    expect(r.plots.map((p) => (p as LinePlot).data)).toEqual([
      [0, 0, 0],
      [0, 0, 0],
    ]);
  });

  it("symbol finds bars as named or upper-cased, else empty arrays", async () => {
    const nq = flatBars([7, 8, Infinity]);
    const r = await run(
      `var a = symbol('nq'); plot(a.close); plot(a.time);
       var b = symbol('ES'); plot(b.close); plot(b.open); plot(b.volume);
       var c = symbol('Nq'); plot(c.high);`,
      bars10.slice(0, 3),
      { symbols: { NQ: nq, Nq: flatBars([1]) } },
    );
    expect(r.plots.map((p) => (p as LinePlot).data)).toEqual([[7, 8, NaN], nq.map((b) => b.time), [], [], [], [1]]);
  });

  it("tz comes from the options, else 0", async () => {
    expect((await run("hline(tz)", bars10, { tz: -4.5 })).plots[0]).toMatchObject({ value: -4.5 });
    expect((await run("hline(tz)")).plots[0]).toMatchObject({ value: 0 });
  });

  it("reaches nothing of the host: no console, timers, network, document or host bridge", async () => {
    const r = await run(
      "table([typeof console, typeof setTimeout, typeof fetch, typeof document, typeof __vane_host, typeof Math, typeof JSON, typeof Date].map(function (t) { return [t]; }))",
    );
    expect(r.plots[0]).toMatchObject({
      rows: [["undefined", ""], ["undefined", ""], ["undefined", ""], ["undefined", ""], ["undefined", ""], ["object", ""], ["object", ""], ["function", ""]],
    });
  });

  it("gives every run a fresh context", async () => {
    await run("var leaked = 1; Array.prototype.extra = 2; globalThis.close = 'x';");
    const r = await run("hline(typeof leaked === 'undefined' && [].extra === undefined ? close[0] : -1)");
    expect(r.plots[0]).toMatchObject({ value: 1 });
  });
});

describe("output functions", () => {
  it("fill the plot records with defaults, taking options only of the right type", async () => {
    const r = await run(`
      plot([1], { color: 5, width: '3' });
      plot([1], { color: 'red', width: 3 });
      plotshape([0, 1, NaN, 2], { text: 'B', color: '#fff', position: 'above' });
      plotshape([1], { text: 7, position: 'top' });
      hline(5);
      hist([1, 2], { base: 1, color: '#123' });
      hist([1], { base: '1' });
      box(1, 4, 10, 5, { opacity: 0.5 });
      box('1', 4, 10, 5, null);
      label(3, 9.5, 42, { position: 'below', color: '#0f0' });
      label(3, 9.5);
      label(3, 9.5, null, { position: 'above' });
    `);
    expect(r.error).toBeNull();
    expect(r.plots).toEqual([
      { kind: "line", data: [1], color: "#42a5f5", width: 1.5 },
      { kind: "line", data: [1], color: "red", width: 3 },
      { kind: "shape", marks: [{ index: 1, text: "B" }, { index: 3, text: "B" }], color: "#fff", position: "above" },
      { kind: "shape", marks: [{ index: 0, text: "" }], color: "#f0b429", position: "below" },
      { kind: "hline", value: 5, color: "#5c6b7a" },
      { kind: "hist", data: [1, 2], color: "#123", base: 1 },
      { kind: "hist", data: [1], color: "#42a5f5", base: 0 },
      { kind: "box", from: 1, to: 4, top: 10, bottom: 5, color: "#42a5f5", opacity: 0.5 },
      { kind: "box", from: NaN, to: 4, top: 10, bottom: 5, color: "#42a5f5", opacity: 0.12 },
      { kind: "label", index: 3, y: 9.5, text: "42", color: "#0f0", position: "below" },
      { kind: "label", index: 3, y: 9.5, text: "", color: "#e8eaed", position: "above" },
      { kind: "label", index: 3, y: 9.5, text: "", color: "#e8eaed", position: "above" },
    ]);
  });

  it("table turns rows into strings and keeps only known corners", async () => {
    const r = await run(`
      table([['a', 1], ['b', 2, '#f00'], ['c'], [undefined, 'v', null], 5, null], { corner: 'bottom-right', color: '#abc' });
      table('nope', { corner: 'middle' });
      table([['x', 'y']], { corner: 'top-left' });
    `);
    expect(r.plots).toEqual([
      {
        kind: "table",
        rows: [["a", "1"], ["b", "2", "#f00"], ["c", ""], ["", "v"], ["5", ""], ["null", ""]],
        corner: "bottom-right",
        color: "#abc",
      },
      { kind: "table", rows: [], corner: "top-left", color: "#9aa0aa" },
      { kind: "table", rows: [["x", "y"]], corner: "top-left", color: "#9aa0aa" },
    ]);
  });

  it.each([
    ["", false],
    ["pane();", false],
    ["pane('main');", false],
    ["pane('below');", true],
    ["pane('separate');", true],
    ["pane('new');", true],
    ["pane('new'); pane('main');", false],
    ["pane('Separate');", false],
  ])("pane: %s gives separate %s", async (src, separate) => {
    expect((await run(src)).separate).toBe(separate);
  });

  it.each([
    ["indicator('  ');", undefined],
    ["indicator();", undefined],
    ["indicator(' Mine ');", "Mine"],
    ["indicator('First'); indicator('Second');", "First"],
    ["indicator(''); indicator(12);", "12"],
  ])("indicator: %s names %s", async (src, name) => {
    const r = await run(src);
    expect(r.name).toBe(name);
    expect("name" in r).toBe(name !== undefined);
  });

  it("a script without output calls gives no plots and no error", async () => {
    expect(await run("var x = sma(close, 3);")).toEqual({ plots: [], error: null, separate: false, inputs: [] });
  });
});

describe("input", () => {
  it("declares settings in call order and reads the user's values with the default's type", async () => {
    const r = await run(
      `
      var len = input('len', 14, { min: 1, max: 200, step: 1, group: 'Main' });
      var len2 = input('len', 14);
      var show = input('show', true);
      var src = input('source', 'close', { options: ['close', 'open', 3] });
      var unnamed = input('', 5);
      var bad = input('bad', 1, { min: '0', options: 'x', group: 4 });
      var nodef = input('nodef');
      table([[len, typeof len], [len2], [show, typeof show], [src], [unnamed], [bad], [nodef]]);
    `,
      bars10,
      { inputs: { len: "12", show: "", source: 3, bad: "abc", extra: 1 } },
    );
    expect(r.error).toBeNull();
    expect(r.plots[0]).toMatchObject({
      rows: [["12", "number"], ["12", ""], ["false", "boolean"], ["3", ""], ["5", ""], ["NaN", ""], ["0", ""]],
    });
    expect(r.inputs).toEqual([
      { name: "len", value: 12, default: 14, type: "number", min: 1, max: 200, step: 1, group: "Main" },
      { name: "len", value: 12, default: 14, type: "number" },
      { name: "show", value: false, default: true, type: "boolean" },
      { name: "source", value: "3", default: "close", type: "string", options: ["close", "open", "3"] },
      { name: "bad", value: NaN, default: 1, type: "number" },
      { name: "nodef", value: 0, default: 0, type: "number" },
    ]);
  });

  it("uses only the map's own entries", async () => {
    const r = await run("hline(input('toString', 3)); hline(input('constructor', 4));", bars10, { inputs: {} });
    expect(r.plots.map((p) => (p.kind === "hline" ? p.value : null))).toEqual([3, 4]);
  });
});
