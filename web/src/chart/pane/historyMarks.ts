// Timeline marks for the history benchmark: when a pane last asked for its bars, when the last answer came and
// when the last full set of bars went to a chart. One entry per name is kept, so they never pile up.
export type HistoryMark = "tickvane:history:asked" | "tickvane:history:answered" | "tickvane:history:shown";

export function markHistory(name: HistoryMark): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  performance.clearMarks(name);
  performance.mark(name);
}
