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
