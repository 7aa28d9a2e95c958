// A pane widget's views (klinecharts 10.0.2 IndicatorWidget/CandleWidget: _indicatorView, _tooltipView and
// its _activeFeatureInfo, _overlayView, _crosshairFeatureView, _candleLastPriceLineView,
// _candleHighLowPriceView), each checked for the methods we call before it is handed out, and the views' own
// View.draw and View.createFigure, which our painters wrap; the legends' and overlays' views' own methods
// (IndicatorTooltipView.getIndicatorTooltipData, isDrawTooltip, drawStandardTooltipLegends;
// OverlayView.getCompleteOverlays, getProgressOverlay).
import type { Crosshair, Indicator, IndicatorTooltipStyle } from "klinecharts";
import { hasMethods } from "./chart";
import type { Figure, FigureView, OverlayView, PaneWidget, TooltipView } from "./shapes";

interface WidgetFields {
  _indicatorView?: unknown;
  _tooltipView?: unknown;
  _overlayView?: unknown;
  _crosshairFeatureView?: unknown;
  _candleLastPriceLineView?: unknown;
  _candleHighLowPriceView?: unknown;
}

const fields = (main: PaneWidget | null | undefined) => main as unknown as WidgetFields | null | undefined;

/** The view that draws the pane's indicators; null when it does not draw figures as known. */
export function indicatorView(main: PaneWidget): FigureView | null {
  const v = fields(main)?._indicatorView;
  return hasMethods(v, "draw", "createFigure") ? (v as FigureView) : null;
}

/** The view that draws the pane's legends, as it is (its methods unchecked: see `withLegendText`). */
export function tooltipView(main: PaneWidget): TooltipView | undefined {
  return fields(main)?._tooltipView as TooltipView | undefined;
}

/** The legends' view with the methods that tell what they show; null when not as known. */
export function knownTooltipView(main: PaneWidget): TooltipView | null {
  const v = fields(main)?._tooltipView;
  return hasMethods(v, "getIndicatorTooltipData", "isDrawTooltip") ? (v as TooltipView) : null;
}

/** Which legend feature the pointer is over (an object the library replaces when it changes). */
export function activeLegendFeature(tip: TooltipView): unknown {
  return (tip as unknown as { _activeFeatureInfo: unknown })._activeFeatureInfo;
}

/** The view of the overlays drawn on the pane; null when not as known. */
export function overlayView(main: PaneWidget): OverlayView | null {
  const v = fields(main)?._overlayView;
  return hasMethods(v, "getCompleteOverlays", "getProgressOverlay") ? (v as OverlayView) : null;
}

/** Whether the widget draws the crosshair's features too (the price pane's does). */
export function drawsCrosshairFeatures(main: PaneWidget): boolean {
  return !!fields(main)?._crosshairFeatureView;
}

/** The price pane's last-price line and high and low marks; null when the widget has none as known. */
export function priceViews(main: PaneWidget | null | undefined): { line: FigureView; highLow: Pick<FigureView, "draw"> } | null {
  const line = fields(main)?._candleLastPriceLineView;
  const highLow = fields(main)?._candleHighLowPriceView as { draw?: unknown } | undefined;
  if (!hasMethods(line, "draw", "createFigure")) return null;
  if (!highLow || typeof highLow.draw !== "function") return null;
  return { line: line as FigureView, highLow: highLow as Pick<FigureView, "draw"> };
}

type CreateFigure = (figure: Figure, ...rest: unknown[]) => unknown;
type Draw = (ctx: unknown) => unknown;

/** Has the view make each figure through `wrap`, handed the library's own maker (View.createFigure). */
export function wrapCreateFigure(view: FigureView, wrap: (createFigure: CreateFigure) => CreateFigure): void {
  view.createFigure = wrap(view.createFigure.bind(view));
}

/** Has the view draw through `wrap`, handed its draw as it is now (View.draw); the answer puts that back. */
export function wrapDraw(view: Pick<FigureView, "draw">, wrap: (draw: Draw) => Draw): () => void {
  const draw = view.draw;
  const own = Object.prototype.hasOwnProperty.call(view, "draw");
  view.draw = wrap(draw.bind(view));
  return () => {
    if (own) view.draw = draw;
    else Reflect.deleteProperty(view, "draw");
  };
}

/** Whether the pane draws an overlay, finished or being drawn (OverlayView.getCompleteOverlays, getProgressOverlay). */
export function drawsOverlays(overlays: OverlayView): boolean {
  return overlays.getCompleteOverlays().some((o) => o.visible) || !!overlays.getProgressOverlay();
}

/** Whether the legends show (IndicatorTooltipView.isDrawTooltip). */
export function legendsShow(tip: TooltipView, crosshair: Crosshair, styles: IndicatorTooltipStyle): boolean {
  return tip.isDrawTooltip(crosshair, styles);
}

/** What an indicator's legend shows (IndicatorTooltipView.getIndicatorTooltipData). */
export function legendData(tip: TooltipView, indicator: Indicator): ReturnType<TooltipView["getIndicatorTooltipData"]> {
  return tip.getIndicatorTooltipData(indicator);
}

/** Paints one row of legends from `coordinate`, wrapping at `maxWidth` back to `left`; the height of its last row. */
export type LegendRows<S> = (ctx: CanvasRenderingContext2D, legends: unknown, coordinate: { x: number; y: number }, left: number, prevRowHeight: number, maxWidth: number, styles: S) => number;

/**
 * Runs `paint` with the legends' view painting its rows of legends through `wrap`, handed the library's own
 * (IndicatorTooltipView.drawStandardTooltipLegends, from its prototype); just `paint` where there is none.
 */
export function withLegendRows<S, T>(tip: TooltipView | undefined, wrap: (library: LegendRows<S>) => LegendRows<S>, paint: () => T): T {
  if (!tip) return paint();
  const own = typeof tip.drawStandardTooltipLegends === "function" && !Object.prototype.hasOwnProperty.call(tip, "drawStandardTooltipLegends");
  if (!own) return paint();
  const library = tip.drawStandardTooltipLegends as unknown as LegendRows<S>;
  const rows = tip as unknown as { drawStandardTooltipLegends?: LegendRows<S> };
  rows.drawStandardTooltipLegends = wrap(library.bind(tip));
  try {
    return paint();
  } finally {
    delete rows.drawStandardTooltipLegends;
  }
}
