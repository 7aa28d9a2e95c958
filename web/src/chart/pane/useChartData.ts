// The pane's bars: the cached history at once, then the source's answer, then live bars merged at the repaint
// pace. Every live bar is checked against the symbol's alerts. A replay only changes what the chart shows, so
// live bars keep being merged and checked while it runs and nothing is missing after it ends. A live bar that
// only moves the newest bar is not React state: it reaches the chart and the views of the newest price
// through `live`, so the pane is not rendered for it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { throttleChartRepaint, type Where } from "../../app/throttle";
import { onDataKeyAccepted, peekHistory, type MarketDataSource } from "../../market/source";
import type { Candle } from "../../bridge/records";
import { activeBroker, alertStore } from "../../trading";
import { markHistory } from "./historyMarks";
import { EMPTY_LOADED, LiveBars, type Loaded } from "../library/liveBars";
import { LiveMerger } from "../library/liveMerge";
import type { ShownState } from "../library/displayPlan";
import { DisplayBars } from "../library/resample";

export type { Loaded } from "../library/liveBars";

export interface ChartData {
  data: Loaded;
  /** The bars as shown: resampled to the interval, gaps filled; the same array while live bars extend it, and
   * brought up to date in place, without a render, when a live bar only moves the newest bar. */
  display: readonly Candle[];
  /** True once bars of the pane's own symbol are in. */
  hasBars: boolean;
  /** The history shown is the synthetic stand-in, not the market's. */
  synthetic: boolean;
  /** Close of the newest loaded bar of the pane's symbol, 0 without bars; read when needed, it is live. */
  newestClose: () => number;
  /** Told of every live move of the newest bar that did not render the pane. */
  live: LiveBars;
  /** While true (a replay runs), live bars are merged and checked but not passed on as marks or prices. */
  replayRef: React.MutableRefObject<boolean>;
  /** What the chart shows now; a reset forces the next showing to be a full load. */
  shownRef: React.MutableRefObject<ShownState>;
}

export function useChartData(
  marketData: MarketDataSource, key: string, sym: string, interval: number, onPrice?: (price: number) => void, where?: Where,
): ChartData {
  const [data, setData] = useState<Loaded>(EMPTY_LOADED);
  const intervalRef = useRef(interval);
  intervalRef.current = interval;
  // Worked out again for every live tick, so only the newest bucket is redone (the bars change in place).
  const [shaper] = useState(() => new DisplayBars());
  const [live] = useState(() => new LiveBars({ setState: setData, refresh: (bars) => shaper.update(bars, intervalRef.current) }));
  live.markRendered(data);
  const shownRef = useRef<ShownState>({ appliedKey: "", lastApplied: 0 });
  const replayRef = useRef(false);
  const onPriceRef = useRef(onPrice);
  onPriceRef.current = onPrice;
  // Synthetic history is asked for again once a data key is taken, as the Settings hint promises.
  const [reload, setReload] = useState(0);
  const syntheticRef = useRef(false);
  useEffect(() => onDataKeyAccepted(() => {
    if (syntheticRef.current) setReload((n) => n + 1);
  }), []);

  const display = useMemo(() => shaper.update(data.bars, interval), [shaper, data, interval]);

  // History for the symbol: the cache at once, then the source's answer. Asked for in a layout effect, which runs
  // for every pane of a render before any pane creates its chart, so a grid's requests all go out together.
  useLayoutEffect(() => {
    let cancelled = false;
    shownRef.current = { ...shownRef.current, appliedKey: "" };
    const cached = peekHistory(key);
    if (cached && cached.length) live.setHistory({ symbol: key, bars: cached });
    markHistory("tickvane:history:asked");
    void marketData.loadHistory().then((bars) => {
      markHistory("tickvane:history:answered");
      if (cancelled) return;
      shownRef.current = { ...shownRef.current, appliedKey: "" };
      const source = marketData.historySource;
      live.setHistory({ symbol: key, bars, source });
      const last = bars[bars.length - 1];
      if (last) {
        alertStore.setPrice(sym, last.close, source);
        // The book follows; it knows its price is a history close, which marks no account.
        onPriceRef.current?.(last.close);
      }
    });
    return () => {
      cancelled = true;
    };
  }, [marketData, key, sym, reload, live]);

  // Live bars: every bar is checked against alerts, merges are paced by the repaint throttle, shared by the charts.
  useEffect(() => {
    let alive = true;
    const merger = new LiveMerger({
      merge: (bar, settled) => {
        // A replayed minute filled in before the newest bar: the chart is loaded afresh (a replay shows its own).
        if (live.merge(key, bar, settled) === "filled" && shownRef.current.appliedKey !== "replay") {
          shownRef.current = { ...shownRef.current, appliedKey: "" };
        }
      },
      check: (close) => alertStore.check(sym, close, marketData.liveSource),
      schedule: () => run(),
    });
    const run = throttleChartRepaint(() => {
      if (!alive) return;
      const flushed = merger.flush();
      if (flushed === undefined || replayRef.current) return;
      // Only a live trade or quote marks the accounts: a history close or a replayed trade may be many minutes
      // older than a resting order, and the market may never have traded there since it was placed.
      // The mark carries the trade's own time: the feed sends its last 90 s again on every connection, and those
      // trades may be older than an order resting at their price.
      if (flushed.live) activeBroker.mark(sym, flushed.close, "live", marketData.liveSource, flushed.at);
      onPriceRef.current?.(flushed.close);
    }, undefined, where);
    const stop = marketData.subscribe((bar, kind, at) => {
      if (alive) merger.push(bar, kind === "trade" || kind === "quote", kind === "settled", at);
    });
    return () => {
      alive = false;
      merger.drop();
      stop();
    };
  }, [marketData, key, sym, live, where]);

  const hasBars = data.symbol === key && data.bars.length > 0;
  const synthetic = hasBars && data.source === "synthetic";
  syntheticRef.current = synthetic;
  const newestClose = useCallback(() => {
    const d = live.current;
    return d.symbol === key && d.bars.length > 0 ? d.bars[d.bars.length - 1].close : 0;
  }, [live, key]);
  // A chart taking the focus hands its price on at once: in a quiet market the next trade may be far off, and the
  // book and trade panel wait for a price.
  useEffect(() => {
    const close = newestClose();
    if (onPrice && close > 0 && !replayRef.current) onPrice(close);
  }, [onPrice, newestClose]);
  return { data, display, hasBars, synthetic, newestClose, live, replayRef, shownRef };
}
