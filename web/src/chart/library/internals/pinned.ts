// The chart library version the files in this folder were written against. They reach the library's own
// non-public fields and methods, which any release may rename or reshape without notice; everything outside
// this folder reaches them only through these files.

export const PINNED_VERSION = "10.0.2";

/** The files to check against a new library version, with what each of them reads. */
export const SHIMS: readonly string[] = [
  "chart.ts: the chart's panes, store, size and layout passes",
  "store.ts: the store's bars, visible range and visible bars, bar space and places, styles, indicators, symbol, crosshair and high/low marks",
  "canvas.ts: a widget's canvases, their size, context and repaint listener",
  "panes.ts: the chart's panes, their main widgets and price axes, a widget's size, styles and repaint levels",
  "views.ts: a pane widget's views (indicators, legends, overlays, crosshair, last-price line, high/low marks), their draw and figure making, the legends' data and rows, the overlays drawn",
  "clicks.ts: the chart event handler's click and touch bookkeeping",
  "shapes.ts: the shapes of the library's panes, widgets, axes and views",
];
