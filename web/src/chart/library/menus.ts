// The drop-down menus of a pane and where a menu opens.

// The drop-down menus of the toolbar, the drawing strip and the replay bar; one is open at a time.
export type MenuId = "intervals" | "type" | "replay" | "snapshot" | "settings" | "compare" | "lines" | "shapes" | "positions";

/** Menu origin kept `margin` px inside a W x H holder. */
export function clampMenu(x: number, y: number, w: number, h: number, W: number, H: number, margin = 6): { x: number; y: number } {
  const cx = Math.max(margin, Math.min(x, W - w - margin));
  const cy = Math.max(margin, Math.min(y, H - h - margin));
  return { x: cx, y: cy };
}
