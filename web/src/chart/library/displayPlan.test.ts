import { describe, expect, it } from "vitest";
import type { Candle } from "../../bridge/records";
import { firstAtOrAfter, planDisplay } from "./displayPlan";

const bar = (time: number, close = 100): Candle => ({ time, open: close, high: close, low: close, close, volume: 1 });

describe("planning the chart's data", () => {
  const display = [bar(0), bar(300), bar(600)];

  it("loads in full on first display and on a new interval, then updates from the last shown bar", () => {
    let r = planDisplay({ appliedKey: "", lastApplied: 0 }, display, 5);
    expect(r.plan).toEqual({ kind: "full", bars: display });
    expect(r.next).toEqual({ appliedKey: "5", lastApplied: 600 });

    r = planDisplay(r.next, display, 5);
    expect(r.plan).toEqual({ kind: "update", bars: [display[2]] });

    const grown = [...display, bar(900), bar(1200)];
    r = planDisplay({ appliedKey: "5", lastApplied: 600 }, grown, 5);
    expect(r.plan.kind).toBe("update");
    expect(r.plan.kind === "update" && r.plan.bars.map((b) => b.time)).toEqual([600, 900, 1200]);
    expect(r.next.lastApplied).toBe(1200);

    r = planDisplay({ appliedKey: "5", lastApplied: 600 }, display, 15);
    expect(r.plan.kind).toBe("full");
    expect(planDisplay({ appliedKey: "replay", lastApplied: 600 }, display, 5).plan.kind).toBe("full");
    expect(planDisplay({ appliedKey: "5", lastApplied: 0 }, [], 5).plan.kind).toBe("none");
  });

  it("finds the first bar at or after a time", () => {
    expect(firstAtOrAfter(display, -1)).toBe(0);
    expect(firstAtOrAfter(display, 300)).toBe(1);
    expect(firstAtOrAfter(display, 301)).toBe(2);
    expect(firstAtOrAfter(display, 601)).toBe(3);
  });
});
