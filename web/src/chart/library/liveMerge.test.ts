import { describe, expect, it } from "vitest";
import type { Candle } from "../../bridge/records";
import { LiveMerger, mergeBar } from "./liveMerge";

const bar = (time: number, close = 100): Candle => ({ time, open: close, high: close, low: close, close, volume: 1 });

describe("merging live bars", () => {
  it("ignores older bars, replaces the same minute, appends later ones", () => {
    const bars = [bar(60), bar(120)];
    expect(mergeBar(bars, bar(60, 5))).toBe(bars);
    expect(mergeBar(bars, bar(120, 7)).map((b) => b.close)).toEqual([100, 7]);
    expect(mergeBar(bars, bar(180, 8)).map((b) => b.time)).toEqual([60, 120, 180]);
    expect(mergeBar([], bar(60))).toEqual([]);
    expect(bars).toHaveLength(2);
  });

  it("changes in place only arrays it made, a slot at a time, and gives a new array for a new bar", () => {
    const history = [bar(60), bar(120)];
    const frozen = JSON.stringify(history);
    const first = mergeBar(history, bar(120, 1));
    expect(first).not.toBe(history);
    expect(JSON.stringify(history)).toBe(frozen);
    const replaced = first[1];
    const tick = mergeBar(first, bar(120, 2));
    expect(tick).toBe(first);
    expect(tick.map((b) => b.close)).toEqual([100, 2]);
    expect(replaced.close).toBe(1);
    const next = mergeBar(tick, bar(180, 3));
    expect(next).not.toBe(tick);
    expect(tick.map((b) => b.time)).toEqual([60, 120]);
    expect(mergeBar(next, bar(180, 4))).toBe(next);
    expect(next.map((b) => [b.time, b.close])).toEqual([[60, 100], [120, 2], [180, 4]]);
  });

  it("keeps both minutes when two arrive within one repaint period, and checks every bar", () => {
    let bars: readonly Candle[] = [bar(0)];
    const checks: number[] = [];
    let scheduled = 0;
    const m = new LiveMerger({
      merge: (b) => (bars = mergeBar(bars, b)),
      check: (c) => checks.push(c),
      schedule: () => scheduled++,
    });
    m.push(bar(60, 1));
    m.push(bar(60, 2));
    m.push(bar(120, 3));
    expect(bars.map((b) => [b.time, b.close])).toEqual([[0, 100], [60, 2]]);
    expect(m.flush()).toEqual({ close: 3, live: true });
    expect(bars.map((b) => b.time)).toEqual([0, 60, 120]);
    expect(m.flush()).toBeUndefined();
    expect(checks).toEqual([1, 2, 3]);
    expect(scheduled).toBe(3);
  });

  it("merges an earlier minute at once, keeps the pending live bar, and checks and marks only live prices", () => {
    let bars: readonly Candle[] = [bar(0)];
    const merged: number[] = [];
    const checks: number[] = [];
    const m = new LiveMerger({
      merge: (b) => {
        merged.push(b.time);
        bars = mergeBar(bars, b);
      },
      check: (c) => checks.push(c),
      schedule: () => {},
    });
    m.push(bar(600, 5));
    m.push(bar(300, 1), false);
    m.push(bar(360, 2), false);
    expect(merged).toEqual([300, 360]);
    expect(m.flush()).toEqual({ close: 5, live: true });
    // A replayed bar of the pending minute takes its place, and its flush is no live price.
    m.push(bar(660, 6));
    m.push(bar(660, 6.5), false);
    expect(m.flush()).toEqual({ close: 6.5, live: false });
    expect(checks).toEqual([5, 6]);
  });

  it("says a settled bar is settled whether merged at once, flushed by a newer bar or flushed when due", () => {
    const merged: [number, boolean][] = [];
    const m = new LiveMerger({ merge: (b, settled) => merged.push([b.time, settled]), check: () => {}, schedule: () => {} });
    m.push(bar(600, 5));
    m.push(bar(300, 1), false, true);
    m.flush();
    m.push(bar(360, 2), false, true);
    m.push(bar(420, 3), false, false);
    m.push(bar(480, 4), false, true);
    m.flush();
    expect(merged).toEqual([[300, true], [600, false], [360, true], [420, false], [480, true]]);
  });
});
