// The store's own lists (klinecharts 10.0.2 StoreImp: _dataList, the bars as the library holds them;
// _visibleRange; _visibleRangeDataList, the bars a repaint draws) and the store's methods our painters read
// (getBarSpace, dataIndexToCoordinate, getStyles, getIndicatorsByPaneId, getSymbol, getCrosshair,
// getVisibleRangeHighLowPrice).
import type { Crosshair, Indicator, KLineData, Styles, VisibleRange } from "klinecharts";
import type { HighLowMark, LibraryStore, VisibleBar } from "./shapes";

interface StoreFields extends LibraryStore {
  _dataList: KLineData[];
  _visibleRange: VisibleRange;
  _visibleRangeDataList: VisibleBar[];
}

/** The bars the library holds (its own array, not a copy). */
export function bars(store: LibraryStore): KLineData[] {
  return (store as StoreFields)._dataList;
}

export function visibleRange(store: LibraryStore): VisibleRange {
  return (store as StoreFields)._visibleRange;
}

/** The bars a repaint draws. */
export function visibleBars(store: LibraryStore): VisibleBar[] {
  return (store as StoreFields)._visibleRangeDataList;
}

/** Sets the bars a repaint draws (a repaint of ours draws fewer, then puts the list back). */
export function setVisibleBars(store: LibraryStore, list: VisibleBar[]): void {
  (store as StoreFields)._visibleRangeDataList = list;
}

/** How wide a bar stands, in css px (StoreImp.getBarSpace). */
export function barSpace(store: LibraryStore): number {
  return store.getBarSpace().bar;
}

/** Where the bar at `dataIndex` stands, in css px from the pane's left (StoreImp.dataIndexToCoordinate). */
export function barX(store: LibraryStore, dataIndex: number): number {
  return store.dataIndexToCoordinate(dataIndex);
}

/** The chart's styles as the library paints with them (StoreImp.getStyles). */
export function storeStyles(store: LibraryStore): Styles {
  return store.getStyles();
}

/** The indicators on a pane (StoreImp.getIndicatorsByPaneId). */
export function paneIndicators(store: LibraryStore, paneId: string): Indicator[] {
  return store.getIndicatorsByPaneId(paneId);
}

/** The symbol's price precision, where the store tells one (StoreImp.getSymbol). */
export function pricePrecision(store: LibraryStore): number | undefined {
  return store.getSymbol?.()?.pricePrecision;
}

/** Where the crosshair is (StoreImp.getCrosshair). */
export function crosshairOf(store: LibraryStore): Crosshair {
  return store.getCrosshair();
}

/** Whether the store tells the visible range's high and low marks (StoreImp.getVisibleRangeHighLowPrice). */
export function tellsHighLow(store: LibraryStore): boolean {
  return typeof store.getVisibleRangeHighLowPrice === "function";
}

/** The visible range's highest and lowest price with where they stand (StoreImp.getVisibleRangeHighLowPrice). */
export function highLowMarks(store: LibraryStore): HighLowMark[] {
  return store.getVisibleRangeHighLowPrice();
}
