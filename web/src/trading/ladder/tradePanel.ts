// The floating trade panel's rules: the quantity stepper, the position readout, best prices and where the
// panel sits over the chart area (stored under `tickvane.tradepanel`).
import { formatQty } from "../../app/catalogue";
import { readText, writeText } from "../../app/storage";
import type { BookSnapshot } from "../../bridge/records";
import type { PaperPosition } from "../accounts/paperBroker";

export const PANEL_KEY = "tickvane.tradepanel";

export interface Placement {
  /** Pixels from the chart area's left; −1 until placed. */
  x: number;
  y: number;
  locked: boolean;
}

export const DEFAULT_PLACEMENT: Placement = Object.freeze({ x: -1, y: 46, locked: false });

export interface Size {
  width: number;
  height: number;
}

export function readPlacement(): Placement {
  try {
    const v = JSON.parse(readText(PANEL_KEY) ?? "null") as unknown;
    if (v && typeof v === "object") {
      const { x, y, locked } = v as Record<string, unknown>;
      if (typeof x === "number" && Number.isFinite(x) && typeof y === "number" && Number.isFinite(y) && typeof locked === "boolean") {
        return { x, y, locked };
      }
    }
  } catch {
    // unreadable: the default
  }
  return { ...DEFAULT_PLACEMENT };
}

export function writePlacement(p: Placement): void {
  writeText(PANEL_KEY, JSON.stringify({ x: p.x, y: p.y, locked: p.locked }));
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** The placement fitted into the area; the same object when nothing changes or the sizes are not real yet. */
export function fitPlacement(p: Placement, area: Size, panel: Size): Placement {
  if (area.width < 80 || panel.width < 20) return p;
  const x = p.x === -1
    ? Math.max(12, area.width - panel.width - 80)
    : clamp(p.x, 8, Math.max(8, area.width - panel.width - 8));
  const y = clamp(p.y, 0, Math.max(0, area.height - panel.height - 8));
  return x === p.x && y === p.y ? p : { ...p, x, y };
}

/** Where a handle drag puts the panel: from its left edge at the start, by the pointer's travel, kept inside. */
export function dragPlacement(p: Placement, startLeft: number, dx: number, dy: number, area: Size, panel: Size): Placement {
  const x = clamp(startLeft + dx, 0, Math.max(8, area.width - panel.width - 8));
  const y = clamp(p.y + dy, 0, Math.max(0, area.height - panel.height - 8));
  return { ...p, x, y };
}

/** "−" and "+": never below one step, kept to two decimals. */
export function stepQty(qty: number, step: number | undefined, dir: -1 | 1): number {
  const s = step && step > 0 ? step : 1;
  const next = dir < 0 ? Math.max(s, qty - s) : qty + s;
  return Math.round(next * 100) / 100;
}

export function bestPrices(book: BookSnapshot): { bid: number; ask: number } {
  return { bid: book.bids[0]?.price ?? book.last, ask: book.asks[0]?.price ?? book.last };
}

/** "Flat", or the signed quantity and the average, e.g. "+2 @ 5000.25". */
export function positionText(pos: PaperPosition, step: number | undefined, decimals = 2): string {
  if (pos.qty === 0) return "Flat";
  return `${pos.qty > 0 ? "+" : ""}${formatQty(pos.qty, step)} @ ${pos.avg.toFixed(decimals)}`;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function overlapArea(a: Box, b: Box): number {
  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
  const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

/**
 * Where a panel not placed by the user goes, in the area's pixels: the first of its candidate places that keeps
 * clear of every box in `avoid` (the cells' headers, legends, link chips, drawing strips, time-zone buttons,
 * replay bars and editor docks), else the one that covers the least of them. With one cell the first candidate
 * is 80 px in from the right at height `y`; then, for each cell from the bottom row up, its bottom left corner
 * above the time axis and the news dots (the oldest bars, away from the header, the legend and the price), its
 * bottom right and its top right corner below the header; each kept inside the area.
 */
export function autoPlacement(area: Size, panel: Size, cells: readonly Box[], avoid: readonly Box[], y: number): { x: number; y: number } {
  const maxX = Math.max(8, area.width - panel.width - 8);
  const maxY = Math.max(0, area.height - panel.height - 8);
  const at = (x: number, top: number) => ({ x: clamp(Math.round(x), 8, maxX), y: clamp(Math.round(top), 0, maxY) });
  const places: { x: number; y: number }[] = [];
  if (cells.length <= 1) places.push(at(Math.max(12, area.width - panel.width - 80), y));
  const rows = [...cells].sort((a, b) => b.bottom - a.bottom || a.left - b.left);
  for (const c of rows) {
    const low = c.bottom - panel.height - 56; // above the time axis and the news dots along the pane's foot
    places.push(at(c.left + 8, low), at(c.right - panel.width - 70, low), at(c.right - panel.width - 70, c.top + 36));
  }
  if (places.length === 0) places.push(at(Math.max(12, area.width - panel.width - 80), y));
  let best = places[0];
  let least = Infinity;
  for (const p of places) {
    const box = { left: p.x, top: p.y, right: p.x + panel.width, bottom: p.y + panel.height };
    const covered = avoid.reduce((s, a) => s + overlapArea(box, a), 0);
    if (covered < least) {
      least = covered;
      best = p;
      if (covered === 0) break;
    }
  }
  return best;
}
