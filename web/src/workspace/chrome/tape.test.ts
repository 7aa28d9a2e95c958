import { describe, expect, it } from "vitest";
import { findInstrument } from "../../app/catalogue";
import { tapeItemText, tapePassSeconds, tapeScrolls, tapeStep, tapeTime } from "./tape";

describe("ticker tape", () => {
  const ZN = findInstrument("ZN")!;
  const CL = findInstrument("CL")!;
  it.each<[string, number | undefined, number | null, { price: string | null; change: string | null; up: boolean }]>([
    ["no quote yet: symbol only", undefined, null, { price: null, change: null, up: true }],
    ["a price without a change", 71.5, null, { price: "71.50", change: null, up: true }],
    ["zero change counts as up", 71.5, 0, { price: "71.50", change: "+0.00%", up: true }],
    ["a fall", 70.123, -1.234, { price: "70.12", change: "-1.23%", up: false }],
  ])("%s", (_w, last, pct, out) => expect(tapeItemText(CL, last, pct)).toEqual({ symbol: "CL", ...out }));

  it("prices carry the tick's decimals", () => {
    expect(tapeItemText(ZN, 110.5, 0.1).price).toBe("110.500000");
  });

  it.each([[300, 300, false], [301, 300, false], [301.5, 300, true], [900, 300, true]])("copy %d in %d scrolls: %s", (c, v, s) =>
    expect(tapeScrolls(c, v)).toBe(s));

  it.each([[1, 20], [5, 20], [6, 24], [12, 48]])("%d items pass in %d s", (n, s) => expect(tapePassSeconds(n)).toBe(s));

  it.each<[string, number, number, { px: number; ms: number }]>([
    ["slow: a pixel at a time", 400, 40_000, { px: 1, ms: 100 }],
    ["fast: whole pixels at least 50 ms apart", 1800, 48_000, { px: 2, ms: 2 / (1800 / 48_000) }],
    ["exactly a pixel each 50 ms", 400, 20_000, { px: 1, ms: 50 }],
    ["nothing to move", 0, 20_000, { px: 0, ms: Infinity }],
  ])("steps: %s", (_w, copy, pass, out) => {
    const s = tapeStep(copy, pass);
    expect(s.px).toBe(out.px);
    expect(s.ms).toBeCloseTo(out.ms, 9);
  });

  it("the time into a pass lands on whole steps, wraps at the end of the pass, and keeps the linear pace", () => {
    const pass = 48_000, copy = 1800, step = tapeStep(copy, pass);
    const px = (movedMs: number) => (tapeTime(movedMs, pass, copy, step.px) / pass) * copy;
    for (const ms of [0, 1, 26, 27, 53, 54, 1000, 47_999, 48_000, 48_027, 96_054, 5 * pass + 12_345])
      expect(Math.abs(px(ms) - Math.round(px(ms)))).toBeLessThan(1e-6);
    expect([px(0), px(53), px(54), px(1000)].map(Math.round)).toEqual([0, 0, 2, 36]);
    expect(Math.round(px(pass))).toBe(0);
    // Never ahead of the linear motion, and at most one step behind it.
    for (let ms = 0; ms < pass; ms += 997) {
      const linear = ((ms % pass) / pass) * copy;
      expect(px(ms)).toBeLessThanOrEqual(linear + 1e-6);
      expect(linear - px(ms)).toBeLessThan(step.px);
    }
    expect(tapeTime(100, 0, copy, 1)).toBe(0);
  });
});
