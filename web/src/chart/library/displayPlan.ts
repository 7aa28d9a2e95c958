// What a chart is handed for its display bars: everything on a new interval, else only the bars since the last.
import type { Candle } from "../../bridge/records";

export interface ShownState {
  /** Interval text the chart was last fully loaded with; "" for nothing yet or a new symbol; "replay". */
  appliedKey: string;
  lastApplied: number;
}

export type DisplayPlan =
  | { kind: "none" }
  | { kind: "full"; bars: readonly Candle[] }
  | { kind: "update"; bars: readonly Candle[] };

/** Index of the first bar with time >= t (bars ascending). */
export function firstAtOrAfter(bars: readonly Candle[], t: number): number {
  let lo = 0;
  let hi = bars.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].time < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** What to hand the chart for these display bars, and the state after it. */
export function planDisplay(state: ShownState, display: readonly Candle[], interval: number): { plan: DisplayPlan; next: ShownState } {
  const n = display.length;
  if (n === 0) return { plan: { kind: "none" }, next: state };
  const newest = display[n - 1].time;
  const key = String(interval);
  if (state.appliedKey !== key) return { plan: { kind: "full", bars: display }, next: { appliedKey: key, lastApplied: newest } };
  const bars = newest > state.lastApplied ? display.slice(firstAtOrAfter(display, state.lastApplied)) : [display[n - 1]];
  return { plan: { kind: "update", bars }, next: { appliedKey: key, lastApplied: newest } };
}
