// The pane's bars: the cached history at once, then the source's answer, then live bars merged at the repaint
// pace. Every live bar is checked against the symbol's alerts. A replay only changes what the chart shows, so
// live bars keep being merged and checked while it runs and nothing is missing after it ends.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { throttleChartRepaint } from "../app/throttle";
import { onDataKeyAccepted, peekHistory, type MarketDataSource } from "../market/source";
import type { Candle, PriceSource } from "../market/types";
import { activeBroker, alertStore } from "../trading";
import { markHistory } from "./historyMarks";
import { LiveMerger, mergeBar, type ShownState } from "./paneLogic";
import { DisplayBars } from "./resample";

export interface Loaded {
  symbol: string;
  bars: readonly Candle[];
  /** Where the history came from; live bars merged into synthetic history do not change it. */
  source?: PriceSource;
}

const EMPTY: Loaded = { symbol: "", bars: [] };

export interface ChartData {
  data: Loaded;
  /** The bars as shown: resampled to the interval, gaps filled; the same array while live bars extend it. */
  display: readonly Candle[];
  /** True once bars of the pane's own symbol are in. */
  hasBars: boolean;
  /** The history shown is the synthetic stand-in, not the market's. */
  synthetic: boolean;
  lastClose: number;
  /** While true (a replay runs), live bars are merged and checked but not passed on as marks or prices. */
  replayRef: React.MutableRefObject<boolean>;
  /** What the chart shows now; a reset forces the next showing to be a full load. */
  shownRef: React.MutableRefObject<ShownState>;
}

export function useChartData(marketData: MarketDataSource, key: string, sym: string, interval: number, onPrice?: (price: number) => void): ChartData {
  const [data, setData] = useState<Loaded>(EMPTY);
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

  // Worked out again for every live tick, so only the newest bucket is redone (the bars change in place).
  const [shaper] = useState(() => new DisplayBars());
  const display = useMemo(() => shaper.update(data.bars, interval), [shaper, data, interval]);

  // History for the symbol: the cache at once, then the source's answer. Asked for in a layout effect, which runs
  // for every pane of a render before any pane creates its chart, so a grid's requests all go out together.
  useLayoutEffect(() => {
    let cancelled = false;
    shownRef.current = { ...shownRef.current, appliedKey: "" };
    const cached = peekHistory(key);
    if (cached && cached.length) setData({ symbol: key, bars: cached });
    markHistory("tickvane:history:asked");
    void marketData.loadHistory().then((bars) => {
      markHistory("tickvane:history:answered");
      if (cancelled) return;
      shownRef.current = { ...shownRef.current, appliedKey: "" };
      const source = marketData.historySource;
      setData({ symbol: key, bars, source });
      const last = bars[bars.length - 1];
      if (last) {
        alertStore.setPrice(sym, last.close, source);
        onPriceRef.current?.(last.close);
      }
    });
    return () => {
      cancelled = true;
    };
  }, [marketData, key, sym, reload]);

  // Live bars: every bar is checked against alerts, merges are paced by the repaint throttle, shared by the charts.
  useEffect(() => {
    let alive = true;
    const merger = new LiveMerger({
      merge: (bar) => setData((d) => (d.symbol === key ? { ...d, bars: mergeBar(d.bars, bar) } : d)),
      check: (close) => alertStore.check(sym, close, marketData.liveSource),
      schedule: () => run(),
    });
    const run = throttleChartRepaint(() => {
      if (!alive) return;
      const close = merger.flush();
      if (close === undefined || replayRef.current) return;
      activeBroker.mark(sym, close, "live", marketData.liveSource);
      onPriceRef.current?.(close);
    });
    const stop = marketData.subscribe((bar) => {
      if (alive) merger.push(bar);
    });
    return () => {
      alive = false;
      merger.drop();
      stop();
    };
  }, [marketData, key, sym]);

  const hasBars = data.symbol === key && data.bars.length > 0;
  const synthetic = hasBars && data.source === "synthetic";
  syntheticRef.current = synthetic;
  const lastClose = hasBars ? data.bars[data.bars.length - 1].close : 0;
  return { data, display, hasBars, synthetic, lastClose, replayRef, shownRef };
}
