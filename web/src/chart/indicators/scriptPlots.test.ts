import { describe, expect, it } from "vitest";
import type { Candle } from "../../bridge/records";
import type { PlotRecord, ScriptResult } from "../../script/types";
import { alignBars, bucketDelta, clampIndex, mentionsDelta, planDraw, rowsForData, rowsForDataFrom, symbolNames, toRgba } from "./scriptPlots";

const bar = (time: number, close = 10): Candle => ({ time, open: close, high: close + 1, low: close - 1, close, volume: 5 });
const bars = (n: number, step = 60) => Array.from({ length: n }, (_, i) => bar(1000 * 60 + i * step, 10 + i));
const result = (plots: PlotRecord[], separate = false): ScriptResult => ({ plots, error: null, separate, inputs: [] });
const line = (v: number, color = "#111111"): PlotRecord => ({ kind: "line", data: [v, v, v], color, width: 2 });

describe("gathering", () => {
  it("finds literal symbol names only, each once", () => {
    const src = `var a = symbol("ES"); var b = symbol( 'NQ.c.0' ); symbol("ES");
      var c = symbol(name); var d = symbol("bad name"); mysymbol("X:1-2_3"); symbol("CME:6E")`;
    expect(symbolNames(src)).toEqual(["ES", "NQ.c.0", "CME:6E"]);
  });

  it.each([
    ["// cvd from order flow\nplot(close)", true],
    ["plot(delta)", true],
    ["var deltaSum = 0; var mycvd = 1; obj.delta_x", false],
    ["plot(close)", false],
  ])("whole-word delta in %j: %s", (src, want) => expect(mentionsDelta(src)).toBe(want));

  it("buckets delta into the last bar at or before it and drops the tail after the last bar", () => {
    const b = bars(3, 300); // 5-minute bars
    const t = b[0].time;
    const delta = [
      { time: t - 60, delta: 100 }, // before the first bar
      { time: t, delta: 1 }, { time: t + 240, delta: 2 },
      { time: t + 300, delta: 4 }, { time: t + 600, delta: 8 }, { time: t + 899, delta: 16 },
      { time: t + 900, delta: 1000 }, { time: t + 5000, delta: 1000 }, // after the last bar's end: the future during replay
    ];
    expect(bucketDelta(b, delta, 300)).toEqual([3, 4, 24]);
  });

  it("aligns another symbol to the bar times with NaN bars before its first", () => {
    const other = [bar(150, 1), bar(300, 2)];
    const out = alignBars(other, [100, 200, 300, 400]);
    expect(out.map((c) => c.time)).toEqual([100, 200, 300, 400]);
    expect(out.map((c) => c.close)).toEqual([NaN, 1, 2, 2]);
    expect(Number.isNaN(out[0].volume)).toBe(true);
  });
});

describe("draw planner", () => {
  const b = bars(3);

  it("draws the first six of eight lines and ignores a second histogram", () => {
    const plots: PlotRecord[] = Array.from({ length: 8 }, (_, i) => line(i, `#00000${i}`));
    plots.push({ kind: "hist", data: [1, -2, 3], color: "#aa0000", base: 0 }, { kind: "hist", data: [9, 9, 9], color: "#00aa00", base: 0 });
    const p = planDraw(result(plots), b);
    expect(p.indicator?.lines.map((l) => l.color)).toEqual(["#000000", "#000001", "#000002", "#000003", "#000004", "#000005"]);
    expect(p.indicator?.rows.get(b[1].time)).toEqual({ l0: 0, l1: 1, l2: 2, l3: 3, l4: 4, l5: 5, b0: -2 });
    expect(p.indicator?.hist).toEqual({ color: "#aa0000", base: 0 });
    expect(p.color).toBe("#000000");
  });

  it("turns five hlines into three own-pane levels, or five price lines and no indicator", () => {
    const hl = [1, 2, 3, 4, 5].map((v): PlotRecord => ({ kind: "hline", value: v, color: "#777777" }));
    const sep = planDraw(result(hl, true), b);
    expect(sep.indicator?.levels).toHaveLength(3);
    expect(sep.indicator?.rows.get(b[0].time)).toEqual({ h0: 1, h1: 2, h2: 3 });
    expect(sep.hlines).toEqual([]);
    const price = planDraw(result([...hl, { kind: "hline", value: NaN, color: "#1" }]), b);
    expect(price.indicator).toBeUndefined();
    expect(price.hlines.map((h) => h.value)).toEqual([1, 2, 3, 4, 5]);
  });

  it("gives only overlays for shapes, boxes and labels, cut and clamped to the bars", () => {
    const p = planDraw(result([
      { kind: "shape", marks: [{ index: 0, text: "" }, { index: 2, text: "B" }, { index: 3, text: "past" }], color: "#f00", position: "above" },
      { kind: "shape", marks: [{ index: 1, text: "s" }], color: "#0f0", position: "below" },
      { kind: "box", from: NaN, to: 1.9, top: 12, bottom: 9, color: "#42a5f5", opacity: 0.1 },
      { kind: "box", from: 0, to: 1, top: Infinity, bottom: 9, color: "#42a5f5", opacity: 0.1 },
      { kind: "label", index: -5, y: 11, text: "lo", color: "#fff", position: "above" },
      { kind: "label", index: 1_000_000, y: 11, text: "hi", color: "#fff", position: "below" },
      { kind: "table", rows: [["Bias", "long"]], corner: "top-right", color: "#ccc" },
    ]), b);
    expect(p.indicator).toBeUndefined();
    expect(p.marks).toEqual([
      { time: b[0].time, value: b[0].high, color: "#f00", text: "•", position: "above" },
      { time: b[2].time, value: b[2].high, color: "#f00", text: "B", position: "above" },
      { time: b[1].time, value: b[1].low, color: "#0f0", text: "s", position: "below" },
    ]);
    expect(p.boxes).toEqual([{ from: b[0].time, to: b[1].time, top: 12, bottom: 9, color: "#42a5f5", opacity: 0.1 }]);
    expect(p.labels.map((l) => l.time)).toEqual([b[0].time, b[2].time]);
    expect(p.table).toMatchObject({ time: b[2].time, value: b[2].close, corner: "top-right" });
    expect(clampIndex("x", 3)).toBe(0);
  });

  it("leaves a filled bar without a value and keeps the line aligned after it", () => {
    const own = [bar(60), bar(120), bar(240)]; // the chart fills 180 for display
    const p = planDraw(result([{ kind: "line", data: [1, 2, 4], color: "#fff", width: 1 }]), own);
    const chart = [60, 120, 180, 240].map((t) => ({ timestamp: t * 1000 }));
    expect(rowsForData(p.indicator?.rows, chart)).toEqual([{ l0: 1 }, { l0: 2 }, {}, { l0: 4 }]);
    expect(rowsForData(undefined, chart)).toEqual([{}, {}, {}, {}]);
    // From the last bar on only: the rows before it are kept as they were.
    const kept = [{ l0: 9 }, { l0: 9 }, { l0: 9 }];
    expect(rowsForDataFrom(p.indicator?.rows, chart, kept, 2)).toEqual([{ l0: 9 }, { l0: 9 }, {}, { l0: 4 }]);
  });
});

it.each([
  ["#42a5f5", 0.12, "rgba(66, 165, 245, 0.12)"],
  ["#fff", 1, "rgba(255, 255, 255, 1)"],
  ["42a5f5", 0.5, "rgba(66, 165, 245, 0.5)"],
  ["#zz0000", 0.3, "rgba(0, 0, 0, 0.3)"],
  ["", 0.3, "rgba(0, 0, 0, 0.3)"],
])("RGBA of %s at %s is %s", (c, o, want) => expect(toRgba(c, o)).toBe(want));
