// How much room the price axis leaves above the candles, so the block at the pane's top (the header and the
// legend) does not lie over them.

/** The chart library's own margins above and below the candles, as shares of the price range. */
export const DEFAULT_TOP_GAP = 0.2;
export const BOTTOM_GAP = 0.1;

/**
 * The top margin (a share of the price range) that keeps the top `clear` pixels of a pane `height` pixels high
 * free of candles: never below the library's own, and kept for at most 60 % of the pane.
 */
export function topGapFor(clear: number, height: number): number {
  if (!(height > 0) || !(clear > 0)) return DEFAULT_TOP_GAP;
  const f = Math.min(clear + 6, height * 0.6) / height;
  return Math.max(DEFAULT_TOP_GAP, (f * (1 + BOTTOM_GAP)) / (1 - f));
}
