// The thin layer over the chart library (klinecharts 10). The library imports `window` when loaded, so only
// the page imports this module; the pane's rules live in modules that take a `PaneChart`.
import { dispose, init, type Chart, type KLineData, type OverlayEvent } from "klinecharts";
import type { Candle } from "../market/types";
import type { IndicatorSpec, OverlayFilterSpec, OverlaySpec, PaneChart, PanePoint } from "./chartApi";
import { registerDrawings } from "./drawings/register";
import { periodForInterval } from "./intervals";
import { resolveZone } from "./paneLogic";
import { PRICE_PANE_ID } from "./slots";
import { chartThemeStyles } from "./tables";
import { fromChartBars, visibleSlice } from "./volumeProfile";

function toK(b: Candle): KLineData {
  return {
    timestamp: b.time * 1000, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume,
    turnover: b.volume * ((b.high + b.low + b.close) / 3),
  };
}

// The drawing tools' own overlays exist before any chart does.
registerDrawings();

const AXIS_NAMES: Record<string, string> = { normal: "normal", percentage: "percentage", log: "logarithm" };

class KlineAdapter implements PaneChart {
  private data: KLineData[] = [];
  private push: ((bar: KLineData) => void) | null = null;
  private ticker = "";
  private period = "minute:1";

  constructor(private readonly chart: Chart, private readonly el: HTMLElement) {
    chart.setDataLoader({
      // Hands over whatever the pane set last; the library takes ownership of the array.
      getBars: ({ callback }) => callback(this.data.slice(), false),
      subscribeBar: ({ callback }) => {
        this.push = callback;
      },
      unsubscribeBar: () => {
        this.push = null;
      },
    });
    chart.setSymbol({ ticker: "-", pricePrecision: 2, volumePrecision: 0 });
    chart.setPeriod({ type: "minute", span: 1 });
  }

  dispose(): void {
    dispose(this.el);
  }
  resize(): void {
    this.chart.resize();
  }
  setStyles(styles: unknown): void {
    this.chart.setStyles(styles as Parameters<Chart["setStyles"]>[0]);
  }
  setTimezone(zone: string): void {
    this.chart.setTimezone(resolveZone(zone));
  }
  setDecimals(ticker: string, price: number, volume: number): void {
    this.ticker = ticker;
    // Setting the symbol reloads through the data loader and returns the price axis to automatic range.
    this.chart.setSymbol({ ticker, pricePrecision: price, volumePrecision: volume });
  }
  setScale(mode: string, invert: boolean): void {
    this.chart.overrideYAxis({ paneId: PRICE_PANE_ID, name: AXIS_NAMES[mode] ?? "normal", reverse: invert });
  }
  setPeriod(minutes: number): void {
    const p = periodForInterval(minutes);
    const id = `${p.type}:${p.span}`;
    if (id === this.period) return;
    this.period = id;
    // Setting the period reloads through the data loader, like the symbol.
    this.chart.setPeriod(p);
  }
  replaceData(bars: readonly Candle[]): void {
    const out = new Array<KLineData>(bars.length);
    for (let i = 0; i < bars.length; i++) out[i] = toK(bars[i]);
    this.data = out;
    this.chart.resetData();
  }
  clearData(): void {
    this.data = [];
    this.chart.resetData();
  }
  updateBar(bar: Candle): void {
    this.push?.(toK(bar));
  }
  createIndicator(spec: IndicatorSpec): string | null {
    const { isStack, ...rest } = spec;
    return this.chart.createIndicator(rest as Parameters<Chart["createIndicator"]>[0], isStack ?? false) ?? null;
  }
  removeIndicator(filter: { id?: string; paneId?: string; name?: string }): void {
    this.chart.removeIndicator(filter);
  }
  createOverlay(spec: OverlaySpec): string | null {
    const { onClick, onRightClick, onDrawEnd, onMouseEnter, onMouseLeave, ...rest } = spec;
    const id = (e: OverlayEvent<unknown>) => e.overlay.id;
    const value = {
      ...rest,
      onClick: onClick ? (e: OverlayEvent<unknown>) => onClick({ overlayId: id(e) }) : undefined,
      // The library removes an overlay on right-click unless told not to; no overlay of ours is removed that way.
      onRightClick: (e: OverlayEvent<unknown>) => {
        e.preventDefault?.();
        onRightClick?.({ overlayId: id(e), x: e.x ?? 0, y: e.y ?? 0, locked: Boolean(e.overlay.lock) });
      },
      onDrawEnd: onDrawEnd
        ? (e: OverlayEvent<unknown>) => onDrawEnd({ overlayId: id(e), points: e.overlay.points as PanePoint[] })
        : undefined,
      onMouseEnter: onMouseEnter ? (e: OverlayEvent<unknown>) => onMouseEnter({ overlayId: id(e) }) : undefined,
      onMouseLeave: onMouseLeave ? (e: OverlayEvent<unknown>) => onMouseLeave({ overlayId: id(e) }) : undefined,
    };
    const r = this.chart.createOverlay(value as Parameters<Chart["createOverlay"]>[0]);
    return (Array.isArray(r) ? r[0] : r) ?? null;
  }
  overrideOverlay(spec: { id: string; points?: PanePoint[]; lock?: boolean; extendData?: unknown }): void {
    this.chart.overrideOverlay(spec as Parameters<Chart["overrideOverlay"]>[0]);
  }
  removeOverlay(filter?: OverlayFilterSpec): void {
    this.chart.removeOverlay(filter);
  }
  fromPixel(x: number, y: number): PanePoint | null {
    const r = this.chart.convertFromPixel([{ x, y }], { paneId: PRICE_PANE_ID });
    const p = (Array.isArray(r) ? r[0] : r) as PanePoint | undefined;
    return p && typeof p.value === "number" && Number.isFinite(p.value) ? p : null;
  }
  toPixel(timestamp: number, value: number): { x: number; y: number } | null {
    const r = this.chart.convertToPixel([{ timestamp, value }], { paneId: PRICE_PANE_ID });
    const c = (Array.isArray(r) ? r[0] : r) as { x?: number; y?: number } | undefined;
    return c && typeof c.x === "number" && typeof c.y === "number" ? { x: c.x, y: c.y } : null;
  }
  priceToY(prices: readonly number[]): (number | null)[] {
    const area = this.candleArea();
    if (!area || prices.length === 0) return prices.map(() => null);
    const r = this.chart.convertToPixel(prices.map((value) => ({ value })), { paneId: PRICE_PANE_ID, absolute: true });
    const cs = (Array.isArray(r) ? r : [r]) as { y?: number }[];
    const bottom = area.top + area.height;
    return prices.map((_, i) => {
      const y = cs[i]?.y;
      return typeof y === "number" && Number.isFinite(y) && y >= area.top && y <= bottom ? y : null;
    });
  }
  yToPrice(y: number): number | null {
    const area = this.candleArea();
    if (!area || !Number.isFinite(y) || y < area.top || y > area.top + area.height) return null;
    const r = this.chart.convertFromPixel([{ y }], { paneId: PRICE_PANE_ID, absolute: true });
    const v = ((Array.isArray(r) ? r[0] : r) as PanePoint | undefined)?.value;
    return typeof v === "number" && Number.isFinite(v) ? v : null;
  }
  candleArea(): { left: number; top: number; width: number; height: number } | null {
    const b = this.chart.getSize(PRICE_PANE_ID, "main");
    return b && b.width > 0 && b.height > 0 ? { left: b.left, top: b.top, width: b.width, height: b.height } : null;
  }
  scrollToLatest(): void {
    this.chart.scrollToRealTime();
  }
  snapshotPng(): string {
    return this.chart.getConvertPictureUrl(true, "png", "rgba(0,0,0,0)");
  }
  onViewChange(cb: () => void): () => void {
    const types = ["onScroll", "onZoom", "onVisibleRangeChange"] as const;
    const h = () => cb();
    for (const t of types) this.chart.subscribeAction(t, h);
    return () => {
      for (const t of types) this.chart.unsubscribeAction(t, h);
    };
  }
  setTooltipRule(rule: "always" | "hover" | "off"): void {
    const showRule = rule === "always" ? "always" : rule === "hover" ? "follow_cross" : "none";
    this.setStyles({ indicator: { tooltip: { showRule, showName: false, showParams: false } } });
  }
  setLastPriceShown(on: boolean): void {
    this.setStyles({ candle: { priceMark: { last: { show: on } } } });
  }
  setCandleType(type: string): void {
    this.setStyles({ candle: { type } });
  }
  countOverlays(filter?: OverlayFilterSpec): number {
    return this.chart.getOverlays(filter).length;
  }
  dataCount(): number {
    return this.chart.getDataList().length;
  }
  visibleBars(): Candle[] {
    const r = this.chart.getVisibleRange();
    return fromChartBars(visibleSlice(this.chart.getDataList(), r.from, r.to - 1));
  }
  /** What the chart shows, for the page's own browser tests. */
  describe(): { ticker: string; bars: number; candleType: string; timezone: string; period: string } {
    return { ticker: this.ticker, bars: this.dataCount(), candleType: this.chart.getStyles().candle.type, timezone: this.chart.getTimezone(), period: this.period };
  }
  /** The overlays the chart holds, for the page's own browser tests. */
  overlays(): { id: string; name: string; groupId: string; lock: boolean; placing: boolean; points: PanePoint[]; extendData: unknown }[] {
    return this.chart.getOverlays().map((o) => ({
      id: o.id, name: o.name, groupId: o.groupId, lock: o.lock, placing: o.currentStep !== -1,
      points: o.points.map((p) => ({ ...p })), extendData: o.extendData,
    }));
  }
  /** The indicators drawn, pane by pane, for the page's own browser tests. */
  describeIndicators(): { name: string; paneId: string; shortName: string; calcParams: unknown[]; rows: number }[] {
    return this.chart.getIndicators().map((i) => ({
      name: i.name, paneId: i.paneId, shortName: i.shortName, calcParams: i.calcParams as unknown[],
      rows: (i.result as unknown[]).filter((r) => r && Object.keys(r as object).length > 0).length,
    }));
  }
  /** The points of one overlay group, for the page's own browser tests. */
  describeOverlays(groupId: string): { name: string; points: { timestamp?: number; value?: number }[] }[] {
    return this.chart.getOverlays({ groupId }).map((o) => ({ name: o.name, points: o.points.map((p) => ({ timestamp: p.timestamp, value: p.value })) }));
  }
  element(): HTMLElement {
    return this.el;
  }
}

/** A chart in the element, with the application's theme. */
export function createPaneChart(el: HTMLElement): PaneChart | null {
  const chart = init(el, { styles: chartThemeStyles() });
  if (!chart) return null;
  const adapter = new KlineAdapter(chart, el);
  // Browser tests read what the chart holds from its element.
  (el as HTMLElement & { __vaneChart?: KlineAdapter }).__vaneChart = adapter;
  return adapter;
}
