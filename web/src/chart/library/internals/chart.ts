// The chart's own fields behind `init`'s answer (klinecharts 10.0.2 ChartImp: _drawPanes, _chartStore,
// _chartBounding, _layoutPending, _layout) and the store's (StoreImp: _dataList, _visibleRangeDataList,
// _visibleRange), checked once when a painter attaches.
import { version } from "klinecharts";
import { PINNED_VERSION } from "./pinned";
import type { LibraryChart, LibraryStore, Size } from "./shapes";

interface ChartFields extends LibraryChart {
  _drawPanes: unknown;
  _chartStore: unknown;
  _chartBounding?: Partial<Size>;
  _layoutPending: boolean;
  /** The layout pass itself, which `layout` schedules. */
  _layout(): void;
}

type Fields = Record<string, unknown>;

/** Whether `o` is an object with every one of the methods `fns`. */
export function hasMethods(o: unknown, ...fns: string[]): boolean {
  return o !== null && typeof o === "object" && fns.every((f) => typeof (o as Fields)[f] === "function");
}

/** Whether the installed library is the one this folder was written against. */
export function pinnedLibrary(): boolean {
  return version() === PINNED_VERSION;
}

/** The chart and its store, on the pinned library and when their insides are as expected; else null. */
export function chartInsides(chart: unknown): { chart: LibraryChart; store: LibraryStore } | null {
  if (!pinnedLibrary()) return null;
  const c = chart as ChartFields;
  if (!hasMethods(c, "layout", "_layout", "getDrawPanes") || !Array.isArray(c._drawPanes)) return null;
  const s = c._chartStore as Fields;
  if (!hasMethods(s, "getBarSpace", "dataIndexToCoordinate", "getStyles", "getIndicatorsByPaneId", "getDataList")) return null;
  if (!Array.isArray(s._dataList) || !Array.isArray(s._visibleRangeDataList) || typeof s._visibleRange !== "object") return null;
  return { chart: c, store: s as unknown as LibraryStore };
}

/**
 * Stands in for the chart's layout: `ask` takes each call of `layout` (with the library's own to hand it
 * on), and `laidOut` runs after each layout pass.
 */
export function hookLayout(chart: LibraryChart, ask: (options: unknown, layout: (options: unknown) => void) => void, laidOut: () => void): void {
  const c = chart as ChartFields;
  const layout = c.layout.bind(c);
  const doLayout = c._layout.bind(c);
  c._layout = () => {
    doLayout();
    laidOut();
  };
  c.layout = (options: unknown) => ask(options, layout);
}

/** Whether a layout pass is already scheduled. */
export function layoutPending(chart: LibraryChart): boolean {
  return (chart as ChartFields)._layoutPending;
}

/** The chart's size as the library last measured it (fields missing where it has not). */
export function chartSize(chart: LibraryChart): Partial<Size> {
  return (chart as ChartFields)._chartBounding ?? {};
}
