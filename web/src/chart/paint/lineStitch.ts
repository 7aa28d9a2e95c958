// A strip paints the indicators over the last few bars only, so each of their lines would be a shorter path
// than in a full repaint, and the rasterizer picks how to smooth a path by its length and number of points:
// the strip's pixels could differ. So the lines of the pane's last full repaint are kept, and a line cut short
// at the strip's first bar is drawn as that full line, its head up to that bar followed by the strip's points.
import type { Figure, FigureView } from "../library/internals/shapes";
import { wrapCreateFigure, wrapDraw } from "../library/internals/views";

type Point = { x: number; y: number };

export class LineStitch {
  /** The lines of the last full repaint, in the order they were drawn. */
  private lines: Point[][] = [];
  private seen = false;
  /** While a strip is painted: the x of its first bar, and whether every cut line found its full line. */
  private cutAt: number | null = null;
  private whole = true;
  private from = 0;

  private constructor(view: FigureView) {
    wrapDraw(view, (draw) => (ctx: unknown) => {
      if (this.cutAt === null) {
        this.lines = [];
        this.seen = true;
      }
      this.from = 0;
      return draw(ctx);
    });
    wrapCreateFigure(view, (createFigure) => (f: Figure, ...rest: unknown[]) => {
      const coordinates = f?.attrs?.coordinates;
      if (f?.name === "line" && Array.isArray(coordinates)) {
        if (this.cutAt === null) this.lines.push(coordinates);
        else f = { ...f, attrs: { ...f.attrs, coordinates: this.stitch(coordinates) } };
      }
      return createFigure(f, ...rest);
    });
  }

  /** The stitcher of a pane's indicator view, set up once; null when the view is not as expected. */
  static of(view: FigureView | null, made: WeakMap<object, LineStitch>): LineStitch | null {
    if (!view) return null;
    let s = made.get(view);
    if (!s) {
      s = new LineStitch(view);
      made.set(view, s);
    }
    return s;
  }

  /** Whether a full repaint was seen since the stitcher was set up. */
  get ready(): boolean {
    return this.seen;
  }

  /** Paints a strip whose first bar is at `x`; false when a cut line had no full line to continue. */
  strip(x: number, paint: () => void): boolean {
    this.cutAt = x;
    this.whole = true;
    try {
      paint();
    } finally {
      this.cutAt = null;
    }
    return this.whole;
  }

  private stitch(cut: Point[]): Point[] {
    const start = cut[0];
    // A line that begins inside the strip begins there in the full repaint too.
    if (!start || start.x !== this.cutAt) return cut;
    for (let j = this.from; j < this.lines.length; j++) {
      const full = this.lines[j];
      const k = full.findIndex((p) => p.x === start.x);
      if (k < 0 || full[k].y !== start.y) continue;
      this.from = j + 1;
      return full.slice(0, k).concat(cut);
    }
    this.whole = false;
    return cut;
  }
}
