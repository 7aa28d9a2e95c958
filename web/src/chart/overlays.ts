// Overlay kinds the pane draws itself: the price-alert line, the marks, price lines, boxes, labels and tables
// of script results, and volume profiles. Registered once per page, before the first chart. None of the
// script or profile figures reacts to the pointer, so the user cannot select, move or remove them.
import { registerOverlay, type OverlayFigure } from "klinecharts";
import type { TableCorner, TableRow } from "../script/types";
import { ALERT_OVERLAY, BOX_OVERLAY, HLINE_OVERLAY, LABEL_OVERLAY, MARK_OVERLAY, PROFILE_OVERLAY, TABLE_OVERLAY } from "./library/overlayNames";
import { toRgba } from "./indicators/scriptPlots";
import { registerSlotIndicators } from "./indicators/slotIndicators";
import { CHART_FONT } from "./library/tables";
import { profileRects, type Profile } from "./indicators/calc/volumeProfile";

export interface AlertLineData {
  status: "armed" | "triggered";
  label: string;
}

let registered = false;

const SCRIPT_FONT = "Inter, system-ui, -apple-system, sans-serif";

export interface MarkData {
  color: string;
  text: string;
  position: "above" | "below";
}
export interface HlineData {
  color: string;
  label: string;
}
export interface BoxData {
  color: string;
  opacity: number;
}
export interface LabelData {
  color: string;
  text: string;
  position: "above" | "below";
}
export interface TableData {
  rows: TableRow[];
  corner: TableCorner;
  color: string;
}

const still = <T extends OverlayFigure>(f: T): T => ({ ...f, ignoreEvent: true });

function registerScriptOverlays(): void {
  const base = { needDefaultPointFigure: false, needDefaultXAxisFigure: false, needDefaultYAxisFigure: false, lock: true } as const;
  registerOverlay<MarkData>({
    ...base, name: MARK_OVERLAY, totalStep: 2,
    createPointFigures: ({ coordinates, overlay }) => {
      const c = coordinates[0];
      if (!c) return [];
      const d = overlay.extendData;
      const below = d?.position !== "above";
      const cy = below ? c.y + 11 : c.y - 11;
      const tip = below ? cy - 4 : cy + 4;
      const foot = below ? cy + 4 : cy - 4;
      return [still({
        type: "polygon",
        attrs: { coordinates: [{ x: c.x, y: tip }, { x: c.x - 4, y: foot }, { x: c.x + 4, y: foot }] },
        styles: { style: "fill", color: d?.color || "#f0b429" },
      })];
    },
  });
  registerOverlay<HlineData>({
    ...base, name: HLINE_OVERLAY, totalStep: 2,
    createPointFigures: ({ coordinates, bounding, overlay }) => {
      const c = coordinates[0];
      if (!c) return [];
      const color = overlay.extendData?.color || "#787b86";
      return [
        still({ type: "line", attrs: { coordinates: [{ x: 0, y: c.y }, { x: bounding.width, y: c.y }] }, styles: { style: "solid", size: 1, color } }),
        still({
          type: "text",
          attrs: { x: 4, y: c.y - 2, text: overlay.extendData?.label ?? "", align: "left", baseline: "bottom" },
          styles: { color, size: 10, family: SCRIPT_FONT, backgroundColor: "transparent", paddingLeft: 0, paddingRight: 0, paddingTop: 0, paddingBottom: 0 },
        }),
      ];
    },
  });
  registerOverlay<BoxData>({
    ...base, name: BOX_OVERLAY, totalStep: 3,
    createPointFigures: ({ coordinates, overlay }) => {
      const [a, b] = coordinates;
      if (!a || !b) return [];
      const color = overlay.extendData?.color || "#42a5f5";
      const opacity = overlay.extendData?.opacity ?? 0.12;
      if (Math.abs(a.y - b.y) <= 2) {
        const y = (a.y + b.y) / 2;
        return [still({ type: "line", attrs: { coordinates: [{ x: a.x, y }, { x: b.x, y }] }, styles: { style: "solid", size: 1, color } })];
      }
      if (Math.abs(a.x - b.x) <= 2) {
        const x = (a.x + b.x) / 2;
        return [still({ type: "line", attrs: { coordinates: [{ x, y: a.y }, { x, y: b.y }] }, styles: { style: "solid", size: 1, color } })];
      }
      const rect = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
      return [still({
        type: "rect", attrs: rect,
        styles: opacity > 0
          ? { style: "fill", color: toRgba(color, opacity), borderSize: 0 }
          : { style: "stroke", color: "transparent", borderColor: color, borderSize: 1 },
      })];
    },
  });
  registerOverlay<LabelData>({
    ...base, name: LABEL_OVERLAY, totalStep: 2,
    createPointFigures: ({ coordinates, overlay }) => {
      const c = coordinates[0];
      if (!c) return [];
      const d = overlay.extendData;
      const above = d?.position !== "below";
      return [still({
        type: "text",
        attrs: { x: c.x, y: above ? c.y - 10 : c.y + 12, text: d?.text ?? "", align: "center", baseline: above ? "bottom" : "top" },
        styles: {
          color: "#10141a", size: 11, weight: "bold", family: SCRIPT_FONT, backgroundColor: d?.color || "#e8eaed", borderRadius: 3,
          paddingLeft: 5, paddingRight: 5, paddingTop: 3, paddingBottom: 3,
        },
      })];
    },
  });
  registerOverlay<TableData>({
    ...base, name: TABLE_OVERLAY, totalStep: 2,
    createPointFigures: ({ bounding, overlay }) => {
      const d = overlay.extendData;
      if (!d || d.rows.length === 0) return [];
      const w = 152;
      const h = d.rows.length * 16 + 16;
      const right = d.corner.endsWith("right");
      const bottom = d.corner.startsWith("bottom");
      const x = right ? bounding.width - 8 - w : 8;
      const y = bottom ? bounding.height - 8 - h : 8;
      const text = { family: SCRIPT_FONT, size: 11, backgroundColor: "transparent", paddingLeft: 0, paddingRight: 0, paddingTop: 0, paddingBottom: 0 };
      const out: OverlayFigure[] = [still({
        type: "rect", attrs: { x, y, width: w, height: h },
        styles: { style: "stroke_fill", color: "rgba(13, 17, 23, 0.85)", borderColor: "rgba(255, 255, 255, 0.12)", borderSize: 1, borderRadius: 4 },
      })];
      d.rows.forEach((row, k) => {
        const ty = y + 8 + 16 * k;
        const [label, value, color] = row;
        if (value === "") {
          out.push(still({ type: "text", attrs: { x: x + 10, y: ty, text: label, align: "left", baseline: "top" }, styles: { ...text, color: "#e8eaed", weight: "bold" } }));
          return;
        }
        out.push(still({ type: "text", attrs: { x: x + 10, y: ty, text: label, align: "left", baseline: "top" }, styles: { ...text, color: "#8a909c" } }));
        out.push(still({ type: "text", attrs: { x: x + w - 10, y: ty, text: value, align: "right", baseline: "top" }, styles: { ...text, color: color || d.color } }));
      });
      return out;
    },
  });
  registerOverlay<Profile>({
    ...base, name: PROFILE_OVERLAY, totalStep: 3,
    createPointFigures: ({ coordinates, bounding, overlay, yAxis }) => {
      const p = overlay.extendData;
      const [a, b] = coordinates;
      if (!p || !a || !b || !(p.maxVol > 0)) return [];
      const yOf = (price: number) => {
        try {
          const v = yAxis?.convertToPixel(price);
          return typeof v === "number" ? v : undefined;
        } catch {
          return undefined;
        }
      };
      return profileRects(p, yOf, { x1: a.x, y1: a.y, x2: b.x, y2: b.y }, bounding.width).map((r) => still({
        type: "rect", attrs: { x: r.x, y: r.y, width: r.width, height: r.height }, styles: { style: "fill", color: r.color, borderSize: 0 },
      }));
    },
  });
}

export function registerPaneOverlays(): void {
  if (registered) return;
  registered = true;
  registerSlotIndicators();
  registerScriptOverlays();
  registerOverlay<AlertLineData>({
    name: ALERT_OVERLAY,
    totalStep: 2,
    needDefaultPointFigure: false,
    needDefaultXAxisFigure: false,
    needDefaultYAxisFigure: false,
    createPointFigures: ({ coordinates, bounding, overlay }) => {
      const c = coordinates[0];
      if (!c) return [];
      const data = overlay.extendData as AlertLineData | undefined;
      const color = data?.status === "triggered" ? "#7a8296" : "#e0a23b";
      return [
        {
          type: "line",
          ignoreEvent: true,
          attrs: { coordinates: [{ x: 0, y: c.y }, { x: bounding.width, y: c.y }] },
          styles: { style: "dashed", dashedValue: [4, 3], size: 1, color },
        },
        {
          type: "text",
          ignoreEvent: true,
          attrs: { x: bounding.width - 4, y: c.y - 8, text: data?.label ?? "", align: "right", baseline: "bottom" },
          styles: { color, size: 10, family: CHART_FONT, backgroundColor: "transparent", paddingLeft: 0, paddingRight: 0, paddingTop: 0, paddingBottom: 0 },
        },
      ];
    },
  });
}
