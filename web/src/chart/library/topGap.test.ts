import { describe, expect, it } from "vitest";
import { BOTTOM_GAP, DEFAULT_TOP_GAP, topGapFor } from "./topGap";

/** Where the highest candle lies, in px from the pane's top, with the range spread as the library spreads it. */
const highestAt = (gap: number, height: number) => (height * gap) / (1 + gap + BOTTOM_GAP);

describe("the price axis's top margin", () => {
  it.each([
    ["no legend", 0, 400],
    ["a short legend the library's margin already clears", 30, 400],
    ["no height yet", 100, 0],
  ])("%s keeps the library's own", (_, clear, height) => {
    expect(topGapFor(clear, height)).toBe(DEFAULT_TOP_GAP);
  });
  it.each([[110, 400], [110, 200], [200, 500]])("a block of %i px over a %i px pane stays above the candles", (clear, height) => {
    const at = highestAt(topGapFor(clear, height), height);
    expect(at).toBeGreaterThanOrEqual(clear + 6 - 1e-9);
    expect(at).toBeLessThan(clear + 7);
  });
  it("leaves the candles at least 40 % of a pane the block would fill", () => {
    expect(highestAt(topGapFor(300, 200), 200)).toBeCloseTo(120, 6);
  });
});
