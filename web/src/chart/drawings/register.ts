// Hands the drawing templates to the chart library, once per page.
import { registerOverlay } from "klinecharts";
import { DRAWING_TEMPLATES } from "./index";

let registered = false;

export function registerDrawings(): void {
  if (registered) return;
  registered = true;
  for (const t of DRAWING_TEMPLATES) registerOverlay(t);
}
