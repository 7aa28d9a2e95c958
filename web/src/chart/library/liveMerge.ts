// Merging live bars into a chart's bars, and the throttled merge of the bar in progress.
import type { Candle } from "../../bridge/records";

// Arrays made here by merging live bars. Only those are changed in place: a tick of the bar in progress then
// costs one slot instead of a copy of the whole history (a grid of charts ticks many times a second). Arrays
// handed in (history answers, the shared history cache) are copied once, on their first merge.
const merged = new WeakSet<readonly Candle[]>();

/**
 * The bars with a live bar merged: the bar in progress replaced, a newer one appended, an older one ignored.
 * A tick of the bar in progress changes an array this function made in place (its slot, never a bar object);
 * a new bar gives a new array.
 */
export function mergeBar(bars: readonly Candle[], bar: Candle): readonly Candle[] {
  const n = bars.length;
  if (n === 0) return bars;
  const last = bars[n - 1];
  if (bar.time < last.time) return bars;
  if (bar.time === last.time && merged.has(bars)) {
    (bars as Candle[])[n - 1] = bar;
    return bars;
  }
  const out = bars.slice(0, bar.time === last.time ? n - 1 : n);
  out.push(bar);
  merged.add(out);
  return out;
}

/**
 * The pending live bar and its throttled merge. A later bar flushes the pending one at once so a finished
 * minute is never lost, and an earlier one (a replayed minute filling in) is merged at once, leaving the
 * pending bar as it is. `check` sees every live bar before any throttling; a bar whose close is no live price
 * (`live` false: history, replayed trades) is not checked, and its flush says so. A `settled` bar (a finished
 * minute with every trade counted once) is merged as one.
 */
export class LiveMerger {
  private pending: { bar: Candle; live: boolean; settled: boolean; at?: number } | null = null;
  constructor(private readonly deps: {
    merge: (bar: Candle, settled: boolean) => void;
    check: (close: number) => void;
    schedule: () => void;
  }) {}

  /** `at`: when a live bar's close traded (epoch ms), if known. */
  push(bar: Candle, live = true, settled = false, at?: number): void {
    const p = this.pending;
    if (p && bar.time < p.bar.time) {
      this.deps.merge(bar, settled);
      return;
    }
    if (p && bar.time > p.bar.time) this.deps.merge(p.bar, p.settled);
    this.pending = { bar, live, settled, at };
    if (live) this.deps.check(bar.close);
    this.deps.schedule();
  }

  /** The scheduled run: merges the pending bar; its close, whether that is a live price and when it traded. */
  flush(): { close: number; live: boolean; at?: number } | undefined {
    const p = this.pending;
    if (!p) return undefined;
    this.pending = null;
    this.deps.merge(p.bar, p.settled);
    return { close: p.bar.close, live: p.live, at: p.at };
  }

  drop(): void {
    this.pending = null;
  }
}
