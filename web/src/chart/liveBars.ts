// The pane's loaded bars outside React: a live bar that replaces the newest bar in place reaches the chart and
// the few views that show the newest price through `subscribe`, without a render of the pane. A new history
// or a new bar is handed to React, since the indicators, the replay, the news dots and the rest redraw for it.
import type { Candle, PriceSource } from "../market/types";
import { mergeBar } from "./paneLogic";

export interface Loaded {
  symbol: string;
  bars: readonly Candle[];
  /** Where the history came from; live bars merged into synthetic history do not change it. */
  source?: PriceSource;
}

export const EMPTY_LOADED: Loaded = { symbol: "", bars: [] };

/** A render was asked for; the listeners were told; a render already asked for will show it; nothing changed. */
export type MergeResult = "state" | "tick" | "pending" | "none";

export class LiveBars {
  private latest: Loaded;
  private rendered: Loaded | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly deps: {
      /** Hands a new value to React. */
      setState: (d: Loaded) => void;
      /** Runs before the listeners on an in-place change: the display bars are brought up to date. */
      refresh: (bars: readonly Candle[]) => void;
    },
    initial: Loaded = EMPTY_LOADED,
  ) {
    this.latest = initial;
  }

  /** The newest value handed to React, with every in-place change since. */
  get current(): Loaded {
    return this.latest;
  }

  /** A new history (or none): always a render. */
  replace(d: Loaded): void {
    this.latest = d;
    this.deps.setState(d);
  }

  /** The pane rendered `d`; until it does, an in-place change is left to that render. */
  markRendered(d: Loaded): void {
    this.rendered = d;
  }

  /** A live bar of `symbol`: a render for a new bar (or the first merge into a history), else in place. */
  merge(symbol: string, bar: Candle): MergeResult {
    const d = this.latest;
    if (d.symbol !== symbol) return "none";
    const n = d.bars.length;
    const last = n ? d.bars[n - 1] : undefined;
    const bars = mergeBar(d.bars, bar);
    if (bars !== d.bars) {
      this.replace({ ...d, bars });
      return "state";
    }
    if (!last || bar.time !== last.time) return "none";
    // The pending render reads the same array, so it shows this bar too.
    if (this.rendered !== d) return "pending";
    this.deps.refresh(bars);
    for (const cb of [...this.listeners]) cb();
    return "tick";
  }

  /** Called after every in-place change of the newest bar that React was not told of. */
  readonly subscribe = (cb: () => void): (() => void) => {
    this.listeners.add(cb);
    return () => {
      this.listeners.delete(cb);
    };
  };
}
