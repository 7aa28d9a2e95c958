import { expect, it } from "vitest";
import type { Candle } from "../../bridge/records";
import type { IndicatorSpec, OverlaySpec, PaneChart } from "../library/chartApi";
import { clearAllSlots, drawBuiltins, drawPlan } from "./drawSlots";
import type { IndicatorRecord } from "./indicators";
import { planDraw } from "./scriptPlots";

function fakeChart(visible: Candle[] = []) {
  const indicators: IndicatorSpec[] = [];
  const overlays: OverlaySpec[] = [];
  const chart = {
    createIndicator: (s: IndicatorSpec) => {
      if (s.name === "NOPE") throw new Error("unknown indicator");
      indicators.push(s);
      return s.id ?? s.name;
    },
    removeIndicator: (f: { id?: string; name?: string }) => {
      for (let i = indicators.length - 1; i >= 0; i--) if ((f.id && indicators[i].id === f.id) || (!f.id && f.name === indicators[i].name)) indicators.splice(i, 1);
    },
    createOverlay: (s: OverlaySpec) => {
      overlays.push(s);
      return "o";
    },
    removeOverlay: (f?: { groupId?: string }) => {
      for (let i = overlays.length - 1; i >= 0; i--) if (!f?.groupId || overlays[i].groupId === f.groupId) overlays.splice(i, 1);
    },
    visibleBars: () => visible,
  } as unknown as PaneChart;
  return { chart, indicators, overlays };
}

const builtin = (slot: number, native: string, overlay: boolean, extra: Partial<NonNullable<IndicatorRecord["builtin"]>> = {}, visible = true): IndicatorRecord =>
  ({ id: `ind_${slot}`, name: native, kind: "builtin", source: "", visible, slot, builtin: { native, overlay, ...extra } });

it("draws built-ins slot by slot: two MAs in the price pane, RSI in its own, hidden and failing ones skipped", () => {
  const { chart, indicators } = fakeChart();
  const drawn = new Map<number, string>();
  drawBuiltins(chart, [
    builtin(0, "MA", true, { params: [20] }), builtin(1, "MA", true, { params: [2.5, 1e9] }), builtin(2, "RSI", false),
    builtin(3, "MACD", false, {}, false), builtin(4, "NOPE", false), builtin(5, "EMA", true, { color: "#ff0000", lineWidth: 3 }),
    builtin(6, "BOLL", true, { params: [20.4, 1.5] }),
  ], 400, drawn);
  expect(indicators.map((i) => [i.name, i.paneId, i.calcParams, i.id])).toEqual([
    ["MA", "candle_pane", [20], "vaneBuiltin0"], ["MA", "candle_pane", [3, 400], "vaneBuiltin1"],
    ["RSI", "vaneBuiltinPane2", undefined, "vaneBuiltin2"], ["EMA", "candle_pane", undefined, "vaneBuiltin5"],
    ["BOLL", "candle_pane", [20, 1.5], "vaneBuiltin6"],
  ]);
  expect((indicators[3].styles as { lines: unknown[] }).lines).toEqual(new Array(6).fill({ color: "#ff0000", size: 3 }));
  expect(indicators[0].styles).toBeUndefined();
  expect([...drawn]).toEqual([[0, "MA"], [1, "MA"], [2, "RSI"], [5, "EMA"], [6, "BOLL"]]);
  clearAllSlots(chart, drawn);
  expect(indicators).toEqual([]);
  expect(drawn.size).toBe(0);
});

it("draws the range profile anchored at the last visible bar and one session profile per UTC day", () => {
  const t0 = Date.UTC(2026, 0, 5, 23, 58) / 1000;
  const bars = Array.from({ length: 4 }, (_, i) => ({ time: t0 + i * 60, open: 10, high: 11 + i, low: 9, close: 10, volume: 100 }));
  const { chart, overlays } = fakeChart(bars);
  const drawn = new Map<number, string>();
  drawBuiltins(chart, [builtin(0, "VRVP", true), builtin(1, "SVP", true)], 4, drawn);
  const range = overlays.filter((o) => o.groupId === "volumeProfile_0");
  expect(range.map((o) => o.points)).toEqual([[{ timestamp: bars[3].time * 1000, value: 14 }, { timestamp: bars[3].time * 1000, value: 9 }]]);
  const sessions = overlays.filter((o) => o.groupId === "sessionVolumeProfile_1");
  expect(sessions.map((o) => (o.points ?? []).map((p) => p.timestamp! / 1000))).toEqual([[t0, t0 + 60], [t0 + 120, t0 + 180]]);
  clearAllSlots(chart, drawn);
  expect(overlays).toEqual([]);
});

it("draws a script result into its slot: indicator on the price pane and its overlays in the slot's groups", () => {
  const { chart, indicators, overlays } = fakeChart();
  const bars = [60, 120].map((t) => ({ time: t, open: 1, high: 2, low: 0, close: 1, volume: 1 }));
  const plan = planDraw({
    plots: [
      { kind: "line", data: [1, 2], color: "#fff", width: 1 },
      { kind: "hline", value: 1.5, color: "#abc" },
      { kind: "shape", marks: [{ index: 1, text: "" }], color: "#f00", position: "below" },
    ],
    error: null, separate: false, inputs: [],
  }, bars);
  drawPlan(chart, 7, "My <b>script</b>", plan, bars, 2);
  expect(indicators.map((i) => [i.name, i.paneId, i.shortName])).toEqual([["vaneCustom7", "candle_pane", "My <b>script</b>"]]);
  expect(overlays.map((o) => [o.name, o.groupId])).toEqual([["vaneMark", "vaneMarks7"], ["vanePriceLine", "vaneHlines7"]]);
  expect(overlays[1].extendData).toEqual({ color: "#abc", label: "1.50" });
  clearAllSlots(chart, new Map());
  expect([indicators.length, overlays.length]).toEqual([0, 0]);
});
