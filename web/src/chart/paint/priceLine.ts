// The price pane's last-price line crosses the whole pane, under the indicators and the grid, so a tick that
// moves it changes two pixel rows from edge to edge. Left of the repainted strip nothing else changes, so those
// rows are copied from pictures of the pane made since its last full repaint: one without the line, and for
// each row the line has stood on, that row as the chart paints it with the line there (painted in full once
// and kept as one row of pixels; a price moving to and fro reuses them). Also tells whether the high and low
// marks, which a strip cannot repaint, stayed where they were and clear of the strip.
import { widgetKnown, widgetSize, widgetStyles } from "../library/internals/panes";
import type { Figure, FigureView, LibraryStore, PaneWidget } from "../library/internals/shapes";
import { highLowMarks, tellsHighLow } from "../library/internals/store";
import { priceViews, wrapCreateFigure, wrapDraw } from "../library/internals/views";

interface Shown {
  /** The row the one-pixel line is drawn on, in px. */
  y: number;
  /** The line's colour and look. */
  look: string;
}

interface HighLow {
  hx: number;
  hp: number;
  lx: number;
  lp: number;
}

type Mode = "library" | "strip" | "noLine" | "row";

// Room kept between a high or low mark and the strip, in px; marks in the left half have their text to the right.
const MARK_CLEAR = 8;
const MARK_TEXT_REACH = 200;
// Rows kept; a price wandering further starts the rows afresh.
const MAX_ROWS = 96;

export class PriceLine {
  private mode: Mode = "library";
  /** What the canvas shows left of the strip: the line as last painted, null for none, undefined if unknown. */
  private shown: Shown | null | undefined = undefined;
  /** The line the current paint drew. */
  private drawn: Shown | null = null;
  private marks: HighLow | null = null;
  /** The pane without the line, once painted since the last full repaint. */
  private noLine: HTMLCanvasElement | null = null;
  private noLineCurrent = false;
  /** Rows with the line on them by look and row, since the last full repaint; a full-size canvas to paint them. */
  private readonly rows = new Map<string, HTMLCanvasElement>();
  private whole: HTMLCanvasElement | null = null;
  /** How often the line's rows were mended, for the page's own browser tests. */
  mended = 0;

  private constructor(private readonly main: PaneWidget, private readonly store: LibraryStore, line: FigureView, highLow: Pick<FigureView, "draw">) {
    wrapCreateFigure(line, (createFigure) => (f: Figure) => {
      this.drawn = this.look(f);
      return createFigure(f);
    });
    wrapDraw(line, (lineDraw) => (ctx: unknown) => {
      if (this.mode === "noLine") return;
      this.drawn = null;
      lineDraw(ctx);
      if (this.mode === "library") this.libraryPainted();
    });
    wrapDraw(highLow, (highLowDraw) => (ctx: unknown) => {
      if (this.mode === "strip") return;
      if (this.mode === "library") this.marks = this.highLow();
      highLowDraw(ctx);
    });
  }

  static attach(main: PaneWidget | null | undefined, store: LibraryStore): PriceLine | null {
    const views = priceViews(main);
    if (!main || !views || !widgetKnown(main)) return null;
    if (!tellsHighLow(store)) return null;
    return new PriceLine(main, store, views.line, views.highLow);
  }

  /** The library painted the pane in full: what it shows now, and the pictures made before are stale. */
  private libraryPainted(): void {
    this.shown = this.drawn;
    this.noLineCurrent = false;
    this.rows.clear();
  }

  private look(f: Figure): Shown | null {
    const c = f?.attrs?.coordinates;
    const s = f?.styles ?? {};
    const size = s.size ?? 1;
    // Only a one-pixel line at a whole pixel, straight across, is repainted by rows.
    if (f?.name !== "line" || !Array.isArray(c) || c.length !== 2 || c[0].y !== c[1].y || !Number.isInteger(c[0].y) || size !== 1) {
      return { y: NaN, look: "" };
    }
    return { y: c[0].y, look: JSON.stringify([s.style, s.color, s.dashedValue]) };
  }

  private highLow(): HighLow | null {
    const hl = highLowMarks(this.store);
    if (!Array.isArray(hl) || hl.length !== 2) return null;
    return { hx: hl[0].x, hp: hl[0].price, lx: hl[1].x, lp: hl[1].price };
  }

  /**
   * Whether a strip from `left` (px) may be painted: the canvas is in a known state and the high and low marks
   * have not moved and stay clear of it.
   */
  ready(left: number, ratio: number): boolean {
    if (widgetStyles(this.main).candle.type === "area") return false;
    if (!Number.isInteger(ratio) || ratio < 1) return false;
    if (this.shown === undefined || (this.shown && !Number.isInteger(this.shown.y))) return false;
    const was = this.marks;
    const now = this.highLow();
    if (!was || !now || was.hx !== now.hx || was.hp !== now.hp || was.lx !== now.lx || was.lp !== now.lp) return false;
    const half = widgetSize(this.main).width / 2;
    const clear = (x: number) => (x > half ? x + MARK_CLEAR : x + MARK_TEXT_REACH) < left;
    return clear(now.hx) && clear(now.lx);
  }

  /** Runs a paint of ours: the strip (marks left out, the line recorded), the pane without the line, or a row. */
  paintAs(mode: "strip" | "noLine" | "row", paint: () => void): void {
    this.mode = mode;
    try {
      paint();
    } finally {
      this.mode = "library";
    }
  }

  /**
   * After the strip from device column `px` was painted: the rows left of it where the line was and where it
   * is now, copied from the row pictures. False when the line cannot be repainted by rows.
   */
  fixRows(out: CanvasRenderingContext2D, px: number, ratio: number, paintFull: (ctx: CanvasRenderingContext2D, mode: "noLine" | "row") => boolean): boolean {
    const was = this.shown;
    const now = this.drawn;
    if (was === undefined || (now && !Number.isInteger(now.y))) return false;
    if (px > 0 && !(was && now && was.y === now.y && was.look === now.look)) {
      const w = out.canvas.width;
      const h = out.canvas.height;
      // Where only the colour changed, the new line covers the old one.
      if (was && !(now && now.y === was.y)) {
        if (!this.noLineCurrent || !this.noLine || this.noLine.width !== w || this.noLine.height !== h) {
          this.noLine = sized(this.noLine, w, h);
          const ctx = this.noLine.getContext("2d");
          if (!ctx || !paintFull(ctx, "noLine")) return false;
          this.noLineCurrent = true;
        }
        copyRows(out, this.noLine, was.y * ratio, 0, ratio, px);
      }
      if (now) {
        const key = `${now.look}|${now.y}`;
        let row = this.rows.get(key);
        if (!row || row.width !== w || row.height !== ratio) {
          this.whole = sized(this.whole, w, h);
          const ctx = this.whole.getContext("2d");
          if (!ctx || !paintFull(ctx, "row")) return false;
          if (this.rows.size >= MAX_ROWS) this.rows.clear();
          row = sized(null, w, ratio);
          copyRows(row.getContext("2d")!, this.whole, now.y * ratio, -now.y * ratio, ratio, w);
          this.rows.set(key, row);
        }
        copyRows(out, row, 0, now.y * ratio, ratio, px);
      }
      this.mended++;
    }
    this.shown = now;
    return true;
  }
}

function sized(c: HTMLCanvasElement | null, w: number, h: number): HTMLCanvasElement {
  if (c && c.width === w && c.height === h) return c;
  const n = c ?? document.createElement("canvas");
  n.width = w;
  n.height = h;
  return n;
}

/** Copies `rows` device rows from `top` in `from` to `top + shift` in `out`, columns left of `px`. */
function copyRows(out: CanvasRenderingContext2D, from: HTMLCanvasElement, top: number, shift: number, rows: number, px: number): void {
  const y = Math.max(0, top);
  const n = Math.min(from.height, top + rows) - y;
  if (n <= 0) return;
  out.setTransform(1, 0, 0, 1, 0, 0);
  out.save();
  out.imageSmoothingEnabled = false;
  out.globalAlpha = 1;
  out.globalCompositeOperation = "source-over";
  out.clearRect(0, y + shift, px, n);
  out.drawImage(from, 0, y, px, n, 0, y + shift, px, n);
  out.restore();
}
