// Overlay kinds the pane draws itself: the price-alert line. Registered once per page, before the first chart.
import { registerOverlay } from "klinecharts";
import { CHART_FONT } from "./tables";

export const ALERT_GROUP = "priceAlerts";
export const ALERT_OVERLAY = "alertLine";

export interface AlertLineData {
  status: "armed" | "triggered";
  label: string;
}

let registered = false;

export function registerPaneOverlays(): void {
  if (registered) return;
  registered = true;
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
