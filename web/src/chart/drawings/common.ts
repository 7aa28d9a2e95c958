// What every drawing template shares: the shape of its input, figure builders, the decimals rule and the
// placing dots. Types only from the chart library, so the templates run in Node tests without a chart.
import { CHART_FONT } from "../library/tables";

export interface DrawingPoint {
  timestamp?: number;
  value?: number;
  dataIndex?: number;
}

export interface XY {
  x: number;
  y: number;
}

/** What the chart hands a template each time it draws one overlay. */
export interface FigureInput {
  overlay: { points: readonly DrawingPoint[]; currentStep: number; extendData?: unknown };
  /** Screen positions of the points, in the same order. */
  coordinates: readonly XY[];
  bounding: { width: number; height: number };
  /** The price pane's axis: its own conversion places a price on a log or percent scale too. */
  yAxis?: { convertToPixel(value: number): number } | null;
  chart?: { getBarSpace(): { bar: number } } | null;
}

export interface Figure {
  type: "line" | "rect" | "polygon" | "circle" | "text";
  attrs: unknown;
  styles?: Record<string, unknown>;
  ignoreEvent?: boolean;
}

export interface DrawingTemplate {
  name: string;
  totalStep: number;
  needDefaultPointFigure: boolean;
  needDefaultXAxisFigure: boolean;
  needDefaultYAxisFigure: boolean;
  createPointFigures: (p: FigureInput) => Figure[];
}

/** The library's mark for a finished drawing; any other step means it is still being placed. */
export const DRAW_FINISHED = -1;

export const PLACE_BLUE = "#42a5f5";
export const UP = "#26a69a";
export const DOWN = "#ef5350";

/** A template for a drawing of `points` points; the library counts one step more than points. */
export function template(name: string, points: number, handles: boolean, draw: (p: FigureInput) => Figure[]): DrawingTemplate {
  return {
    name,
    totalStep: points + 1,
    needDefaultPointFigure: handles,
    needDefaultXAxisFigure: false,
    needDefaultYAxisFigure: false,
    createPointFigures: draw,
  };
}

export function isPlacing(p: FigureInput): boolean {
  return p.overlay.currentStep !== DRAW_FINISHED;
}

/** Points the user has clicked so far; while placing, the last coordinate follows the pointer. */
export function placedCount(p: FigureInput): number {
  const n = p.coordinates.length;
  return isPlacing(p) ? Math.max(0, Math.min(n, p.overlay.currentStep - 1)) : n;
}

/** Dots of radius 3 on the placed points while the drawing is being placed. */
export function placingDots(p: FigureInput, color: string, upTo = Infinity): Figure[] {
  if (!isPlacing(p)) return [];
  const n = Math.min(placedCount(p), upTo);
  const out: Figure[] = [];
  for (let i = 0; i < n; i++) out.push(circle(p.coordinates[i], 3, { style: "fill", color }));
  return out;
}

/** 2 decimals from 100, 3 from 1, else 5. */
export function priceDecimals(r: number): number {
  const a = Math.abs(r);
  return a >= 100 ? 2 : a >= 1 ? 3 : 5;
}

export function fixed(v: number, decimals: number): string {
  return Number.isFinite(v) ? v.toFixed(decimals) : "";
}

/** "+" only before a value that is not below 0; a negative value keeps its own minus. */
export function signed(v: number, decimals: number): string {
  return `${v >= 0 ? "+" : ""}${fixed(v, decimals)}`;
}

export function priceOf(p: FigureInput, i: number): number | undefined {
  const v = p.overlay.points[i]?.value;
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

/**
 * Height of a price through the axis's own conversion; without an axis, straight between two known heights.
 * Undefined where the price has no place on the axis (a price of 0 or below on a log scale).
 */
export function heightOf(p: FigureInput, price: number, a: { price: number; y: number }, b: { price: number; y: number }): number | undefined {
  if (p.yAxis) {
    const y = p.yAxis.convertToPixel(price);
    return Number.isFinite(y) ? y : undefined;
  }
  if (b.price === a.price) return a.y;
  return a.y + ((price - a.price) / (b.price - a.price)) * (b.y - a.y);
}

/** Whole bars between two points: their screen distance over the bar spacing, else their bar indexes. */
export function barsBetween(p: FigureInput, i: number, j: number): number {
  const space = p.chart?.getBarSpace().bar;
  const a = p.coordinates[i];
  const b = p.coordinates[j];
  if (space && space > 0 && a && b) return Math.round(Math.abs(b.x - a.x) / space);
  const ia = p.overlay.points[i]?.dataIndex;
  const ib = p.overlay.points[j]?.dataIndex;
  return typeof ia === "number" && typeof ib === "number" ? Math.abs(ib - ia) : 0;
}

export function line(a: XY, b: XY, color: string, size = 1, dash?: [number, number]): Figure {
  return {
    type: "line",
    attrs: { coordinates: [{ x: a.x, y: a.y }, { x: b.x, y: b.y }] },
    styles: dash ? { style: "dashed", dashedValue: dash, size, color } : { style: "solid", size, color },
  };
}

export function rect(x: number, y: number, width: number, height: number, styles: Record<string, unknown>): Figure {
  return { type: "rect", attrs: { x, y, width, height }, styles };
}

export function circle(c: XY, r: number, styles: Record<string, unknown>): Figure {
  return { type: "circle", attrs: { x: c.x, y: c.y, r }, styles };
}

export function polygon(points: XY[], color: string): Figure {
  return { type: "polygon", attrs: { coordinates: points }, styles: { style: "fill", color } };
}

export interface TextBox {
  color: string;
  size: number;
  background?: string;
  align?: "left" | "center" | "right";
}

// Labels are drawn again on every frame of a pan or zoom; their widths are measured once and kept, which
// spares the chart library a font change and a text measurement per label per frame.
const widths = new Map<string, number>();
let measurer: CanvasRenderingContext2D | null | undefined;

function textWidth(value: string, size: number): number | undefined {
  if (measurer === undefined) measurer = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
  if (!measurer) return undefined;
  const key = `${size}|${value}`;
  let w = widths.get(key);
  if (w === undefined) {
    if (widths.size >= 5000) widths.clear();
    // the font text the chart library builds for these styles
    measurer.font = `normal ${size}px ${CHART_FONT}`;
    w = Math.round(measurer.measureText(value).width);
    widths.set(key, w);
  }
  return w;
}

/** Text whose bottom edge (with its padding) sits at y. */
export function text(x: number, y: number, value: string, box: TextBox): Figure {
  const padded = box.background !== undefined;
  const w = textWidth(value, box.size);
  return {
    type: "text",
    attrs: {
      x, y, text: value, align: box.align ?? "left", baseline: "bottom",
      ...(w === undefined ? {} : { width: w + (padded ? 10 : 0) }),
    },
    styles: {
      style: "fill",
      color: box.color,
      size: box.size,
      family: CHART_FONT,
      weight: "normal",
      backgroundColor: box.background ?? "transparent",
      borderSize: 0,
      borderRadius: padded ? 3 : 0,
      paddingLeft: padded ? 5 : 0,
      paddingRight: padded ? 5 : 0,
      paddingTop: padded ? 2 : 0,
      paddingBottom: padded ? 2 : 0,
    },
  };
}

/**
 * Whether a drawing whose figures lie within these screen bounds is wholly outside the pane, labels included
 * (they stand up to about 30 px above a box and may be wider than it).
 */
export function offPane(p: FigureInput, left: number, top: number, right: number, bottom: number): boolean {
  const { width, height } = p.bounding;
  return right < -200 || left > width + 200 || bottom < -40 || top > height + 40;
}

/** Span of a box over x positions, widened to 90 px from its left edge when narrower than 30 px. */
export function span(xs: readonly number[]): { left: number; width: number } {
  const left = Math.min(...xs);
  const width = Math.max(...xs) - left;
  return { left, width: width < 30 ? 90 : width };
}
