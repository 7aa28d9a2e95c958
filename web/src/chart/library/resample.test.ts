import { describe, expect, it } from "vitest";
import { DisplayBars, fillGaps, resampleBars } from "./resample";
import type { Candle } from "../../bridge/records";

const T0 = Date.UTC(2024, 0, 15, 10, 0) / 1000; // Monday 10:00 UTC
const bar = (time: number, o: number, h: number, l: number, c: number, v: number): Candle => ({ time, open: o, high: h, low: l, close: c, volume: v });
const minutes = (start: number, n: number) =>
  Array.from({ length: n }, (_, i) => bar(start + 60 * i, 100 + i, 101 + i, 99 + i, 100.5 + i, 10 + i));

describe("resampleBars", () => {
  it("returns the very input for an interval of 1 or less and for no bars", () => {
    const bars = minutes(T0, 3);
    expect(resampleBars(bars, 1)).toBe(bars);
    expect(resampleBars(bars, 0)).toBe(bars);
    expect(resampleBars(bars, NaN)).toBe(bars);
    const empty: Candle[] = [];
    expect(resampleBars(empty, 5)).toBe(empty);
  });

  it("merges 10:00-10:09 into 10:00 and 10:05 without touching the input", () => {
    const bars = minutes(T0, 10);
    const before = JSON.stringify(bars);
    const out = resampleBars(bars, 5);
    expect(out).toEqual([
      bar(T0, 100, 105, 99, 104.5, 10 + 11 + 12 + 13 + 14),
      bar(T0 + 300, 105, 110, 104, 109.5, 15 + 16 + 17 + 18 + 19),
    ]);
    expect(JSON.stringify(bars)).toBe(before);
  });

  it("takes the extreme high and low from inside the bucket", () => {
    const out = resampleBars([bar(T0, 10, 11, 9, 10, 1), bar(T0 + 60, 10, 15, 9.5, 12, 1), bar(T0 + 120, 12, 12.5, 7, 8, 1)], 15);
    expect(out).toEqual([bar(T0, 10, 15, 7, 8, 3)]);
  });

  it("starts a bucket at its aligned start even when its first minute is missing", () => {
    const out = resampleBars([bar(T0 + 120, 1, 2, 0.5, 1.5, 4), bar(T0 + 360, 2, 3, 1, 2, 5)], 5);
    expect(out.map((b) => b.time)).toEqual([T0, T0 + 300]);
    expect(out[0]).toEqual(bar(T0, 1, 2, 0.5, 1.5, 4));
  });

  it("splits 23:59 and 00:00 UTC into different days for a 1-day interval", () => {
    const midnight = Date.UTC(2024, 0, 16) / 1000;
    const out = resampleBars([bar(midnight - 120, 1, 1, 1, 1, 1), bar(midnight - 60, 2, 2, 2, 2, 1), bar(midnight, 3, 3, 3, 3, 1)], 1440);
    expect(out.map((b) => b.time)).toEqual([midnight - 86400, midnight]);
    expect(out.map((b) => b.volume)).toEqual([2, 1]);
  });

  it("aligns 4-hour and 1-day buckets to UTC across a daylight-saving change", () => {
    // New York moves to daylight time at 2024-03-10 07:00 UTC; buckets do not move with it.
    const start = Date.UTC(2024, 2, 9, 20, 0) / 1000;
    const bars = minutes(start, 24 * 60);
    const h4 = resampleBars(bars, 240);
    expect(h4.map((b) => new Date(b.time * 1000).toISOString().slice(11, 16))).toEqual(
      ["20:00", "00:00", "04:00", "08:00", "12:00", "16:00", "20:00"].slice(0, h4.length));
    expect(h4.every((b) => b.time % 14400 === 0)).toBe(true);
    const d1 = resampleBars(bars, 1440);
    expect(d1.map((b) => b.time)).toEqual([Date.UTC(2024, 2, 9) / 1000, Date.UTC(2024, 2, 10) / 1000]);
    expect(d1[0].volume + d1[1].volume).toBe(bars.reduce((s, b) => s + b.volume, 0));
  });

  it("buckets a 7-minute interval from the epoch, not from the first bar", () => {
    const out = resampleBars(minutes(T0, 14), 7);
    for (const b of out) expect(b.time % 420).toBe(0);
    expect(out[0].time).toBeLessThanOrEqual(T0);
  });

  it("gives a bar that goes back in time a bucket of its own", () => {
    const out = resampleBars([bar(T0 + 600, 1, 1, 1, 1, 1), bar(T0, 2, 2, 2, 2, 1), bar(T0 + 610, 3, 3, 3, 3, 1)], 5);
    expect(out.map((b) => b.time)).toEqual([T0 + 600, T0, T0 + 600]);
  });
});

describe("fillGaps", () => {
  it("fills one missing minute with a flat bar at the previous close and no volume", () => {
    const a = bar(T0, 1, 2, 0.5, 1.5, 9), c = bar(T0 + 120, 1.6, 1.8, 1.4, 1.7, 3);
    expect(fillGaps([a, c], 60)).toEqual([a, bar(T0 + 60, 1.5, 1.5, 1.5, 1.5, 0), c]);
  });

  it("leaves longer gaps open and returns the input when nothing is filled", () => {
    const bars = [bar(T0, 1, 1, 1, 1, 1), bar(T0 + 180, 2, 2, 2, 2, 1), bar(T0 + 240, 3, 3, 3, 3, 1)];
    expect(fillGaps(bars, 60)).toBe(bars);
    const one = [bars[0]];
    expect(fillGaps(one, 60)).toBe(one);
    expect(fillGaps(bars, 0)).toBe(bars);
  });

  it("fills an unaligned gap of under two steps and keeps later bars", () => {
    const bars = [bar(T0, 1, 1, 1, 1, 1), bar(T0 + 90, 2, 2, 2, 2, 1), bar(T0 + 150, 3, 3, 3, 3, 1), bar(T0 + 270, 4, 4, 4, 4, 1)];
    expect(fillGaps(bars, 60).map((b) => b.time)).toEqual([T0, T0 + 60, T0 + 90, T0 + 150, T0 + 210, T0 + 270]);
  });

  it("works on resampled bars: one missing 5-minute bar is filled, an overnight gap is not", () => {
    const bars = [...minutes(T0, 5), ...minutes(T0 + 600, 5), ...minutes(T0 + 12 * 3600, 5)];
    const out = fillGaps(resampleBars(bars, 5), 300);
    expect(out.map((b) => (b.time - T0) / 60)).toEqual([0, 5, 10, 720]);
    expect(out[1].volume).toBe(0);
    expect(out[1].open).toBe(out[0].close);
  });
});

describe("DisplayBars", () => {
  // Live ticks of the bar in progress, new minutes, a skipped minute and a longer silence, in a fixed order.
  function* liveSteps(start: number): Generator<{ time: number; close: number }> {
    let t = start;
    let c = 100;
    for (let i = 0; i < 400; i++) {
      const r = (i * 7919) % 23;
      if (r < 14) c += (r % 3) - 1;
      else if (r < 20) t += 60;
      else if (r < 22) t += 120;
      else t += 60 * 47;
      yield { time: t, close: c };
    }
  }
  const merge = (bars: Candle[], s: { time: number; close: number }): Candle[] => {
    const last = bars[bars.length - 1];
    if (last.time === s.time) {
      const b = bar(s.time, last.open, Math.max(last.high, s.close), Math.min(last.low, s.close), s.close, last.volume + 1);
      return [...bars.slice(0, -1), b];
    }
    return [...bars, bar(s.time, s.close, s.close, s.close, s.close, 1)];
  };

  it.each([1, 3, 5, 15, 60, 240, NaN].flatMap((m) => [[m, true], [m, false]]))("equals resampling and filling afresh after every live step (interval %s, a skipped minute %s)", (m, skipped) => {
    const shaper = new DisplayBars();
    let bars = minutes(T0, 30);
    if (skipped) bars.splice(10, 1);
    const shown = shaper.update(bars, m);
    expect(shown).toEqual(fillGaps(resampleBars(bars, m), m * 60));
    const handed: { bar: Candle; text: string }[] = [];
    for (const s of liveSteps(bars[bars.length - 1].time)) {
      // The pane's arrays keep earlier bar objects, as merging does.
      const next = merge(bars, s);
      const out = shaper.update(next, m);
      expect(out).toBe(shown);
      expect(out).toEqual(fillGaps(resampleBars(next, m), m * 60));
      bars = next;
      for (const b of out.slice(-3)) handed.push({ bar: b, text: JSON.stringify(b) });
    }
    for (const h of handed) expect(JSON.stringify(h.bar)).toBe(h.text);
  });

  it.each([1, 5])("redoes a minute replaced anywhere before the last, as a replayed minute with more trades does (interval %s)", (m) => {
    const shaper = new DisplayBars();
    const a = minutes(T0, 30);
    shaper.update(a, m);
    for (const i of [0, 1, 12, 27, 28]) {
      const b = a.slice();
      b[i] = { ...a[i], volume: a[i].volume + 9 };
      expect(shaper.update(b, m)).toEqual(resampleBars(b, m));
      expect(shaper.update(a, m)).toEqual(resampleBars(a, m));
    }
  });

  it("starts afresh for other history or another interval", () => {
    const shaper = new DisplayBars();
    const a = minutes(T0, 20);
    const first = shaper.update(a, 5);
    const other = minutes(T0 + 600, 20);
    const second = shaper.update(other, 5);
    expect(second).not.toBe(first);
    expect(second).toEqual(resampleBars(other, 5));
    const third = shaper.update(other, 15);
    expect(third).not.toBe(second);
    expect(third).toEqual(resampleBars(other, 15));
    expect(shaper.update([], 15)).toEqual([]);
    expect(shaper.update(a.slice(0, 5), 15)).toEqual(resampleBars(a.slice(0, 5), 15));
  });
});
