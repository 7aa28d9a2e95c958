// The store's own lists (klinecharts 10.0.2 StoreImp: _dataList, the bars as the library holds them;
// _visibleRange; _visibleRangeDataList, the bars a repaint draws).
import type { KLineData, VisibleRange } from "klinecharts";
import type { LibraryStore, VisibleBar } from "./shapes";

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
