// The chart library measures every legend text two to four times on each repaint (to lay the row out, then
// again to draw it), and measuring is the slowest call a legend makes. Within a repaint of ours the results are
// kept by font and text; the library sets nothing else that changes a text's measure. Fonts that finish
// loading change measures, so the kept results are dropped then. Painters of ours that set the font themselves
// keep widths by the font string they set, without asking the canvas for its font (a slow call).
const MAX_KEPT = 4000;
const kept = new Map<string, TextMetrics>();
/** Widths by the font string a painter of ours set and the text. */
const widths = new Map<string, Map<string, number>>();
/** Whether a font string is one a canvas takes (one it does not take leaves the font before it). */
const takes = new Map<string, boolean>();
let watching = false;
let probe: CanvasRenderingContext2D | null | undefined;

function watchFonts(): void {
  if (watching || typeof document === "undefined" || !document.fonts?.addEventListener) return;
  watching = true;
  document.fonts.addEventListener("loadingdone", () => {
    kept.clear();
    widths.clear();
  });
}

/** Whether a canvas takes `font` as it is written. */
export function fontTaken(font: string): boolean {
  let ok = takes.get(font);
  if (ok === undefined) {
    probe ??= document.createElement("canvas").getContext("2d");
    if (!probe) return false;
    // A font the canvas does not take leaves either of two others as it was.
    ok = ["10px serif", "11px monospace"].some((other) => {
      probe!.font = other;
      const before = probe!.font;
      probe!.font = font;
      return probe!.font !== before;
    });
    if (takes.size >= MAX_KEPT) takes.clear();
    takes.set(font, ok);
  }
  return ok;
}

/** Runs `paint` with text measures kept across calls of the same font and text. */
export function withTextMemo<T>(paint: () => T): T {
  const proto = CanvasRenderingContext2D.prototype;
  const measure = proto.measureText;
  watchFonts();
  proto.measureText = function (this: CanvasRenderingContext2D, text: string): TextMetrics {
    const key = `${this.font}\u0000${text}`;
    let m = kept.get(key);
    if (!m) {
      m = measure.call(this, text);
      if (kept.size >= MAX_KEPT) kept.clear();
      kept.set(key, m);
    }
    return m;
  };
  try {
    return paint();
  } finally {
    proto.measureText = measure;
  }
}

const nativeMeasure = typeof CanvasRenderingContext2D === "undefined" ? null : CanvasRenderingContext2D.prototype.measureText;

/** The width of `text` on `ctx`, whose font was just set to `font`; kept by that string. */
export function measureWidth(ctx: CanvasRenderingContext2D, font: string, text: string): number {
  const measure = nativeMeasure ?? ctx.measureText;
  if (!fontTaken(font)) return measure.call(ctx, text).width;
  watchFonts();
  let byText = widths.get(font);
  if (!byText) {
    byText = new Map();
    widths.set(font, byText);
  }
  let w = byText.get(text);
  if (w === undefined) {
    w = measure.call(ctx, text).width;
    if (byText.size >= MAX_KEPT) byText.clear();
    byText.set(text, w);
  }
  return w;
}
