// The form every built-in indicator's calculation takes, a step over kept state that gives one bar's row,
// and the small helpers the steps share.

export interface CalcBar {
  timestamp: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume?: number;
  turnover?: number;
}

export type CalcRow = Record<string, number | undefined>;

/**
 * One built-in: its state before the first bar, and the step that reads bar `i` (and earlier bars and rows)
 * and advances the state. State holds only numbers, flags and short arrays of numbers, so a copy is cheap;
 * anything kept per bar lives in arrays indexed by bar that a step only writes at its own bar.
 */
export interface BuiltinEngine<S extends object = Record<string, unknown>> {
  init(): S;
  step(s: S, d: readonly CalcBar[], i: number, out: readonly CalcRow[]): CalcRow;
}

export type Make = (params: readonly number[], keys: readonly string[]) => BuiltinEngine<never>;

export const vol = (b: CalcBar | undefined) => b?.volume ?? 0;

export const zeros = (n: number) => new Array<number>(n).fill(0);

export function maxHighMinLow(d: readonly CalcBar[], from: number, to: number): [number, number] {
  let hi = Number.MIN_SAFE_INTEGER;
  let lo = Number.MAX_SAFE_INTEGER;
  for (let j = from; j <= to; j++) {
    hi = Math.max(d[j].high ?? Number.MIN_SAFE_INTEGER, hi);
    lo = Math.min(d[j].low ?? Number.MAX_SAFE_INTEGER, lo);
  }
  return [hi, lo];
}

export function engine<S extends object>(e: BuiltinEngine<S>): BuiltinEngine<never> {
  return e as unknown as BuiltinEngine<never>;
}

/** Row `j` of the series, where `j` may be the bar being stepped (whose row is not in `out` yet). */
export function rowAt(out: readonly CalcRow[], row: CalcRow, i: number, j: number): CalcRow {
  return j === i ? row : out[j];
}
