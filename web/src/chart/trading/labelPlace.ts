// Where a line's label block goes when the floating trade panel lies over its place. The block keeps its
// price's height and moves sideways only, so a press on it (a drag, a grip, its ✕) reaches it, not the panel.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Pixels kept between a moved label and the panel. */
export const PANEL_GAP = 6;

export interface LabelPlace {
  left: number;
  /** No place in the pane is clear of the panel: the label is drawn over the panel instead. */
  over: boolean;
}

const overlap = (a0: number, a1: number, b0: number, b1: number) => Math.max(0, Math.min(a1, b1) - Math.max(a0, b0));

/** Whether `panel` lies over any of `label`. */
export function covers(panel: Box | null, label: Box): panel is Box {
  return panel !== null && overlap(label.left, label.right, panel.left, panel.right) > 0
    && overlap(label.top, label.bottom, panel.top, panel.bottom) > 0;
}

/**
 * Where a label whose own place is `label` goes, all in one set of pixels, kept within `bounds` (the candle
 * pane it belongs to): its own place when the panel leaves it clear; else just left of the panel, or, with no
 * room there, just right of it. When neither fits inside the pane (a panel as wide as a small cell), the label
 * keeps its own place and is drawn over the panel: it never leaves its pane and is never hidden.
 */
export function placeLabel(label: Box, panel: Box | null, bounds: { left: number; right: number }, gap = PANEL_GAP): LabelPlace {
  if (!covers(panel, label)) return { left: label.left, over: false };
  const width = label.right - label.left;
  const lo = bounds.left;
  const hi = bounds.right - width;
  const before = panel.left - gap - width;
  if (before >= lo && before <= hi) return { left: before, over: false };
  const after = panel.right + gap;
  if (after >= lo && after <= hi) return { left: after, over: false };
  return { left: label.left, over: true };
}

/**
 * The clip path that keeps a line `width` px wide and `height` tall off the stretch `from` … `to` where the
 * panel lies (a line drawn over the panel shows and takes presses only outside it); "" when nothing is cut.
 */
export function clipOutside(width: number, height: number, from: number, to: number): string {
  const a = Math.max(0, Math.min(width, from));
  const b = Math.max(0, Math.min(width, to));
  if (b <= a) return "";
  // one outline: the part left of the stretch, along the foot, the part right of it
  const pts = [[0, 0], [a, 0], [a, height], [b, height], [b, 0], [width, 0], [width, height], [0, height]];
  return `polygon(${pts.map(([x, y]) => `${x}px ${y}px`).join(", ")})`;
}
