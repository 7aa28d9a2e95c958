// The thin layer over the chart library (klinecharts 10). The library imports `window` when loaded, so only
// the page imports this module; the pane's rules live in modules that take a `PaneChart`.
import { dispose, init, type Chart, type KLineData, type OverlayEvent } from "klinecharts";
import type { Candle } from "../bridge/records";
import type { IndicatorSpec, OverlayFilterSpec, OverlaySpec, PaneChart, PanePoint } from "./library/chartApi";
import { CALC_BUILTINS, TailCalc } from "./indicators/calc/builtinCalc";
import { countEveryClick } from "./library/clickCount";
import { registerDrawings } from "./drawings/register";
import { periodForInterval } from "./library/intervals";
import { resolveZone } from "./library/timezone";
import { TailPaint } from "./paint/tailPaint";
import { PRICE_PANE_ID } from "./indicators/slots";
import { CHART_THEME, chartThemeStyles } from "./library/tables";
import { BOTTOM_GAP, DEFAULT_TOP_GAP, topGapFor } from "./library/topGap";
import { placingChanged, placingStarted } from "../ui/placing";
import { testHandlesOn } from "../app/testHandles";
import { fromChartBars, visibleSlice } from "./indicators/calc/volumeProfile";

function toK(b: Candle): KLineData {
  return {
    timestamp: b.time * 1000, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume,
    turnover: b.volume * ((b.high + b.low + b.close) / 3),
  };
}

// The drawing tools' own overlays exist before any chart does.
registerDrawings();

// Above every number of overlays a pane can hold: drawings the user places stack over the chart's own.
const DRAWING_Z = 1_000_000;

const AXIS_NAMES: Record<string, string> = { normal: "normal", percentage: "percentage", log: "logarithm" };

const chartThemeTooltipTop = CHART_THEME.tooltipTop;
/** Below this size a chart shows its value labels only under the crosshair: they would cover the candles. */
const COMPACT_WIDTH = 480;
const COMPACT_HEIGHT = 280;

let adapters = 0;

class KlineAdapter implements PaneChart {
  private readonly uid = ++adapters;
  private data: KLineData[] = [];
  private push: ((bar: KLineData) => void) | null = null;
  private ticker = "";
  private period = "minute:1";
  /** Overlays painted only near the visible range: id → the span of their points' times. */
  private readonly culled = new Map<string, { from: number; to: number; shown: boolean }>();
  private cullWindow = { from: NaN, to: NaN };
  /** Our own calculation of each built-in by indicator id, kept across a slot's redraw. */
  private readonly calcs = new Map<string, { key: string; calc: TailCalc }>();
  /** The calculation each refreshing wrapper stands for, so wrappers never wrap wrappers. */
  private readonly calcOf = new WeakMap<object, (data: KLineData[], indicator: unknown) => unknown>();
  /** Repaints a tick of the last bar on a strip where it can; null where the library's insides are unknown. */
  private readonly tail: TailPaint | null;
  /** Ends the counting of every press away from the last as a click (null: the library's own counting). */
  private readonly stopClicks: (() => void) | null;
  /** Drawings the user placed on this chart so far, for their stacking order. */
  private drawingsMade = 0;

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
    chart.subscribeAction("onVisibleRangeChange", () => this.cull());
    this.tail = TailPaint.attach(chart);
    this.stopClicks = countEveryClick(chart, el);
  }

  /**
   * The times, widened by one screen on each side, within which culled overlays are painted; null before the
   * chart has bars.
   */
  private viewWindow(): { from: number; to: number } | null {
    const data = this.chart.getDataList();
    if (data.length === 0) return null;
    const r = this.chart.getVisibleRange();
    const at = (i: number) => data[Math.max(0, Math.min(data.length - 1, i))].timestamp;
    const span = Math.max(1, r.to - r.from);
    return { from: at(r.from - span), to: at(r.to + span) };
  }

  private inWindow(w: { from: number; to: number } | null, from: number, to: number): boolean {
    return w === null || (to >= w.from && from <= w.to);
  }

  /** Shows the culled overlays near the visible range and hides the others, when the range moved. */
  private cull(): void {
    if (this.culled.size === 0) return;
    const w = this.viewWindow();
    if (w && w.from === this.cullWindow.from && w.to === this.cullWindow.to) return;
    this.cullWindow = w ?? { from: NaN, to: NaN };
    for (const [id, c] of this.culled) {
      const shown = this.inWindow(w, c.from, c.to);
      if (shown === c.shown) continue;
      c.shown = shown;
      this.chart.overrideOverlay({ id, visible: shown });
    }
  }

  dispose(): void {
    this.stopClicks?.();
    dispose(this.el);
    this.disposed = true;
    placingChanged();
  }
  private disposed = false;
  resize(): void {
    this.chart.resize();
    this.fitTop();
  }
  setStyles(styles: unknown): void {
    this.chart.setStyles(styles as Parameters<Chart["setStyles"]>[0]);
  }
  setTooltipTop(px: number): void {
    this.setStyles({ candle: { tooltip: { offsetTop: px } } });
  }
  setTopClear(px: number): void {
    this.topClear = Math.max(0, px);
    this.setTooltipTop(Math.max(chartThemeTooltipTop, this.topClear + 4));
    this.fitTop();
  }
  private topClear = 0;
  private topGap = DEFAULT_TOP_GAP;
  private compact = false;
  private tipRule: "always" | "hover" | "off" = "always";
  /**
   * Keeps the candles below the block at the pane's top (header and legend) while the price axis ranges itself:
   * the axis's top margin grows to that block's height. A chart too small for the value labels shows them
   * while the crosshair is over it only.
   */
  private fitTop(): void {
    const compact = this.el.clientWidth < COMPACT_WIDTH || this.el.clientHeight < COMPACT_HEIGHT;
    if (compact !== this.compact) {
      this.compact = compact;
      this.applyTooltipRule();
    }
    const a = this.candleArea();
    if (!a || a.height <= 0) return;
    const gap = topGapFor(this.topClear, a.height);
    if (Math.abs(gap - this.topGap) < 0.005) return;
    this.topGap = gap;
    this.chart.overrideYAxis({ paneId: PRICE_PANE_ID, gap: this.gapOption(a.height) });
  }
  private gapOption(height: number): { top: number; bottom: number } {
    // the library reads a margin of 1 or more as pixels, below 1 as a share of the range
    return { top: this.topGap < 1 ? this.topGap : this.topGap * height, bottom: BOTTOM_GAP };
  }
  private applyTooltipRule(): void {
    const rule = this.compact && this.tipRule === "always" ? "hover" : this.tipRule;
    const showRule = rule === "always" ? "always" : rule === "hover" ? "follow_cross" : "none";
    this.setStyles({
      indicator: { tooltip: { showRule, showName: false, showParams: false } },
      candle: { tooltip: { showRule: this.compact ? "follow_cross" : "always" } },
    });
  }
  tooltipTop(): number {
    return this.chart.getStyles().candle.tooltip.offsetTop;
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
    const h = this.candleArea()?.height ?? 0;
    this.chart.overrideYAxis({ paneId: PRICE_PANE_ID, name: AXIS_NAMES[mode] ?? "normal", reverse: invert, ...(h > 0 ? { gap: this.gapOption(h) } : {}) });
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
    if (!this.push) return;
    const k = toK(bar);
    const data = this.chart.getDataList();
    if (this.tail && data.length > 0 && data[data.length - 1].timestamp === k.timestamp) this.tail.expectTick();
    this.push(k);
  }
  createIndicator(spec: IndicatorSpec): string | null {
    const { isStack, ...rest } = spec;
    const value = CALC_BUILTINS.includes(spec.name) && spec.id ? { ...rest, calc: this.builtinCalc(spec.id, spec.name) } : rest;
    return this.chart.createIndicator(value as Parameters<Chart["createIndicator"]>[0], isStack ?? false) ?? null;
  }
  /**
   * The library would compute a built-in over every bar at each update; ours steps from the last bar. The
   * calculation outlives the indicator, so a slot drawn again on the same bars goes on from where it was.
   */
  private builtinCalc(id: string, name: string): (data: KLineData[], ind: { calcParams: unknown[]; figures: { key: string }[] }) => unknown[] {
    return (data, ind) => {
      const params = ind.calcParams as number[];
      const keys = ind.figures.map((f) => f.key);
      const key = JSON.stringify([name, params, keys]);
      let c = this.calcs.get(id);
      if (!c || c.key !== key) {
        c = { key, calc: new TailCalc(name, params, keys) };
        this.calcs.set(id, c);
      }
      return c.calc.calc(data);
    };
  }
  removeIndicator(filter: { id?: string; paneId?: string; name?: string }): void {
    this.chart.removeIndicator(filter);
  }
  refreshIndicator(filter: { paneId: string; name: string }, extendData: unknown): boolean {
    const ind = this.chart.getIndicators(filter)[0];
    if (!ind) return false;
    // The library computes an indicator again only when its calculation or parameters change: a fresh wrapper
    // of the same calculation asks it to, without a new pane or indicator.
    type Calc = (data: KLineData[], indicator: unknown) => unknown;
    const inner = this.calcOf.get(ind.calc as Calc) ?? (ind.calc as Calc);
    const again: Calc = (data, indicator) => inner(data, indicator);
    this.calcOf.set(again, inner);
    this.chart.overrideIndicator({ ...filter, extendData, calc: again } as Parameters<Chart["overrideIndicator"]>[0]);
    return true;
  }
  createOverlay(spec: OverlaySpec): string | null {
    const { cull, onClick, onRightClick, onDrawEnd, onMouseEnter, onMouseLeave, ...rest } = spec;
    const id = (e: OverlayEvent<unknown>) => e.overlay.id;
    const value = {
      ...rest,
      onClick: onClick ? (e: OverlayEvent<unknown>) => onClick({ overlayId: id(e) }) : undefined,
      // The library removes an overlay on right-click unless told not to; no overlay of ours is removed that way.
      onRightClick: (e: OverlayEvent<unknown>) => {
        e.preventDefault?.();
        onRightClick?.({ overlayId: id(e), x: e.x ?? 0, y: e.y ?? 0, locked: Boolean(e.overlay.lock) });
      },
      onDrawEnd: (e: OverlayEvent<unknown>) => {
        queueMicrotask(placingChanged);
        onDrawEnd?.({ overlayId: id(e), points: e.overlay.points as PanePoint[] });
      },
      onMouseEnter: onMouseEnter ? (e: OverlayEvent<unknown>) => onMouseEnter({ overlayId: id(e) }) : undefined,
      onMouseLeave: onMouseLeave ? (e: OverlayEvent<unknown>) => onMouseLeave({ overlayId: id(e) }) : undefined,
    };
    const times = cull ? (spec.points ?? []).map((p) => p.timestamp).filter((t): t is number => typeof t === "number") : [];
    const span = times.length ? { from: Math.min(...times), to: Math.max(...times) } : null;
    const shown = span ? this.inWindow(this.viewWindow(), span.from, span.to) : true;
    // A drawing the user places keeps the order it was drawn in. The library would give it the number of
    // overlays the pane holds then, which falls when the news dots or alert lines are made again fewer, so a
    // later drawing would stack under an earlier one and come before it in the chart's list.
    const z = spec.points ? {} : { zLevel: DRAWING_Z + ++this.drawingsMade };
    const r = this.chart.createOverlay({ ...value, ...z, ...(span ? { visible: shown } : {}) } as Parameters<Chart["createOverlay"]>[0]);
    const made = (Array.isArray(r) ? r[0] : r) ?? null;
    if (made && span) this.culled.set(made, { ...span, shown });
    // Without points the user places them on the chart now: the library counts its steps until the last one.
    if (made && !spec.points) {
      placingStarted(`${this.uid}:${made}`, () => !this.disposed && (this.chart.getOverlays({ id: made })[0]?.currentStep ?? -1) > 0);
    }
    return made;
  }
  overrideOverlay(spec: { id: string; points?: PanePoint[]; lock?: boolean; extendData?: unknown }): void {
    this.chart.overrideOverlay(spec as Parameters<Chart["overrideOverlay"]>[0]);
  }
  removeOverlay(filter?: OverlayFilterSpec): void {
    if (this.culled.size > 0) {
      if (filter?.id !== undefined) this.culled.delete(filter.id);
      else for (const o of this.chart.getOverlays(filter)) this.culled.delete(o.id);
    }
    this.chart.removeOverlay(filter);
    placingChanged();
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
    this.tipRule = rule;
    this.applyTooltipRule();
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
  /** The bars the chart holds from `from` (seconds) on, in view or not, for the page's own browser tests. */
  barsFrom(from: number): Candle[] {
    const data = this.chart.getDataList();
    let i = data.length;
    while (i > 0 && data[i - 1].timestamp >= from * 1000) i--;
    return fromChartBars(data.slice(i));
  }
  /** What the chart shows, for the page's own browser tests. */
  describe(): { ticker: string; bars: number; candleType: string; timezone: string; period: string } {
    return { ticker: this.ticker, bars: this.dataCount(), candleType: this.chart.getStyles().candle.type, timezone: this.chart.getTimezone(), period: this.period };
  }
  /** The overlays the chart holds, for the page's own browser tests. */
  overlays(): { id: string; name: string; groupId: string; lock: boolean; visible: boolean; placing: boolean; points: PanePoint[]; extendData: unknown }[] {
    return this.chart.getOverlays().map((o) => ({
      id: o.id, name: o.name, groupId: o.groupId, lock: o.lock, visible: o.visible, placing: o.currentStep !== -1,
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
  /**
   * The built-ins whose values we compute that differ anywhere from the chart library's own calculation on
   * the chart's bars, each with the first bar that differs; for the page's own browser tests.
   */
  async builtinsUnlikeLibrary(builtins: { name: string; calcParams?: number[] }[]): Promise<{ name: string; bar: number }[]> {
    const pane = "vaneCalcCheck";
    const out: { name: string; bar: number }[] = [];
    for (const { name, calcParams } of builtins) {
      const ours = "vaneCalcCheckOurs";
      this.chart.createIndicator({ name, id: ours, paneId: pane, calcParams, calc: this.builtinCalc(ours, name) } as Parameters<Chart["createIndicator"]>[0], true);
      this.chart.createIndicator({ name, id: "vaneCalcCheckLibrary", paneId: pane, calcParams }, true);
      await new Promise((r) => setTimeout(r, 0));
      const rows = (id: string) => (this.chart.getIndicators({ id })[0]?.result ?? []) as unknown[];
      const [a, b] = [rows(ours), rows("vaneCalcCheckLibrary")];
      // Rows compared by their defined values, whatever order their keys were set in.
      const canon = (r: unknown) => JSON.stringify(Object.entries((r ?? {}) as Record<string, unknown>).filter(([, v]) => v !== undefined).sort(([x], [y]) => (x < y ? -1 : 1)));
      const n = Math.max(a.length, b.length);
      for (let i = 0; i < n; i++) {
        if (canon(a[i]) !== canon(b[i])) {
          out.push({ name, bar: i });
          break;
        }
      }
      if (a.length === 0) out.push({ name, bar: -1 });
      this.chart.removeIndicator({ paneId: pane });
      this.calcs.delete(ours);
    }
    return out;
  }
  /** The chart's last bar, times in whole seconds, for the page's own browser tests. */
  lastBar(): Candle | null {
    const data = this.chart.getDataList();
    return data.length ? fromChartBars([data[data.length - 1]])[0] : null;
  }
  /** How live ticks of the last bar were repainted, for the page's own browser tests. */
  tailPaints(): TailPaint["painted"] | null {
    return this.tail ? { ...this.tail.painted } : null;
  }
  /** The bar times, widened by a screen on each side, near which culled overlays are painted; for tests. */
  cullTimes(): { from: number; to: number } | null {
    return this.viewWindow();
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
  if (testHandlesOn()) (el as HTMLElement & { __vaneChart?: KlineAdapter }).__vaneChart = adapter;
  return adapter;
}
