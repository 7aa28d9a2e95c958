// The chart's panes, their main widgets and price axes, and how a widget is told to repaint (klinecharts 10.0.2
// ChartImp.getDrawPanes; DrawPane.getId, getMainWidget, getYAxisComponents, getYAxisWidgets; DrawWidget.update,
// updateMain, getBounding, getPane; YAxis.buildTicks, getAutoSize).
import type { Styles } from "klinecharts";
import type { DrawPane, LibraryChart, PaneWidget, Size, Widget, YAxis } from "./shapes";

/** What a widget's `update` repaints, by the library's update levels. */
export const REPAINT = {
  /** The main canvas: the figures. */
  main: 0,
  /** The overlay canvas: the legends, overlays and crosshair. */
  overlay: 1,
  /** Both canvases. */
  all: 4,
} as const;
export type RepaintLevel = (typeof REPAINT)[keyof typeof REPAINT];

/** The chart's panes, top to bottom, the time axis's among them (ChartImp.getDrawPanes). */
export function drawPanes(chart: LibraryChart): DrawPane[] {
  return chart.getDrawPanes();
}

/** The pane's id as the library names it (DrawPane.getId). */
export function paneId(pane: DrawPane): string {
  return pane.getId();
}

/** The widget that paints the pane's figures and legends (DrawPane.getMainWidget). */
export function mainWidget(pane: DrawPane): PaneWidget {
  return pane.getMainWidget();
}

/** The pane's main widget, where there is a pane that tells it (DrawPane.getMainWidget). */
export function mainWidgetIfAny(pane: DrawPane | undefined): PaneWidget | undefined {
  return pane?.getMainWidget?.();
}

/** The pane's price axes (DrawPane.getYAxisComponents). */
export function priceAxes(pane: DrawPane): YAxis[] {
  return pane.getYAxisComponents();
}

/** The widgets that paint the pane's price axes (DrawPane.getYAxisWidgets). */
export function priceAxisWidgets(pane: DrawPane): Widget[] {
  return pane.getYAxisWidgets();
}

/** Builds the axis's ticks again where its range moved; whether they changed (YAxis.buildTicks, unforced). */
export function rebuildTicks(axis: YAxis): boolean {
  return axis.buildTicks(false);
}

/** The axis's width as its labels ask for (YAxis.getAutoSize). */
export function axisWidth(axis: YAxis): number {
  return axis.getAutoSize();
}

/** Asks the widget to repaint at `level`, on the library's next frame (DrawWidget.update). */
export function repaint(widget: Widget, level: RepaintLevel): void {
  widget.update(level);
}

/** Paints the widget's figures on `ctx` now, as its main canvas would get them (DrawWidget.updateMain). */
export function paintMain(widget: PaneWidget, ctx: unknown): void {
  widget.updateMain(ctx);
}

/** The widget's size in css px (DrawWidget.getBounding). */
export function widgetSize(widget: PaneWidget): Size {
  return widget.getBounding();
}

/** Whether the widget tells its size and its chart's styles (DrawWidget.getBounding, getPane). */
export function widgetKnown(widget: PaneWidget): boolean {
  return typeof widget.getBounding === "function" && typeof widget.getPane === "function";
}

/** The styles of the chart the widget is on (DrawWidget.getPane, DrawPane.getChart). */
export function widgetStyles(widget: PaneWidget): Styles {
  return widget.getPane().getChart().getStyles();
}
