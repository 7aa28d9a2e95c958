// The chart library measures every legend text two to four times on each repaint (to lay the row out, then
// again to draw it), and measuring is the slowest call a legend makes. Within a repaint of ours the results are
// kept by font and text; the library sets nothing else that changes a text's measure. Fonts that finish
// loading change measures, so the kept results are dropped then.
const MAX_KEPT = 4000;
const kept = new Map<string, TextMetrics>();
let watching = false;

/** Runs `paint` with text measures kept across calls of the same font and text. */
export function withTextMemo<T>(paint: () => T): T {
  const proto = CanvasRenderingContext2D.prototype;
  const measure = proto.measureText;
  if (!watching && typeof document !== "undefined" && document.fonts?.addEventListener) {
    watching = true;
    document.fonts.addEventListener("loadingdone", () => kept.clear());
  }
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
