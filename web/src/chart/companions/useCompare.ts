// The pane's compare symbols: the stored list, the histories loaded once per symbol for the pane's life, and
// the `compareRS` indicator redrawn when the list, the interval, the bar count or the last bar's time changes.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Instrument } from "../../app/catalogue";
import { MarketDataSource } from "../../market/source";
import type { Candle } from "../../bridge/records";
import type { PaneChart } from "../library/chartApi";
import {
  addCompare, COMPARE_INDICATOR, COMPARE_PANE, compareRows, readCompareList, removeCompare, writeCompareList, type CompareRow,
} from "./compare";
import { registerCompanionFigures, type CompareDataRef } from "./companionFigures";
import { resampleBars } from "../library/resample";

export interface CompareState {
  list: readonly Instrument[];
  add: (entry: Instrument) => void;
  remove: (key: string) => void;
}

async function loadCompared(entry: Instrument): Promise<readonly Candle[]> {
  try {
    return await new MarketDataSource(entry).loadHistory();
  } catch {
    return [];
  }
}

export function useCompare(chart: PaneChart | null, own: Instrument, shown: readonly Candle[], interval: number): CompareState {
  const [list, setList] = useState<readonly Instrument[]>(readCompareList);
  useEffect(() => writeCompareList(list), [list]);
  const histories = useRef(new Map<string, Promise<readonly Candle[]>>());
  // Resampled once per symbol and interval, not at every redraw (replay redraws at every frame).
  const resampled = useRef(new Map<string, { interval: number; bars: readonly Candle[] }>());
  const shownRef = useRef(shown);
  shownRef.current = shown;

  const add = useCallback((entry: Instrument) => setList((l) => addCompare(l, entry, own)), [own]);
  const remove = useCallback((key: string) => setList((l) => removeCompare(l, key)), []);

  const count = shown.length;
  const lastTime = count ? shown[count - 1].time : 0;
  useEffect(() => {
    if (!chart) return;
    if (list.length === 0) {
      try {
        chart.removeIndicator({ paneId: COMPARE_PANE });
      } catch {
        // no compare pane to remove
      }
      return;
    }
    if (count === 0) return;
    let stale = false;
    const loads = list.map((e) => {
      let p = histories.current.get(e.dbSymbol);
      if (!p) {
        p = loadCompared(e);
        histories.current.set(e.dbSymbol, p);
      }
      return p;
    });
    void Promise.all(loads).then((hs) => {
      if (stale) return;
      const rows = compareRows(shownRef.current, hs.map((h, k) => {
        const key = list[k].dbSymbol;
        let r = resampled.current.get(key);
        if (!r || r.interval !== interval) {
          r = { interval, bars: resampleBars(h, interval) };
          resampled.current.set(key, r);
        }
        return r.bars;
      }));
      const byTime = new Map<number, CompareRow>(rows.map((r) => [r.time, r]));
      const data = { rows: byTime, names: [own.symbol, ...list.map((e) => e.symbol)] };
      registerCompanionFigures();
      try {
        chart.removeIndicator({ paneId: COMPARE_PANE, name: COMPARE_INDICATOR });
      } catch {
        // nothing drawn yet
      }
      const ref: CompareDataRef = () => data;
      chart.createIndicator({ name: COMPARE_INDICATOR, id: COMPARE_INDICATOR, paneId: COMPARE_PANE, extendData: ref });
    });
    return () => {
      stale = true;
    };
  }, [chart, list, interval, count, lastTime, own.symbol]);

  return { list, add, remove };
}
