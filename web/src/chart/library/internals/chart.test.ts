import { describe, expect, it, vi } from "vitest";

const lib = vi.hoisted(() => ({ version: "10.0.2" }));
vi.mock("klinecharts", () => ({ version: () => lib.version }));

const { chartInsides } = await import("./chart");
const { clickCounter } = await import("./clicks");

const fn = () => undefined;
const store = () => ({
  getBarSpace: fn, dataIndexToCoordinate: fn, getStyles: fn, getIndicatorsByPaneId: fn, getDataList: fn,
  _dataList: [], _visibleRangeDataList: [], _visibleRange: { from: 0, to: 0, realFrom: 0, realTo: 0 },
});
const chart = (change: (c: Record<string, unknown>, s: Record<string, unknown>) => void = fn) => {
  const s: Record<string, unknown> = store();
  const c: Record<string, unknown> = { layout: fn, _layout: fn, getDrawPanes: fn, _drawPanes: [], _chartStore: s };
  change(c, s);
  return c;
};
const clicks = (change: (h: Record<string, unknown>) => void = fn) => {
  const h: Record<string, unknown> = { _clickCoordinate: { x: NaN, y: NaN }, _resetClickTimeout: fn, _lastTouchEventTimeStamp: 0 };
  change(h);
  return { _chartEvent: { _event: h } };
};

describe("the shims hand out only insides as they know them (else the library works alone)", () => {
  it.each([
    ["as known", "10.0.2", chart(), true],
    ["another library version", "10.0.3", chart(), false],
    ["no layout pass of its own", "10.0.2", chart((c) => delete c._layout), false],
    ["panes kept otherwise", "10.0.2", chart((c) => (c._drawPanes = new Map())), false],
    ["no store", "10.0.2", chart((c) => delete c._chartStore), false],
    ["a store without the bar space", "10.0.2", chart((_, s) => delete s.getBarSpace), false],
    ["bars kept otherwise", "10.0.2", chart((_, s) => (s._dataList = undefined)), false],
    ["no visible bars", "10.0.2", chart((_, s) => delete s._visibleRangeDataList), false],
    ["no visible range", "10.0.2", chart((_, s) => delete s._visibleRange), false],
    ["not a chart", "10.0.2", null, false],
  ])("a chart, %s", (_what, version, c, known) => {
    lib.version = version;
    expect(chartInsides(c) !== null).toBe(known);
  });

  it.each([
    ["as known", "10.0.2", clicks(), true],
    ["another library version", "10.0.3", clicks(), false],
    ["no click reset", "10.0.2", clicks((h) => delete h._resetClickTimeout), false],
    ["no first press", "10.0.2", clicks((h) => (h._clickCoordinate = null)), false],
    ["a touch already seen", "10.0.2", clicks((h) => (h._lastTouchEventTimeStamp = 5)), false],
    ["no event handler", "10.0.2", {}, false],
  ])("the click counter, %s", (_what, version, c, known) => {
    lib.version = version;
    expect(clickCounter(c) !== null).toBe(known);
  });
});
