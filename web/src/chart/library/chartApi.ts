// What the chart pane and the Parts that draw into it ask of the chart library, by kind. Types only, so code
// that takes a `PaneChart` can be tested in Node with a fake.
import type { Candle } from "../../bridge/records";

export interface PanePoint {
  timestamp?: number;
  value?: number;
  dataIndex?: number;
}

export interface OverlayHandlers {
  onClick?: (e: { overlayId: string }) => void;
  onRightClick?: (e: { overlayId: string; x: number; y: number; locked: boolean }) => void;
  onDrawEnd?: (e: { overlayId: string; points: PanePoint[] }) => void;
  onMouseEnter?: (e: { overlayId: string }) => void;
  onMouseLeave?: (e: { overlayId: string }) => void;
}

export interface OverlaySpec extends OverlayHandlers {
  name: string;
  id?: string;
  groupId?: string;
  paneId?: string;
  points?: PanePoint[];
  extendData?: unknown;
  lock?: boolean;
  /**
   * Painted only while its points lie within a screen of the visible range: for the marks, boxes and labels a
   * script may leave across the whole history. It stays on the chart, hidden, while far off.
   */
  cull?: boolean;
}

export interface OverlayFilterSpec {
  id?: string;
  groupId?: string;
  name?: string;
  paneId?: string;
}

export interface IndicatorSpec {
  name: string;
  id?: string;
  paneId?: string;
  shortName?: string;
  calcParams?: unknown[];
  styles?: unknown;
  extendData?: unknown;
  isStack?: boolean;
}

export interface PaneChart {
  dispose(): void;
  resize(): void;
  /** Merge a partial style record into the chart's styles. */
  setStyles(styles: unknown): void;
  /** Where the price tooltip's first line starts, in px from the chart's top. */
  setTooltipTop(px: number): void;
  tooltipTop(): number;
  /** Keeps the top `px` of the price pane (the header and legend) clear of candles and of the price tooltip. */
  setTopClear(px: number): void;
  /** "" is the machine's own zone. */
  setTimezone(zone: string): void;
  /** Price and volume decimals; also brings the price axis back to automatic range. */
  setDecimals(ticker: string, price: number, volume: number): void;
  setScale(mode: string, invert: boolean): void;
  /** The bar period in minutes, for the time axis labels and points placed beyond the last bar. */
  setPeriod(minutes: number): void;
  replaceData(bars: readonly Candle[]): void;
  clearData(): void;
  /** Same time as the last bar replaces it, a later bar is appended, an earlier one is ignored. */
  updateBar(bar: Candle): void;
  createIndicator(spec: IndicatorSpec): string | null;
  removeIndicator(filter: { id?: string; paneId?: string; name?: string }): void;
  /** Gives the indicator new extend data and has it computed again over the bars; false when there is none. */
  refreshIndicator(filter: { paneId: string; name: string }, extendData: unknown): boolean;
  createOverlay(spec: OverlaySpec): string | null;
  overrideOverlay(spec: { id: string; points?: PanePoint[]; lock?: boolean; extendData?: unknown }): void;
  removeOverlay(filter?: OverlayFilterSpec): void;
  fromPixel(x: number, y: number): PanePoint | null;
  toPixel(timestamp: number, value: number): { x: number; y: number } | null;
  /** Vertical pixels of prices on the candle pane, from the chart's top; null where a price is off the pane. */
  priceToY(prices: readonly number[]): (number | null)[];
  /** The price at a vertical pixel from the chart's top, or null off the candle pane. */
  yToPrice(y: number): number | null;
  /** The candle pane's drawing area (without its price axis), from the chart's top-left. */
  candleArea(): { left: number; top: number; width: number; height: number } | null;
  scrollToLatest(): void;
  /** PNG of the chart and its overlays on a transparent background, as a data URL. */
  snapshotPng(): string;
  /** Scroll, zoom and visible-range changes; returns the remover. */
  onViewChange(cb: () => void): () => void;
  setTooltipRule(rule: "always" | "hover" | "off"): void;
  setLastPriceShown(on: boolean): void;
  setCandleType(type: string): void;
  /** Overlays matching the filter, e.g. one group. */
  countOverlays(filter?: OverlayFilterSpec): number;
  /** The bars the chart holds now. */
  dataCount(): number;
  /** The bars in view, times in whole seconds. */
  visibleBars(): Candle[];
  /** The chart's root element, for redraw nudges. */
  element(): HTMLElement;
}
