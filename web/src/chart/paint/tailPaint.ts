// A live tick of the last bar changes only that bar, yet the chart library lays the whole chart out again and
// repaints every pane, each across all visible bars. When nothing but the last bar changed (same bars, same
// view, same axis ranges and widths), each pane repaints only a strip from the bar before the last to its right
// edge, drawing just the bars that can reach it; in the price pane the rows of the last-price line, which
// crosses the whole pane, are mended left of the strip (see PriceLine). Lines are drawn whole (see LineStitch).
// The legends are repainted in the same frame. A pane whose last bar and indicator values are as when we last
// painted it is left as it is, and so is a lower pane's legend whose texts are, and a lower pane's axis (its
// ticks stay). What cannot be repeated exactly on a strip (an indicator's text or its own drawing) sends that
// pane back to a full repaint. This reaches into the library's insides (through library/internals): it is used
// only on the version it was written against, and anything unexpected falls back to the library's own path.
import { canvasContext, canvasReady, canvasSize, mainCanvas, overlayCanvas, repaintCanvas, watchOverlayPaints, watchRepaints } from "../library/internals/canvas";
import { chartInsides, chartSize, hookLayout, layoutPending } from "../library/internals/chart";
import { REPAINT, axisWidth, drawPanes, mainWidget, mainWidgetIfAny, paintMain, paneId, priceAxes, priceAxisWidgets, rebuildTicks, repaint, widgetSize } from "../library/internals/panes";
import type { DrawPane, LibraryChart, LibraryStore, PaneWidget } from "../library/internals/shapes";
import { barSpace, barX, bars, crosshairOf, paneIndicators, pricePrecision, setVisibleBars, storeStyles, visibleBars, visibleRange } from "../library/internals/store";
import { activeLegendFeature, drawsCrosshairFeatures, drawsOverlays, indicatorView, knownTooltipView, legendData, legendsShow, overlayView, tooltipView, wrapDraw } from "../library/internals/views";
import { withLegendText } from "./legendText";
import { LineStitch } from "./lineStitch";
import { PriceLine } from "./priceLine";
import { withTextMemo } from "./textMemo";

const CANDLE_PANE = "candle_pane";
const X_AXIS_PANE = "x_axis_pane";
/** A strip not painted for now (the price pane's marks or line), without marking the pane unsafe. */
const DECLINED = -1;
// How far the line joins at the bar before the last can spread left, in px (miters of wide lines).
const JOIN_MARGIN = 24;
// How far left of the strip a bar's figures may still reach into it, in px.
const REACH = 60;

interface ViewShot {
  from: number;
  to: number;
  realFrom: number;
  realTo: number;
  barSpace: number;
  count: number;
  lastTime: number;
  width: number | undefined;
  height: number | undefined;
}

const sameList = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

/** The layout the library asks for after a bar update (with or without indicators to compute first). */
function isBarUpdateLayout(options: unknown): boolean {
  const o = options as Record<string, unknown> | null | undefined;
  if (!o || o.measureWidth !== true || o.update !== true || o.buildYAxisTick !== true) return false;
  return Object.keys(o).every((k) => k === "measureWidth" || k === "update" || k === "buildYAxisTick" || k === "cacheYAxisWidth");
}

export class TailPaint {
  private pending = false;
  private disturbed = false;
  private closeBefore = NaN;
  private last: ViewShot | null = null;
  private frame = 0;
  private readonly queued = new Set<DrawPane>();
  /** Panes whose legends (the overlay canvas) are repainted with the next strips. */
  private readonly legends = new Set<DrawPane>();
  /** Panes found not to repaint exactly on a strip, by the indicators they held then. */
  private readonly unsafe = new WeakMap<DrawPane, string>();
  private measureCtx: CanvasRenderingContext2D | null = null;
  /** The price pane's line and marks, for repainting that pane on a strip; null where it cannot be. */
  private price: PriceLine | null = null;
  private priceMain: PaneWidget | null | undefined = null;
  private readonly scratch = new WeakMap<object, HTMLCanvasElement>();
  private readonly stitchers = new WeakMap<object, LineStitch>();
  /** What each pane's main canvas shows since our last repaint of it; dropped when the library paints it. */
  private readonly stripShown = new WeakMap<PaneWidget, unknown[]>();
  private ownMainPaint = false;
  /** What each pane's legend canvas shows since our last repaint of it; dropped when the library paints it. */
  private readonly legendShown = new WeakMap<PaneWidget, unknown[]>();
  private ownLegendPaint = false;
  /** How the ticks were painted, for the page's own browser tests. */
  private readonly counts = { strip: 0, full: 0, price: 0, kept: 0, legendsKept: 0 };

  /** How the ticks were painted, for the page's own browser tests: panes on a strip (of them price panes, and
   * how often the last-price line's rows were mended), in full and left as they were, and legends left as they
   * were. */
  get painted(): { strip: number; full: number; price: number; rows: number; kept: number; legendsKept: number } {
    return { ...this.counts, rows: this.price?.mended ?? 0 };
  }

  private constructor(private readonly chart: LibraryChart, private readonly store: LibraryStore) {
    this.priceLine();
    hookLayout(chart, (options, layout) => {
      if (!isBarUpdateLayout(options)) {
        if (this.pending) this.disturbed = true;
        layout(options);
        return;
      }
      const tick = this.pending && !this.disturbed;
      this.pending = false;
      this.disturbed = false;
      if (tick && !layoutPending(chart) && this.paintTick()) return;
      layout(options);
    }, () => {
      this.last = this.shot();
    });
  }

  /** The tail painter for a chart of the pinned library, or null when its insides are not as expected. */
  static attach(chart: unknown): TailPaint | null {
    const insides = chartInsides(chart);
    return insides && new TailPaint(insides.chart, insides.store);
  }

  /** Called just before the library is handed a bar of the same time as its last. */
  expectTick(): void {
    const data = bars(this.store);
    this.closeBefore = data.length ? data[data.length - 1].close : NaN;
    this.pending = true;
    this.disturbed = false;
  }

  private shot(): ViewShot {
    const r = visibleRange(this.store);
    const data = bars(this.store);
    const b = chartSize(this.chart);
    return {
      from: r.from, to: r.to, realFrom: r.realFrom, realTo: r.realTo, barSpace: barSpace(this.store),
      count: data.length, lastTime: data.length ? data[data.length - 1].timestamp : NaN, width: b.width, height: b.height,
    };
  }

  private sameView(): boolean {
    const a = this.last;
    if (!a) return false;
    const b = this.shot();
    return (Object.keys(a) as (keyof ViewShot)[]).every((k) => a[k] === b[k]);
  }

  /**
   * Whether every price axis keeps its width. Only the last price's label can change it (the ranges, and so
   * the tick labels, stay): each axis is as wide as the widest of its labels, the last price's among them.
   */
  private sameAxisWidths(panes: DrawPane[]): boolean {
    const styles = storeStyles(this.store);
    const pm = styles.candle.priceMark;
    if (!(pm.show && pm.last.show && pm.last.text.show)) return true;
    if ((pm.last.extendTexts ?? []).some((t) => t.show)) return false;
    const data = bars(this.store);
    const now = data[data.length - 1]?.close;
    if (now === this.closeBefore) return true;
    const precision = pricePrecision(this.store);
    if (typeof precision !== "number" || !Number.isFinite(now) || !Number.isFinite(this.closeBefore)) return false;
    this.measureCtx ??= document.createElement("canvas").getContext("2d");
    const ctx = this.measureCtx;
    if (!ctx) return false;
    const t = pm.last.text;
    ctx.font = `${t.weight ?? "normal"} ${t.size ?? 12}px ${t.family ?? "Helvetica Neue"}`;
    const w = (v: number) => (t.paddingLeft ?? 0) + Math.round(ctx.measureText(v.toFixed(precision)).width) + (t.paddingRight ?? 0);
    const before = w(this.closeBefore);
    const after = w(now);
    if (before === after) return true;
    // An axis wider than both labels was as wide before the tick as it is now.
    for (const p of panes) {
      if (paneId(p) === X_AXIS_PANE) continue;
      for (const axis of priceAxes(p)) {
        const size = axisWidth(axis);
        if (!(typeof size === "number" && size > after && size >= before)) return false;
      }
    }
    return true;
  }

  /** Paints a same-bar tick, or returns false for the library's full layout. */
  private paintTick(): boolean {
    try {
      if (!this.sameView()) return false;
      const panes = drawPanes(this.chart);
      let rangeMoved = false;
      for (const p of panes) {
        if (paneId(p) === X_AXIS_PANE) continue;
        for (const axis of priceAxes(p)) if (rebuildTicks(axis)) rangeMoved = true;
      }
      // The full layout then finds the new ticks built and measures the axes again.
      if (rangeMoved || !this.sameAxisWidths(panes)) return false;
      const marksLastValues = storeStyles(this.store).indicator?.lastValueMark?.show !== false;
      for (const p of panes) {
        const id = paneId(p);
        if (id === X_AXIS_PANE) continue;
        const main = mainWidget(p);
        if (canvasReady(overlayCanvas(main), main)) this.legends.add(p);
        else repaint(main, REPAINT.overlay);
        // A lower pane's axis shows its ticks alone, which stayed, unless it marks its indicators' last values.
        if (id === CANDLE_PANE || marksLastValues) for (const w of priceAxisWidgets(p)) repaint(w, id === CANDLE_PANE ? REPAINT.all : REPAINT.main);
        // Candles alone repaint in full about as fast as a strip is painted and copied over.
        if (id === CANDLE_PANE && (!this.priceLine() || !paneIndicators(this.store, id).some((i) => i.visible))) {
          repaint(main, REPAINT.main);
          continue;
        }
        if (this.unsafe.get(p) === this.signature(p) || !this.stripReady(main)) repaint(main, REPAINT.main);
        else this.queued.add(p);
      }
      if ((this.queued.size > 0 || this.legends.size > 0) && this.frame === 0) this.frame = window.requestAnimationFrame(() => this.flush());
      return true;
    } catch {
      return false;
    }
  }

  /** The price pane's line watcher, made again should the library replace the pane's widget. */
  private priceLine(): PriceLine | null {
    const pane = drawPanes(this.chart).find((p) => paneId(p) === CANDLE_PANE);
    const main = mainWidgetIfAny(pane);
    if (main !== this.priceMain) {
      this.priceMain = main;
      this.price = main ? PriceLine.attach(main, this.store) : null;
    }
    return this.price;
  }

  private signature(pane: DrawPane): string {
    return paneIndicators(this.store, paneId(pane)).map((i) => `${i.id}:${i.name}:${i.visible}`).join("|");
  }

  /** The main canvas is painted, of the widget's size, with no repaint of its own waiting. */
  private stripReady(main: PaneWidget): boolean {
    return canvasReady(mainCanvas(main), main);
  }

  private flush(): void {
    this.frame = 0;
    withTextMemo(() => {
      this.flushStrips();
      this.flushLegends();
    });
  }

  /**
   * The legends, in full, as the library would repaint them (measuring each text once); a pane below the price
   * pane whose legend shows the same texts as when we last painted it is left as it is.
   */
  private flushLegends(): void {
    const panes = [...this.legends];
    this.legends.clear();
    for (const p of panes) {
      const main = mainWidget(p);
      // A repaint the library asked for since then paints them too.
      if (!canvasReady(overlayCanvas(main), main)) continue;
      const shows = this.legendShows(p, main);
      const was = shows && this.legendShown.get(main);
      if (shows && was && sameList(was, shows)) {
        this.counts.legendsKept++;
        continue;
      }
      this.ownLegendPaint = true;
      try {
        withLegendText(tooltipView(main), () => repaintCanvas(overlayCanvas(main)));
      } finally {
        this.ownLegendPaint = false;
      }
      if (shows) this.legendShown.set(main, shows);
      else this.legendShown.delete(main);
    }
  }

  /**
   * Everything a pane's legend canvas is painted from, as the library's legend itself reads it; null where the
   * canvas holds more than the legends (the price pane, overlays, the crosshair) or the widget is not as known.
   */
  private legendShows(pane: DrawPane, main: PaneWidget): unknown[] | null {
    if (paneId(pane) === CANDLE_PANE || drawsCrosshairFeatures(main)) return null;
    const tip = knownTooltipView(main);
    const overlays = overlayView(main);
    if (!tip || !overlays) return null;
    if (drawsOverlays(overlays)) return null;
    // The library's own paint of the canvas leaves it showing what we no longer know.
    watchOverlayPaints(main, () => {
      if (!this.ownLegendPaint) this.legendShown.delete(main);
    });
    const store = this.store;
    const crosshair = crosshairOf(store);
    if (typeof crosshair.paneId === "string") return null;
    const styles = storeStyles(store);
    const b = widgetSize(main);
    const out: unknown[] = [styles, b.width, b.height, crosshair.dataIndex, crosshair.kLineData == null, activeLegendFeature(tip), legendsShow(tip, crosshair, styles.indicator.tooltip)];
    for (const ind of paneIndicators(store, paneId(pane))) {
      const d = legendData(tip, ind);
      out.push(ind, ind.visible, d.name, d.calcParamsText, d.features, d.legends.length);
      for (const l of d.legends) out.push(l.title?.text, l.title?.color, l.value?.text, l.value?.color);
    }
    return out;
  }

  private flushStrips(): void {
    const panes = [...this.queued];
    this.queued.clear();
    for (const p of panes) {
      const main = mainWidget(p);
      // A full repaint asked for since then paints the strip too.
      if (!this.stripReady(main)) continue;
      const shows = this.paneShows(p, main);
      const was = this.stripShown.get(main);
      this.stripShown.delete(main);
      if (was && shows && sameList(was, shows)) {
        this.stripShown.set(main, shows);
        this.counts.kept++;
        continue;
      }
      let exact = false;
      try {
        const px = this.paintStrip(p, main);
        if (px === DECLINED) {
          this.paintMain(main, shows);
          this.counts.full++;
          continue;
        }
        exact = px !== null;
        if (exact && this.paintStripRows(p, main, px as number)) {
          if (shows) this.stripShown.set(main, shows);
          this.counts.strip++;
          if (paneId(p) === CANDLE_PANE) this.counts.price++;
          continue;
        }
      } catch {
        exact = false;
      }
      // A pane whose own figures a strip could not repeat is painted in full from now on.
      if (!exact) this.unsafe.set(p, this.signature(p));
      this.paintMain(main, shows);
      this.counts.full++;
    }
  }

  private paintMain(main: PaneWidget, shows: unknown[] | null): void {
    this.ownMainPaint = true;
    try {
      repaintCanvas(mainCanvas(main));
    } finally {
      this.ownMainPaint = false;
    }
    if (shows) this.stripShown.set(main, shows);
  }

  /**
   * What a pane's main canvas is painted from that a tick can change: the last bar's prices and each
   * indicator's values on it (the bars before it, the view and the axes stay, or the tick is not painted here);
   * null where an indicator draws by itself, from whatever it likes.
   */
  private paneShows(pane: DrawPane, main: PaneWidget): unknown[] | null {
    // The library's own paint of the canvas leaves it showing what we no longer know.
    watchRepaints(mainCanvas(main), () => {
      if (!this.ownMainPaint) this.stripShown.delete(main);
    });
    const data = bars(this.store);
    const bar = data[data.length - 1];
    const out: unknown[] = [data.length, bar?.timestamp, bar?.open, bar?.high, bar?.low, bar?.close];
    for (const ind of paneIndicators(this.store, paneId(pane))) {
      if (typeof ind.draw === "function") return null;
      const result: unknown = ind.result;
      const row: unknown = Array.isArray(result) ? result[result.length - 1] : result;
      out.push(ind, ind.visible, Array.isArray(result) ? result.length : -1);
      if (row === null || typeof row !== "object") out.push(row);
      else for (const k in row) out.push(k, (row as Record<string, unknown>)[k]);
    }
    return out;
  }

  /**
   * A canvas of the pane's size in device pixels, one per pane: drawing again on a canvas just copied from
   * would make the browser copy it whole first.
   */
  private scratchFor(pane: DrawPane, w: number, h: number): HTMLCanvasElement {
    let c = this.scratch.get(pane);
    if (!c) {
      c = document.createElement("canvas");
      this.scratch.set(pane, c);
    }
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
    }
    return c;
  }

  /**
   * Repaints the strip from a little left of the bar before the last to the right edge, drawing only the bars
   * whose figures can reach it. The strip's first device column; null when the pane drew something a strip
   * cannot repeat exactly; DECLINED when the price pane cannot be painted on a strip this time.
   */
  private paintStrip(pane: DrawPane, main: PaneWidget): number | null {
    if (paneIndicators(this.store, paneId(pane)).some((i) => i.visible && typeof i.draw === "function")) return null;
    const cv = mainCanvas(main);
    const size = canvasSize(cv);
    const store = this.store;
    const price = paneId(pane) === CANDLE_PANE ? this.price : null;
    const last = bars(store).length - 1;
    const bar = barSpace(store);
    if (last < 1 || !(bar > 0)) return null;
    const margin = Math.max(JOIN_MARGIN, 2 * bar);
    const left = barX(store, last - 1) - margin;
    const ratio = size.pixelWidth / size.width;
    if (price && (left >= size.width || ratio !== size.pixelHeight / size.height || !price.ready(left, ratio))) return DECLINED;
    if (left >= size.width) return size.pixelWidth;
    const px = Math.max(0, Math.floor(left * ratio));
    const first = last - 1 - Math.ceil((margin + REACH) / bar) - 3;
    const list = visibleBars(store);
    let k = 0;
    while (k < list.length && list[k].dataIndex < first) k++;
    const view = indicatorView(main);
    const stitch = LineStitch.of(view, this.stitchers);
    if (!view || !stitch) return null;
    // Its lines are known once the pane was painted in full.
    if (!stitch.ready) return DECLINED;
    // Drawn on a canvas of the pane's size, at the very coordinates of the chart's canvas, then the strip copied
    // over: a clip at the strip's edge would change how the lines crossing it are smoothed there, and so would
    // a canvas whose edge lies left of the strip (the rasterizer cuts a line's segment where it crosses the
    // canvas's edge, and that segment can reach a bar's width into the strip), or figures moved by whole pixels
    // (the rasterizer rounds a coordinate by its size).
    const pw = size.pixelWidth;
    const ph = size.pixelHeight;
    const scratch = this.scratchFor(pane, pw, ph);
    const ctx = scratch.getContext("2d");
    if (!ctx) return DECLINED;
    let inIndicators = false;
    let exact = true;
    const own = ["fillText", "strokeText"] as const;
    for (const f of own) {
      const orig = ctx[f];
      ctx[f] = function (this: unknown, ...a: unknown[]) {
        if (inIndicators) exact = false;
        return (orig as (...args: unknown[]) => void).apply(ctx, a);
      };
    }
    const unwrapDraw = wrapDraw(view, (drawIndicators) => (c: unknown) => {
      inIndicators = true;
      try {
        return drawIndicators(c);
      } finally {
        inIndicators = false;
      }
    });
    setVisibleBars(store, list.slice(k));
    try {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, pw, ph);
      ctx.save();
      ctx.scale(ratio, ph / size.height);
      try {
        const paint = () => paintMain(main, ctx);
        const from = visibleBars(store)[0]?.x;
        if (!stitch.strip(from, price ? () => price.paintAs("strip", paint) : paint)) exact = false;
      } finally {
        ctx.restore();
      }
    } finally {
      setVisibleBars(store, list);
      unwrapDraw();
      for (const f of own) Reflect.deleteProperty(ctx, f);
    }
    if (!exact) return null;
    const out = canvasContext(cv);
    out.setTransform(1, 0, 0, 1, 0, 0);
    out.save();
    out.imageSmoothingEnabled = false;
    out.globalAlpha = 1;
    out.globalCompositeOperation = "source-over";
    out.clearRect(px, 0, pw - px, ph);
    out.drawImage(scratch, px, 0, pw - px, ph, px, 0, pw - px, ph);
    out.restore();
    return px;
  }

  /** After the price pane's strip: its last-price line's rows left of the strip. */
  private paintStripRows(pane: DrawPane, main: PaneWidget, px: number): boolean {
    if (paneId(pane) !== CANDLE_PANE) return true;
    const price = this.price;
    const cv = mainCanvas(main);
    const size = canvasSize(cv);
    const ratio = size.pixelWidth / size.width;
    if (!price) return false;
    return price.fixRows(canvasContext(cv), px, ratio, (ctx, mode) => {
      const now = canvasSize(cv);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, now.pixelWidth, now.pixelHeight);
      ctx.save();
      ctx.scale(ratio, ratio);
      try {
        price.paintAs(mode, () => paintMain(main, ctx));
      } finally {
        ctx.restore();
      }
      return true;
    });
  }
}
