import { beforeEach, describe, expect, it } from "vitest";
import type { InputDecl } from "../../script/types";
import { applyListOp, drawnPeriods, inputSections, legendLabel, parsePeriods } from "./indicatorList";
import { resetIndicatorIdsForTests, type IndicatorRecord } from "./indicators";
import { rsiSeries } from "./calc/rsi";

beforeEach(() => resetIndicatorIdsForTests());

function fill(n: number): IndicatorRecord[] {
  let list: IndicatorRecord[] = [];
  for (let i = 0; i < n; i++) list = applyListOp(list, { op: "addBuiltin", native: "MA", overlay: true }).list;
  return list;
}

describe("indicator list", () => {
  it("refuses the 31st entry and reuses a freed slot", () => {
    const full = fill(30);
    expect(full.map((r) => r.slot)).toEqual([...Array(30).keys()]);
    const refused = applyListOp(full, { op: "addScript", name: "S", source: "plot(close)" });
    expect(refused.added).toBeUndefined();
    expect(refused.list).toHaveLength(30);
    const without4 = applyListOp(full, { op: "remove", id: full[4].id }).list;
    const r = applyListOp(without4, { op: "addScript", name: "S", source: "plot(close)" });
    expect(r.added).toMatchObject({ slot: 4, kind: "script", name: "S", visible: true });
    expect(r.list[29]).toBe(r.added);
  });

  it("a hidden indicator keeps its slot and row; showing it again changes nothing else", () => {
    const list = fill(3);
    const hidden = applyListOp(list, { op: "toggle", id: list[1].id }).list;
    expect(hidden.map((r) => [r.slot, r.visible])).toEqual([[0, true], [1, false], [2, true]]);
    expect(applyListOp(hidden, { op: "toggle", id: list[1].id }).list).toEqual(list);
  });

  it("periods, colour and width apply to built-ins only, and nothing restores the default", () => {
    let list = applyListOp(fill(1), { op: "addScript", name: "S", source: "x" }).list;
    const [ma, s] = list;
    list = applyListOp(list, { op: "setPeriods", id: ma.id, periods: [20] }).list;
    list = applyListOp(list, { op: "setColor", id: ma.id, color: "#ff0000" }).list;
    list = applyListOp(list, { op: "setWidth", id: ma.id, width: 3 }).list;
    list = applyListOp(list, { op: "setPeriods", id: s.id, periods: [5] }).list;
    expect(list[0].builtin).toEqual({ native: "MA", overlay: true, params: [20], color: "#ff0000", lineWidth: 3 });
    expect(list[1]).toEqual(s);
    list = applyListOp(list, { op: "setColor", id: ma.id, color: undefined }).list;
    list = applyListOp(list, { op: "setWidth", id: ma.id, width: undefined }).list;
    list = applyListOp(list, { op: "setPeriods", id: ma.id, periods: undefined }).list;
    expect(list[0].builtin).toEqual({ native: "MA", overlay: true });
  });

  it("inputs are stored in the record", () => {
    let list = applyListOp([], { op: "addScript", name: "S", source: "x" }).list;
    list = applyListOp(list, { op: "setInput", id: list[0].id, name: "Length", value: 14 }).list;
    list = applyListOp(list, { op: "setInput", id: list[0].id, name: "Fast", value: true }).list;
    expect(list[0].inputs).toEqual({ Length: 14, Fast: true });
  });
});

describe("periods", () => {
  it.each([
    ["10, x, -5, 20", [10, 20]],
    ["x", undefined],
    ["", undefined],
    [" 7 ,,0, Infinity, 1e3", [7, 1000]],
  ])("%j reads as %j", (text, want) => expect(parsePeriods(text)).toEqual(want));

  it("are drawn as whole bars no longer than the bars loaded", () => {
    expect(drawnPeriods([2.5, 1e9, 0.2], 500, "MA")).toEqual([3, 500, 1]);
    expect(drawnPeriods(undefined, 500, "MA")).toBeUndefined();
  });

  it.each([
    ["BOLL", [20, 1.5], 500, [20, 1.5]],
    ["BOLL", [20, 2.5], 10, [10, 2.5]],
    ["SAR", [2.5, 1.5, 25], 10, [2.5, 1.5, 25]],
    ["SMA", [12.4, 2.5], 500, [12, 2.5]],
    ["KDJ", [9.4, 2.6, 3], 500, [9, 3, 3]],
  ])("%s %j over %i bars: a multiplier, a weight or an acceleration keeps its value, bar counts are whole bars", (native, typed, bars, drawn) => {
    expect(drawnPeriods(typed, bars, native)).toEqual(drawn);
  });

  it("show in the legend behind the name", () => {
    const ma = (params?: number[]) => ({ name: "MA", kind: "builtin" as const, builtin: { native: "MA", overlay: true, params } });
    expect([legendLabel(ma([20])), legendLabel(ma([50])), legendLabel(ma([5, 10])), legendLabel(ma())]).toEqual(["MA 20", "MA 50", "MA 5,10", "MA"]);
  });
});

it("input sections keep the order of first appearance, ungrouped inputs without heading", () => {
  const d = (name: string, group?: string): InputDecl => ({ name, value: 1, default: 1, type: "number", group });
  const s = inputSections([d("a", "Style"), d("b"), d("c", "Lengths"), d("e", "Style"), d("f")]);
  expect(s.map((x) => [x.group, x.inputs.map((i) => i.name)])).toEqual([["Style", ["a", "e"]], [undefined, ["b", "f"]], ["Lengths", ["c"]]]);
});

describe("RSI", () => {
  it("reads 100 in a steadily rising market, 0 in a falling one, 50 when flat", () => {
    const up = Array.from({ length: 40 }, (_, i) => 100 + i);
    expect(rsiSeries(up, 14).slice(14)).toEqual(new Array(26).fill(100));
    expect(rsiSeries([...up].reverse(), 14)[39]).toBe(0);
    expect(rsiSeries(new Array(30).fill(5), 6)[29]).toBe(50);
    expect(rsiSeries(up, 14).slice(0, 14).every((v) => v === undefined)).toBe(true);
  });

  it("takes the plain sums of the window's gains and losses", () => {
    const r = rsiSeries([1, 2, 1, 3], 2);
    expect(r[2]).toBe(50);
    // Gains 2, losses 1 over the last two changes.
    expect(r[3]).toBeCloseTo(100 - 100 / 3, 10);
    // A loss that has left the window no longer counts: two rises read 100.
    expect(rsiSeries([5, 4, 5, 6], 2)[3]).toBe(100);
  });
});
