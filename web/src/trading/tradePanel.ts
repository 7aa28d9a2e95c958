// The floating trade panel's rules: the quantity stepper, the position readout, best prices and where the
// panel sits over the chart area (stored under `tickvane.tradepanel`).
import { formatQty } from "../app/catalogue";
import { readText, writeText } from "../app/storage";
import type { BookSnapshot } from "../market/types";
import type { PaperPosition } from "./paperBroker";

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
