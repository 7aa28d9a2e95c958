// The ticker tape's item texts and its motion rule.
import { tickDecimals, type Instrument } from "../../app/catalogue";

export interface TapeItemText {
  symbol: string;
  price: string | null;
  change: string | null;
  up: boolean;
}

export function tapeItemText(inst: Instrument, last: number | undefined, changePct: number | null): TapeItemText {
  const price = last === undefined ? null : last.toFixed(tickDecimals(inst.tick));
  const has = price !== null && changePct !== null && Number.isFinite(changePct);
  const pct = has ? (changePct as number) : 0;
  return { symbol: inst.symbol, price, change: has ? `${pct >= 0 ? "+" : ""}${pct.toFixed(2)}%` : null, up: pct >= 0 };
}

/** Scrolls when one copy of the items is more than 1 px wider than the tape. */
export function tapeScrolls(copyWidth: number, visibleWidth: number): boolean {
  return copyWidth > visibleWidth + 1;
}

/** Seconds per pass of the scrolling tape. */
export function tapePassSeconds(items: number): number {
  return Math.max(20, 4 * items);
}

/**
 * How often the scrolling tape steps: its repaints take frames of their own (see `requestFirstTurn`), so it moves
 * a few whole pixels about twenty times a second rather than a fraction of one in every frame.
 */
export const TAPE_STEP_MS = 50;

/** Each step of a tape that passes `copyPx` in `passMs`: whole pixels, at least `minMs` apart. */
export function tapeStep(copyPx: number, passMs: number, minMs = TAPE_STEP_MS): { px: number; ms: number } {
  const speed = copyPx / passMs;
  if (!(speed > 0) || !Number.isFinite(speed)) return { px: 0, ms: Infinity };
  const px = Math.max(1, Math.ceil(speed * minMs));
  return { px, ms: px / speed };
}

/** The time into a pass that shows the last whole step reached after `movedMs` of motion. */
export function tapeTime(movedMs: number, passMs: number, copyPx: number, stepPx: number): number {
  if (!(passMs > 0) || !(copyPx > 0) || !(stepPx > 0)) return 0;
  const into = ((movedMs % passMs) + passMs) % passMs;
  const px = Math.floor((into / passMs) * copyPx / stepPx + 1e-9) * stepPx;
  return (px / copyPx) * passMs;
}
