// The intervals a pane offers: the enabled table rows, the user's custom lengths and the pinned favourites.
import { customIntervalRow, INTERVALS, intervalLabel, parseInterval, type IntervalRow } from "./intervals";

export function normaliseCustom(list: readonly number[]): number[] {
  return [...new Set(list.map((m) => Math.round(m)))].sort((a, b) => a - b);
}

/** The enabled rows of the table, then the custom rows in ascending order. */
export function enabledIntervals(custom: readonly number[]): IntervalRow[] {
  return [...INTERVALS.filter((r) => r.enabled), ...normaliseCustom(custom).map(customIntervalRow)];
}

/** The enabled table row of that length, if any. */
export function tableRowFor(m: number): IntervalRow | undefined {
  return INTERVALS.find((r) => r.enabled && r.minutes === m);
}

export function intervalId(m: number): string {
  return tableRowFor(m)?.id ?? `c${m}`;
}

/** The toolbar's pinned buttons, in table-then-custom order. */
export function pinnedIntervals(favs: readonly string[], custom: readonly number[]): IntervalRow[] {
  const f = new Set(favs);
  return enabledIntervals(custom).filter((r) => f.has(r.id));
}

/** Header and snapshot name: the table label, else the length in minutes ("140m"). */
export function intervalName(m: number): string {
  return tableRowFor(m)?.label ?? `${m}m`;
}

/** Text of the "All intervals" button: the current interval's label when it has no pinned button, then the caret. */
export function moreButtonText(m: number, favs: readonly string[], custom: readonly number[]): string {
  const pinned = pinnedIntervals(favs, custom).some((r) => r.minutes === m);
  return pinned ? "▾" : `${intervalLabel(m)} ▾`;
}

export function toggleFav(favs: readonly string[], id: string): string[] {
  return favs.includes(id) ? favs.filter((f) => f !== id) : [...favs, id];
}

/** Applying a typed interval: undefined when the text is none; a custom length joins the list unless the table has it. */
export function applyCustomText(text: string, custom: readonly number[]): { interval: number; custom: number[] } | undefined {
  const m = parseInterval(text);
  if (m === undefined) return undefined;
  return { interval: m, custom: tableRowFor(m) ? [...custom] : normaliseCustom([...custom, m]) };
}

/** Removes a custom length and its pin; the current interval is left as it is. */
export function removeCustom(custom: readonly number[], favs: readonly string[], m: number): { custom: number[]; favs: string[] } {
  return { custom: custom.filter((c) => c !== m), favs: favs.filter((f) => f !== `c${m}`) };
}
