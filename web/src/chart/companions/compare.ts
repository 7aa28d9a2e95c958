// Compare symbols: the stored list, its add and remove rules, and the percent-change series the `compareRS`
// indicator draws, aligned to the chart's bar times.
import type { Instrument } from "../../app/catalogue";
import { readText, writeText } from "../../app/storage";
import type { Candle } from "../../bridge/records";

export const COMPARE_KEY = "tickvane.compare:v1";
export const COMPARE_MAX = 4;
export const COMPARE_INDICATOR = "compareRS";
export const COMPARE_PANE = "compareRS";
/** The chart's own series first, then the compared entries in list order. */
export const COMPARE_COLORS = Object.freeze(["#e6e9ef", "#42a5f5", "#f0b429", "#ab47bc", "#26a69a"]);
export const COMPARE_SERIES = Object.freeze(["s0", "s1", "s2", "s3", "s4"] as const);

export type CompareRow = { time: number } & Partial<Record<(typeof COMPARE_SERIES)[number], number>>;

function isEntry(v: unknown): v is Instrument {
  const r = v as Partial<Instrument> | null;
  return typeof r === "object" && r !== null && typeof r.symbol === "string" && typeof r.dbSymbol === "string";
}

/** The stored list; anything but a JSON array reads as empty, and entries without a symbol key are skipped. */
export function readCompareList(): Instrument[] {
  const t = readText(COMPARE_KEY);
  if (t == null) return [];
  let v: unknown;
  try {
    v = JSON.parse(t);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  const out: Instrument[] = [];
  for (const e of v) if (isEntry(e) && out.length < COMPARE_MAX && !out.some((o) => o.dbSymbol === e.dbSymbol)) out.push(e);
  return out;
}

export function writeCompareList(list: readonly Instrument[]): void {
  writeText(COMPARE_KEY, JSON.stringify(list));
}

/** The list with the entry appended, or the same list when full, a duplicate, or the pane's own symbol. */
export function addCompare(list: readonly Instrument[], entry: Instrument, own: Pick<Instrument, "symbol" | "dbSymbol">): readonly Instrument[] {
  if (list.length >= COMPARE_MAX) return list;
  if (list.some((e) => e.dbSymbol === entry.dbSymbol)) return list;
  if (entry.symbol === own.symbol || entry.dbSymbol === own.dbSymbol) return list;
  return [...list, entry];
}

export function removeCompare(list: readonly Instrument[], key: string): readonly Instrument[] {
  return list.some((e) => e.dbSymbol === key) ? list.filter((e) => e.dbSymbol !== key) : list;
}

/**
 * Percent change of the bars' closes over ascending times: each time takes the close of the last bar at or
 * before it; the base is the first close found. No base, or a base of 0, gives a series without values.
 */
export function percentSeries(bars: readonly Candle[], times: readonly number[]): (number | undefined)[] {
  const out = new Array<number | undefined>(times.length).fill(undefined);
  let j = -1;
  let base: number | undefined;
  for (let i = 0; i < times.length; i++) {
    while (j + 1 < bars.length && bars[j + 1].time <= times[i]) j++;
    if (j < 0) continue;
    const v = bars[j].close;
    if (base === undefined) {
      base = v;
      if (!(base !== 0 && Number.isFinite(base))) return out.fill(undefined);
    }
    out[i] = (v / base - 1) * 100;
  }
  return out;
}

/**
 * One row per shown bar: `s0` the chart's own percent line, `s1`… each compared history, already resampled to
 * the chart's interval (`resampleBars`).
 */
export function compareRows(shown: readonly Candle[], histories: readonly (readonly Candle[])[]): CompareRow[] {
  const times = shown.map((b) => b.time);
  const series = [percentSeries(shown, times), ...histories.slice(0, COMPARE_MAX).map((h) => percentSeries(h, times))];
  return times.map((time, i) => {
    const row: CompareRow = { time };
    series.forEach((s, k) => {
      const v = s[i];
      if (v !== undefined) row[COMPARE_SERIES[k]] = v;
    });
    return row;
  });
}
