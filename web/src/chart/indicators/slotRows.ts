// The rows a script slot indicator shows for the chart's bars, made from the plan the pane attached. Kept
// apart from the chart library, so the rules run in Node.
import type { KLineData } from "klinecharts";
import { rowsForDataFrom, type IndicatorPlan, type SlotRow } from "./scriptPlots";

/** What a slot indicator carries: the plan's rows and styles, the name and decimals for its tooltip. */
export interface SlotData {
  plan: IndicatorPlan;
  name: string;
  decimals: number;
  /** The rows are those of `data` for every bar before `time` (seconds): only the later ones are made again. */
  since?: { data: SlotData; time: number };
}

/**
 * The chart library deep-copies plain extend data (a Map would arrive empty), but keeps a function as it is,
 * so a slot indicator carries a getter.
 */
export type SlotDataRef = () => SlotData;

export function slotData(extendData: unknown): SlotData | undefined {
  return typeof extendData === "function" ? (extendData as SlotDataRef)() : undefined;
}

export type Row = SlotRow & { base?: number };

/**
 * The rows for the chart's bars, with the histogram's base on each. With the rows this gave before for the
 * same array (the chart replaced its last bar or appended bars in place), only the rows from bar `from` on
 * are written again (by default from the last bar on: the bars before it can no longer change).
 */
export function slotCalc(data: readonly KLineData[], sd: SlotData | undefined, prev?: Row[], from?: number): Row[] {
  const start = prev ? Math.max(0, Math.min(from ?? Infinity, prev.length - 1)) : 0;
  const rows = rowsForDataFrom(sd?.plan.rows, data, prev ?? new Array<Row>(data.length), start) as Row[];
  const base = sd?.plan.hist?.base;
  if (base === undefined || base === 0) return rows;
  for (let i = start; i < rows.length; i++) if (rows[i].b0 !== undefined) rows[i] = { ...rows[i], base };
  return rows;
}

/** The first bar at or after `time` (seconds); the bars are in time order. */
function firstAtOrAfter(data: readonly KLineData[], time: number): number {
  let lo = 0;
  let hi = data.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (Math.floor(data[mid].timestamp / 1000) < time) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Each slot indicator's last rows, with the plan and bars they were made for. */
const lastRows = new WeakMap<object, { sd: SlotData | undefined; data: readonly KLineData[]; rows: Row[] }>();

export function keptCalc(data: readonly KLineData[], indicator: object, sd: SlotData | undefined): Row[] {
  const k = lastRows.get(indicator);
  const kept = k !== undefined && k.data === data && data.length >= k.rows.length;
  let rows: Row[];
  if (kept && k.sd === sd) rows = slotCalc(data, sd, k.rows);
  else if (kept && sd?.since && sd.since.data === k.sd) rows = slotCalc(data, sd, k.rows, firstAtOrAfter(data, sd.since.time));
  else rows = slotCalc(data, sd);
  // Read once: kept, it would hold every earlier plan of the slot.
  if (sd) sd.since = undefined;
  lastRows.set(indicator, { sd, data, rows });
  return rows;
}

