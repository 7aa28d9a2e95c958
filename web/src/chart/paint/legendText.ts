// The chart library paints each legend text as a figure of its own: an object made for it, the text measured
// again on a canvas kept for measuring (after setting that canvas's font) and the canvas state set again before
// each fill. Within a repaint of ours a pane's legend rows are laid out by the library's own steps and filled
// with the same texts, fonts, colours and places, each text measured once.
import type { TooltipView } from "../library/internals/shapes";
import { withLegendRows } from "../library/internals/views";
import { fontTaken, measureWidth } from "./textMemo";

interface Text {
  text: string;
  color?: string;
}

interface Legend {
  title: Text;
  value: Text;
}

interface RowStyles {
  marginLeft: number;
  marginTop: number;
  marginRight: number;
  marginBottom: number;
  size: number;
  family?: string;
  weight?: string | number;
}

/** The library's font string for a text style. */
function fontOf(size: number | undefined, weight: string | number | undefined, family: string | undefined): string {
  return `${weight ?? "normal"} ${size ?? 12}px ${family ?? "Helvetica Neue"}`;
}

/**
 * A row of legends from `coordinate`, wrapping at `maxWidth` back to `left`, as the library lays it out and
 * paints it; the height of the row it ends on.
 */
function paintLegends(ctx: CanvasRenderingContext2D, legends: Legend[], coordinate: { x: number; y: number }, left: number, prevRowHeight: number, maxWidth: number, styles: RowStyles): number {
  if (legends.length === 0) return prevRowHeight;
  const { marginLeft, marginTop, marginRight, marginBottom, size } = styles;
  const font = fontOf(size, styles.weight, styles.family);
  ctx.font = font;
  let stateSet = false;
  let fill = "";
  const h = marginTop + size + marginBottom;
  const draw = (t: Text, x: number, y: number, width: number) => {
    if (!stateSet) {
      ctx.textAlign = "left";
      ctx.textBaseline = "top";
      stateSet = true;
    }
    // The library sets the colour before each text (the canvas's own where a legend has none); a colour the
    // canvas cannot read leaves the one before.
    const color = t.color === undefined ? "currentColor" : t.color;
    if (color !== fill || typeof color !== "string") {
      ctx.fillStyle = color;
      fill = color;
    }
    ctx.fillText(t.text, x, y, Math.round(width));
  };
  for (const { title, value } of legends) {
    const titleWidth = measureWidth(ctx, font, title.text);
    const valueWidth = measureWidth(ctx, font, value.text);
    const total = titleWidth + valueWidth;
    if (coordinate.x + marginLeft + total + marginRight > maxWidth) {
      coordinate.x = left;
      coordinate.y += prevRowHeight;
      prevRowHeight = h;
    } else {
      prevRowHeight = Math.max(prevRowHeight, h);
    }
    if (title.text.length > 0) draw(title, coordinate.x + marginLeft, coordinate.y + marginTop, titleWidth);
    draw(value, coordinate.x + marginLeft + titleWidth, coordinate.y + marginTop, valueWidth);
    coordinate.x += marginLeft + total + marginRight;
  }
  return prevRowHeight;
}

/** Whether a legend list is of plain texts, as the library's own legend data are. */
function plain(legends: unknown): legends is Legend[] {
  return Array.isArray(legends) && legends.every((l: { title?: { text?: unknown }; value?: { text?: unknown } } | null) => typeof l?.title?.text === "string" && typeof l?.value?.text === "string");
}

/**
 * Runs `paint` with the legends of a pane's tooltip view painted as above; the library's own way for anything
 * not plain text.
 */
export function withLegendText<T>(tip: TooltipView | undefined, paint: () => T): T {
  return withLegendRows<RowStyles, T>(tip, (library) => (ctx, legends, coordinate, left, prevRowHeight, maxWidth, styles) => {
    const fonts = styles && typeof styles.size === "number" && ["marginLeft", "marginTop", "marginRight", "marginBottom"].every((k) => typeof (styles as unknown as Record<string, unknown>)[k] === "number");
    if (!fonts || !plain(legends) || !fontTaken(fontOf(styles.size, styles.weight, styles.family))) return library(ctx, legends, coordinate, left, prevRowHeight, maxWidth, styles);
    return paintLegends(ctx, legends, coordinate, left, prevRowHeight, maxWidth, styles);
  }, paint);
}
