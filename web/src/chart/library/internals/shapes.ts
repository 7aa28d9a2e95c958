// The shapes of the chart library's own non-public objects, as far as our painters call them: the chart behind
// `init`'s answer, its store, its panes, their widgets, axes and views (klinecharts 10.0.2: ChartImp, StoreImp,
// DrawPane, DrawWidget, YAxis, View). Only the methods are here; their underscored fields are read in this
// folder's other files. A canvas is a handle only: canvas.ts reads it.
import type { Crosshair, Indicator, IndicatorTooltipStyle, KLineData, Styles, SymbolInfo } from "klinecharts";

declare const canvasBrand: unique symbol;
/** A widget's canvas (the library's Canvas); read through canvas.ts. */
export interface LibraryCanvas {
  readonly [canvasBrand]: true;
}

export interface Size {
  width: number;
  height: number;
}

/** A figure a view creates (the library's figure templates: name, attrs, styles). */
export interface Figure {
  name?: string;
  attrs?: { coordinates?: { x: number; y: number }[] };
  styles?: { size?: number; style?: unknown; color?: unknown; dashedValue?: unknown };
}

/** A view of a widget: draws its figures on a canvas context (the library's View). */
export interface FigureView {
  draw(ctx: unknown): unknown;
  createFigure(figure: Figure, ...rest: unknown[]): unknown;
}

/** A bar of the visible range (the library's VisibleRangeData). */
export interface VisibleBar {
  dataIndex: number;
  x: number;
}

/** The lowest and highest price of the visible range with where they stand. */
export interface HighLowMark {
  x: number;
  price: number;
}

/** The chart's store (the library's StoreImp). */
export interface LibraryStore {
  getBarSpace(): { bar: number };
  dataIndexToCoordinate(dataIndex: number): number;
  getStyles(): Styles;
  getIndicatorsByPaneId(paneId: string): Indicator[];
  getDataList(): KLineData[];
  getSymbol?(): SymbolInfo | null;
  getCrosshair(): Crosshair;
  getVisibleRangeHighLowPrice(): HighLowMark[];
}

/** A price axis (the library's YAxis). */
export interface YAxis {
  /** Builds the ticks again; whether they changed. */
  buildTicks(force: boolean): boolean;
  getAutoSize(): number;
}

/** A widget that repaints by level (the library's DrawWidget: 0 main, 1 overlay, 4 all). */
export interface Widget {
  update(level: number): void;
}

/** A pane's main widget (the library's DrawWidget, the price pane's CandleWidget). */
export interface PaneWidget extends Widget {
  updateMain(ctx: unknown): void;
  updateOverlay(ctx: unknown): void;
  getBounding(): Size;
  getPane(): DrawPane;
}

/** A pane (the library's DrawPane). */
export interface DrawPane {
  getId(): string;
  getMainWidget(): PaneWidget;
  getYAxisComponents(): YAxis[];
  getYAxisWidgets(): Widget[];
  getChart(): { getStyles(): Styles };
}

/** The legends of a pane (the library's IndicatorTooltipView). */
export interface TooltipView {
  getIndicatorTooltipData(indicator: Indicator): {
    name: unknown;
    calcParamsText: unknown;
    features: unknown;
    legends: { title?: { text?: unknown; color?: unknown }; value?: { text?: unknown; color?: unknown } }[];
  };
  isDrawTooltip(crosshair: Crosshair, styles: IndicatorTooltipStyle): boolean;
  drawStandardTooltipLegends?: (...args: never[]) => unknown;
}

/** The overlays drawn on a pane (the library's OverlayView). */
export interface OverlayView {
  getCompleteOverlays(): { visible: boolean }[];
  getProgressOverlay(): unknown;
}

/** The chart behind `init`'s answer (the library's ChartImp). */
export interface LibraryChart {
  layout(options: unknown): void;
  getDrawPanes(): DrawPane[];
}
