import { afterEach, describe, expect, it } from "vitest";
import { findInstrument, type Instrument } from "../../app/catalogue";
import { setStorageForTests } from "../../app/storage";
import type { Candle } from "../../bridge/records";
import { addCompare, COMPARE_KEY, compareRows, percentSeries, readCompareList, removeCompare, writeCompareList } from "./compare";
import { fillGaps, resampleBars } from "../library/resample";

const inst = (s: string) => findInstrument(s) as Instrument;
const bar = (time: number, close: number): Candle => ({ time, open: close, high: close, low: close, close, volume: 1 });
const round = (vs: (number | undefined)[]) => vs.map((v) => (v === undefined ? v : Math.round(v * 1e6) / 1e6));

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), map: m };
}

afterEach(() => setStorageForTests(undefined));

describe("compare list", () => {
  const own = inst("ES");
  it("appends, but a fifth entry, a duplicate or the pane's own symbol changes nothing", () => {
    let list: readonly Instrument[] = [];
    for (const s of ["NQ", "CL", "GC", "NQ", "ES"]) list = addCompare(list, inst(s), own);
    expect(list.map((e) => e.symbol)).toEqual(["NQ", "CL", "GC"]);
    list = addCompare(list, inst("SI"), own);
    const full = list;
    expect(addCompare(full, inst("ZN"), own)).toBe(full);
    expect(full.map((e) => e.symbol)).toEqual(["NQ", "CL", "GC", "SI"]);
    expect(removeCompare(full, inst("CL").dbSymbol).map((e) => e.symbol)).toEqual(["NQ", "GC", "SI"]);
    expect(removeCompare(full, "nope")).toBe(full);
  });

  it.each([
    ["absent", undefined, []],
    ["not JSON", "{", []],
    ["an object", '{"a":1}', []],
    ["entries without a key", JSON.stringify([{ symbol: "X" }, 3, null]), []],
  ])("a stored value that is %s reads as empty", (_, stored, want) => {
    setStorageForTests(memory(stored === undefined ? {} : { [COMPARE_KEY]: stored }));
    expect(readCompareList()).toEqual(want);
  });

  it("round-trips through storage, holding at most four", () => {
    const s = memory();
    setStorageForTests(s);
    writeCompareList([inst("NQ"), inst("CL")]);
    expect(readCompareList().map((e) => e.symbol)).toEqual(["NQ", "CL"]);
    s.map.set(COMPARE_KEY, JSON.stringify(["NQ", "CL", "GC", "SI", "ZN"].map(inst)));
    expect(readCompareList().map((e) => e.symbol)).toEqual(["NQ", "CL", "GC", "SI"]);
  });
});

describe("percent series", () => {
  it("takes the last close at or before each time, from the first close found", () => {
    const bars = [bar(100, 50), bar(200, 55), bar(400, 45)];
    expect(round(percentSeries(bars, [100, 200, 300, 400]))).toEqual([0, 10, 10, -10]);
  });

  it("a late start has no values before its first bar and 0 % there", () => {
    expect(round(percentSeries([bar(300, 20), bar(400, 30)], [100, 200, 300, 400]))).toEqual([undefined, undefined, 0, 50]);
  });

  it.each([
    ["a first close of 0", [bar(100, 0), bar(200, 5)]],
    ["no bars", []],
    ["every bar after the last time", [bar(900, 5)]],
  ])("%s gives no values", (_, bars) => {
    expect(percentSeries(bars, [100, 200, 300]).every((v) => v === undefined)).toBe(true);
  });

  it("rows stay aligned with the chart's bars across a filled gap", () => {
    // The chart misses its 00:02 bar, which gap filling puts back; the other symbol has it.
    const own = fillGaps([bar(0, 100), bar(60, 101), bar(180, 103)], 60);
    const other = [bar(0, 10), bar(60, 11), bar(120, 12), bar(180, 13)];
    const rows = compareRows(own, [other]);
    expect(rows.map((r) => r.time)).toEqual([0, 60, 120, 180]);
    expect(rows.map((r) => r.s0?.toFixed(2))).toEqual(["0.00", "1.00", "1.00", "3.00"]);
    expect(rows.map((r) => r.s1?.toFixed(2))).toEqual(["0.00", "10.00", "20.00", "30.00"]);
  });

  it("a compared history resampled to the interval lines up with the chart's buckets", () => {
    const own = [bar(0, 100), bar(300, 110)];
    const other = [0, 60, 120, 180, 240, 300, 360].map((t, i) => bar(t, 10 + i));
    const rows = compareRows(own, [resampleBars(other, 5), []]);
    // The first 5-minute bucket closes at 14, the second (partial) at 16.
    expect(rows.map((r) => round([r.s0, r.s1, r.s2]))).toEqual([[0, 0, undefined], round([10, (16 / 14 - 1) * 100, undefined])]);
  });
});
