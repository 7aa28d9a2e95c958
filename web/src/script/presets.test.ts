import { describe, expect, it } from "vitest";
import { runScript } from "./engine";
import { BLANK_SCRIPT, EDITOR_PLACEHOLDER, SCRIPT_PRESETS } from "./presets";
import { flatBars, syntheticBars } from "./testkit";
import type { Candle, LinePlot, PlotRecord, RunOptions, ScriptResult, ShapePlot } from "./types";

const BARS = syntheticBars(300, 11);
const NQ = syntheticBars(300, 23).map((b, i) => ({ ...b, time: BARS[i].time }));
const DELTA = BARS.map((_, i) => ((i * 37) % 11) - 5);
const OPTIONS: RunOptions = { symbols: { NQ }, delta: DELTA };

const source = (name: string): string => SCRIPT_PRESETS.find((p) => p.name === name)!.source;
const run = (name: string, bars: Candle[] = BARS, options: RunOptions = OPTIONS): Promise<ScriptResult> =>
  runScript(source(name), bars, options);
const lines = (r: ScriptResult): LinePlot[] => r.plots.filter((p): p is LinePlot => p.kind === "line");
const firstValue = (d: number[]): number => d.findIndex((v) => !Number.isNaN(v));

/** What each preset draws: pane, and each output call's kind and style, in order. */
type Shape = [PlotRecord["kind"], string, number?];
const EXPECTED: Record<string, { separate: boolean; plots: Shape[]; warmup?: number[] }> = {
  "EMA ribbon": { separate: false, plots: [["line", "#26a69a", 1.5], ["line", "#42a5f5", 1.5], ["line", "#ab47bc", 1.5]], warmup: [7, 20, 54] },
  "Range box": { separate: false, plots: [["box", "#42a5f5"], ["label", "#26a69a"], ["label", "#ef5350"]] },
  MACD: { separate: true, plots: [["hist", "#3a4150"], ["line", "#42a5f5", 1.5], ["line", "#f0b429", 1.5], ["hline", "#5c6b7a"]], warmup: [25, 33] },
  "Symbol spread": { separate: true, plots: [["line", "#42a5f5", 1.5], ["hline", "#5c6b7a"]], warmup: [0] },
  CVD: { separate: true, plots: [["line", "#26a69a", 1.5], ["hline", "#5c6b7a"]], warmup: [0] },
  VWAP: { separate: false, plots: [["line", "#f0b429", 2]], warmup: [0] },
  Supertrend: { separate: false, plots: [["line", "#26a69a", 2], ["line", "#ef5350", 2], ["shape", "#26a69a"], ["shape", "#ef5350"]] },
  "RSI levels": { separate: true, plots: [["line", "#42a5f5", 1.5], ["hline", "#ef5350"], ["hline", "#26a69a"]], warmup: [14] },
  ATR: { separate: true, plots: [["line", "#f0b429", 1.5]], warmup: [13] },
  "Keltner Channels": { separate: false, plots: [["line", "#ef5350", 1], ["line", "#42a5f5", 1], ["line", "#26a69a", 1]], warmup: [19, 19, 19] },
  "Donchian Channels": { separate: false, plots: [["line", "#ef5350", 1], ["line", "#787b86", 1], ["line", "#26a69a", 1]], warmup: [19, 19, 19] },
  "Ichimoku Cloud": {
    separate: false,
    plots: [["line", "#42a5f5", 1], ["line", "#ef5350", 1], ["line", "#26a69a", 1], ["line", "#ab47bc", 1], ["line", "#787b86", 1]],
    warmup: [8, 25, 51, 77, 0],
  },
};

describe("script presets", () => {
  it("are the twelve presets in the dialog's order, each opening with one to four comment lines", () => {
    expect(SCRIPT_PRESETS.map((p) => p.name)).toEqual(Object.keys(EXPECTED));
    for (const p of SCRIPT_PRESETS) {
      const lines = p.source.split("\n");
      const comments = lines.findIndex((l) => !l.startsWith("//"));
      expect(comments, p.name).toBeGreaterThanOrEqual(1);
      expect(comments, p.name).toBeLessThanOrEqual(4);
    }
    for (const [name, word] of [["MACD", "hist("], ["Range box", "box("], ["Range box", "label("], ["RSI levels", "pane("]]) {
      const head = source(name).split("\n").filter((l) => l.startsWith("//")).join("\n");
      expect(head, name).toContain(word);
    }
  });

  it.each(SCRIPT_PRESETS.map((p) => p.name))("%s runs and draws its plots over the whole series", async (name) => {
    const r = await run(name);
    const want = EXPECTED[name];
    expect(r.error).toBeNull();
    expect(r.separate).toBe(want.separate);
    expect(r.inputs).toEqual([]);
    expect(r.plots.map((p): Shape => [p.kind, p.color, ...(p.kind === "line" ? [p.width] : [])] as Shape)).toEqual(want.plots);
    for (const p of r.plots) if (p.kind === "line" || p.kind === "hist") expect(p.data).toHaveLength(BARS.length);
    if (want.warmup) {
      const ls = lines(r);
      expect(ls.map((l) => firstValue(l.data))).toEqual(want.warmup);
    }
  });

  it("MACD's histogram starts with its signal and is the line minus the signal", async () => {
    const r = await run("MACD");
    const [hist] = r.plots.filter((p) => p.kind === "hist") as { data: number[] }[];
    const [macd, signal] = lines(r);
    expect(firstValue(hist.data)).toBe(33);
    expect(hist.data[200]).toBeCloseTo(macd.data[200] - signal.data[200], 9);
  });

  it("Range box spans the last 30 bars between their high and low, with labels of 2 decimals", async () => {
    const r = await run("Range box");
    const last = BARS.slice(-30);
    const top = Math.max(...last.map((b) => b.high));
    const bottom = Math.min(...last.map((b) => b.low));
    expect(r.plots).toEqual([
      { kind: "box", from: 270, to: 299, top, bottom, color: "#42a5f5", opacity: 0.08 },
      { kind: "label", index: 299, y: top, text: top.toFixed(2), color: "#26a69a", position: "above" },
      { kind: "label", index: 299, y: bottom, text: bottom.toFixed(2), color: "#ef5350", position: "below" },
    ]);
  });

  it("Symbol spread subtracts NQ's close, and is empty without NQ bars", async () => {
    const [spread] = lines(await run("Symbol spread"));
    expect(spread.data[123]).toBeCloseTo(BARS[123].close - NQ[123].close, 9);
    const [none] = lines(await run("Symbol spread", BARS, {}));
    expect(none.data.every(Number.isNaN)).toBe(true);
  });

  it("CVD plots the running sum of delta", async () => {
    const [line] = lines(await run("CVD"));
    expect(line.data[299]).toBe(DELTA.reduce((a, b) => a + b, 0));
  });

  it("Ichimoku shifts its spans 26 bars forward and its lagging close 26 back", async () => {
    const [tenkan, kijun, spanA, spanB, chikou] = lines(await run("Ichimoku Cloud")).map((l) => l.data);
    const mid = (i: number, n: number) => {
      const w = BARS.slice(i - n + 1, i + 1);
      return (Math.max(...w.map((b) => b.high)) + Math.min(...w.map((b) => b.low))) / 2;
    };
    expect(tenkan[100]).toBeCloseTo(mid(100, 9), 9);
    expect(kijun[100]).toBeCloseTo(mid(100, 26), 9);
    expect(spanA[126]).toBeCloseTo((tenkan[100] + kijun[100]) / 2, 9);
    expect(spanB[126]).toBeCloseTo(mid(100, 52), 9);
    expect(chikou[100]).toBe(BARS[126].close);
    expect(chikou.slice(-26).every(Number.isNaN)).toBe(true);
    expect(Number.isNaN(chikou[273])).toBe(false);
  });

  it("Supertrend flips down and up on a fixture, marking each flip", async () => {
    // Quiet rise, a sharp fall, then a sharp rise.
    const closes = [
      ...Array.from({ length: 40 }, (_, i) => 100 + i * 0.5),
      ...Array.from({ length: 30 }, (_, i) => 120 - i * 3),
      ...Array.from({ length: 40 }, (_, i) => 30 + i * 4),
    ];
    const bars = closes.map((c, i) => ({ time: 1_700_006_400 + i * 60, open: c, high: c + 1, low: c - 1, close: c, volume: 1 }));
    const r = await runScript(source("Supertrend"), bars, {});
    expect(r.error).toBeNull();
    const [up, down] = lines(r).map((l) => l.data);
    const [buy, sell] = r.plots.filter((p): p is ShapePlot => p.kind === "shape");
    expect(sell.marks.length).toBeGreaterThanOrEqual(1);
    expect(buy.marks.length).toBeGreaterThanOrEqual(1);
    expect(sell.marks[0].index).toBeGreaterThan(40);
    expect(sell.marks[0].index).toBeLessThan(50);
    expect(buy.marks[0].index).toBeGreaterThan(70);
    expect(buy.marks[0].index).toBeLessThan(80);
    expect(buy.marks[0]).toMatchObject({ text: "▲" });
    expect(sell.marks[0]).toMatchObject({ text: "▼" });
    expect(buy.position).toBe("below");
    expect(sell.position).toBe("above");
    // Each bar after the warm-up is on exactly one side, and every mark sits at a change of side.
    for (let i = 10; i < bars.length; i++) expect(Number.isNaN(up[i]) !== Number.isNaN(down[i]), `bar ${i}`).toBe(true);
    for (const m of sell.marks) expect(!Number.isNaN(up[m.index - 1]) && !Number.isNaN(down[m.index])).toBe(true);
    for (const m of buy.marks) expect(!Number.isNaN(down[m.index - 1]) && !Number.isNaN(up[m.index])).toBe(true);
    // No flips during the ATR warm-up, where every bar starts afresh.
    expect([...buy.marks, ...sell.marks].every((m) => m.index >= 10)).toBe(true);
  });

  it("run on a series shorter than their windows without errors", async () => {
    for (const p of SCRIPT_PRESETS) {
      const r = await runScript(p.source, flatBars([1, 2, 3]), {});
      expect(r.error, p.name).toBeNull();
      for (const l of r.plots) if (l.kind === "line" || l.kind === "hist") expect(l.data, p.name).toHaveLength(3);
    }
  });
});

describe("blank script", () => {
  it("is the Custom template whose line is also the editor's placeholder", async () => {
    expect(BLANK_SCRIPT).toEqual({ name: "Custom", source: "plot(ema(close, 20), { color: '#26a69a' });\n" });
    expect(EDITOR_PLACEHOLDER).toBe("plot(ema(close, 20), { color: '#26a69a' });");
    const r = await runScript(BLANK_SCRIPT.source, BARS, {});
    expect(r.plots).toHaveLength(1);
    expect(r.plots[0]).toMatchObject({ kind: "line", color: "#26a69a", width: 1.5 });
  });
});
