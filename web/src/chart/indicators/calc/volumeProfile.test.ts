import { describe, expect, it } from "vitest";
import { profile, profileRects, utcSessions, visibleSlice } from "./volumeProfile";

const bar = (low: number, high: number, volume: number) => ({ low, high, volume });

describe("profile", () => {
  it("is nothing for no bars or a flat range", () => {
    expect(profile([])).toBeUndefined();
    expect(profile([bar(5, 5, 10), bar(5, 5, 3)])).toBeUndefined();
  });

  it("spreads volume evenly and puts a bar at hi into the top bin", () => {
    const p = profile([bar(0, 64, 0), bar(0, 3.5, 100), bar(64, 64, 7)])!;
    expect(p.bins.slice(0, 5)).toEqual([25, 25, 25, 25, 0]);
    expect(p.bins[63]).toBe(7);
    expect(p.bins.reduce((a, b) => a + b, 0)).toBe(107);
  });

  it("picks the lower of equal bins and grows the value area upward on ties", () => {
    // bins 10 and 20 hold 50 each; 9 and 11 hold 10 each
    const p = profile([bar(0, 64, 0), bar(10, 10.5, 50), bar(20, 20.5, 50), bar(9, 9.5, 10), bar(11, 11.5, 10)])!;
    expect([p.vpocIdx, p.maxVol]).toEqual([10, 50]);
    expect(p.vpoc).toBe(10.5);
    // target 84 of 120: 50; 11 (ties with 9, goes up) 60; 9 (10 > 0) 70; then empty ties climb up to 20
    expect([p.vaLoIdx, p.vaHiIdx]).toEqual([9, 20]);
    expect([p.val, p.vah]).toEqual([9, 21]);
  });

  it("of zero-volume bars has maxVol 0 and draws nothing", () => {
    const p = profile([bar(1, 2, 0), bar(2, 3, 0)])!;
    expect(p.maxVol).toBe(0);
    expect(profileRects(p, () => 0, { x1: 0, y1: 0, x2: 0, y2: 100 }, 500)).toEqual([]);
  });
});

it("sessions split at midnight UTC", () => {
  const t0 = Date.UTC(2026, 0, 5, 23, 0) / 1000;
  const bars = Array.from({ length: 121 }, (_, i) => ({ time: t0 + i * 60 }));
  const s = utcSessions(bars);
  expect(s.map((x) => x.bars.length)).toEqual([60, 61]);
  expect(s[1].start).toBe(Date.UTC(2026, 0, 6) / 1000);
  expect(s[0].end).toBe(t0 + 59 * 60);
});

it("the visible slice takes floor(first) to ceil(last), within the data", () => {
  const d = [0, 1, 2, 3, 4, 5];
  expect(visibleSlice(d, 1.5, 3.2)).toEqual([1, 2, 3, 4]);
  expect(visibleSlice(d, -3, 99)).toEqual(d);
  expect(visibleSlice([], 0, 3)).toEqual([]);
});

it("range bars grow leftward from the pane's edge, session bars rightward from their first bar", () => {
  const p = profile([bar(0, 64, 0), bar(0, 0.5, 10), bar(1, 1.5, 5)])!;
  const y = (price: number) => 640 - price * 10;
  const range = profileRects(p, y, { x1: 300, y1: 0, x2: 300, y2: 640 }, 1000);
  expect(range.map((r) => [r.x + r.width, Math.round(r.width)])).toEqual([[1000, 320], [1000, 160]]);
  expect(range[0].color).toBe("rgba(255,167,38,0.85)");
  const session = profileRects({ ...p, anchor: "session" }, y, { x1: 100, y1: 0, x2: 200, y2: 640 }, 1000);
  expect(session.map((r) => [r.x, r.width])).toEqual([[100, 90], [100, 45]]);
});
