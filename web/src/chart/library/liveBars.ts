// The pane's loaded bars outside React: a live bar that replaces the newest bar in place reaches the chart and
// the few views that show the newest price through `subscribe`, without a render of the pane. A new history
// or a new bar is handed to React, since the indicators, the replay, the news dots and the rest redraw for it.
// The live bars since the last history are kept, so a history that answers after them (the vendor's lags many
// minutes behind the feed) loses none of them, and a replayed minute older than the newest bar fills its place.
import type { Candle, PriceSource } from "../../bridge/records";
import { firstAtOrAfter } from "./displayPlan";
import { mergeBar } from "./liveMerge";

export interface Loaded {
  symbol: string;
  bars: readonly Candle[];
  /** Where the history came from; live bars merged into synthetic history do not change it. */
  source?: PriceSource;
}

export const EMPTY_LOADED: Loaded = { symbol: "", bars: [] };

/**
 * A render was asked for; the listeners were told; a render already asked for will show it; nothing changed;
 * a minute before the newest was filled in or replaced (a render, and the chart must be loaded afresh).
 */
export type MergeResult = "state" | "tick" | "pending" | "none" | "filled";

/** Live minutes kept for a history that answers late: the back end replays at most half an hour. */
export const LIVE_TAIL_LIMIT = 120;


const differs = (a: Candle, b: Candle) =>
  a.volume !== b.volume || a.open !== b.open || a.high !== b.high || a.low !== b.low || a.close !== b.close;

export class LiveBars {
  private latest: Loaded;
  private rendered: Loaded | null = null;
  private readonly listeners = new Set<() => void>();
  /** Time of the newest history bar: live bars fill and replace only after it. */
  private historyEnd = -Infinity;
  private tailSymbol = "";
  private readonly tail = new Map<number, Candle>();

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

  /** A new value: always a render. */
  replace(d: Loaded): void {
    this.latest = d;
    this.deps.setState(d);
  }

  /** A new history (cached or answered): the live bars newer than its last bar go on after it; a render. */
  setHistory(d: Loaded): void {
    const n = d.bars.length;
    this.historyEnd = n ? d.bars[n - 1].time : -Infinity;
    if (this.tailSymbol !== d.symbol || n === 0) return this.replace(d);
    const after = [...this.tail.values()].filter((b) => b.time > this.historyEnd).sort((a, b) => a.time - b.time);
    this.replace(after.length ? { ...d, bars: [...d.bars, ...after] } : d);
  }

  private keep(symbol: string, bar: Candle): void {
    if (this.tailSymbol !== symbol) {
      this.tail.clear();
      this.tailSymbol = symbol;
    }
    this.tail.set(bar.time, bar);
    if (this.tail.size > LIVE_TAIL_LIMIT) {
      const times = [...this.tail.keys()].sort((a, b) => a - b);
      for (const t of times.slice(0, times.length - LIVE_TAIL_LIMIT)) this.tail.delete(t);
    }
  }

  /** The pane rendered `d`; until it does, an in-place change is left to that render. */
  markRendered(d: Loaded): void {
    this.rendered = d;
  }

  /**
   * A live bar of `symbol`: a render for a new bar (or the first merge into a history), else in place. A
   * `settled` bar holds every trade of its minute once and stands for it however the stream counted it.
   */
  merge(symbol: string, bar: Candle, settled = false): MergeResult {
    this.keep(symbol, bar);
    const d = this.latest;
    if (d.symbol !== symbol) return "none";
    const n = d.bars.length;
    const last = n ? d.bars[n - 1] : undefined;
    if (last && bar.time < last.time) return this.fill(d, bar, settled);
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

  /**
   * A minute before the newest, after the history only: put in its place when missing, or replacing the
   * stream's bar of that minute when it holds more of the minute's trades (the stream sends at most one trade
   * per 40 ms), or when settled and different; a new array, so the chart is loaded afresh, which is done only
   * when something changes.
   */
  private fill(d: Loaded, bar: Candle, settled: boolean): MergeResult {
    if (!(bar.time > this.historyEnd)) return "none";
    const i = firstAtOrAfter(d.bars, bar.time);
    const at = d.bars[i];
    if (at && at.time === bar.time && !(settled ? differs(bar, at) : bar.volume > at.volume)) return "none";
    const bars = d.bars.slice(0, i);
    bars.push(bar);
    for (let k = at && at.time === bar.time ? i + 1 : i; k < d.bars.length; k++) bars.push(d.bars[k]);
    this.replace({ ...d, bars });
    return "filled";
  }

  /** Called after every in-place change of the newest bar that React was not told of. */
  readonly subscribe = (cb: () => void): (() => void) => {
    this.listeners.add(cb);
    return () => {
      this.listeners.delete(cb);
    };
  };
}
