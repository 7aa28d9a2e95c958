import { describe, expect, it } from "vitest";
import { findInstrument } from "../../app/catalogue";
import { tapeItemText, tapePassSeconds, tapeScrolls } from "./tape";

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
});
