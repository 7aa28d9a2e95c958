// The symbol's alert lines on the chart: the group is redrawn on every alert change, symbol or tick change and
// when bars appear.
import { useEffect, useState } from "react";
import { tickDecimals } from "../../app/catalogue";
import { alertStore } from "../../trading";
import type { PaneChart } from "../library/chartApi";
import { ALERT_GROUP, ALERT_OVERLAY } from "../library/overlayNames";

export function useAlertLines(chart: PaneChart | null, sym: string, tick: number, hasBars: boolean, lastMinute: number): void {
  const [alertsVersion, setAlertsVersion] = useState(0);
  useEffect(() => alertStore.subscribe(() => setAlertsVersion((v) => v + 1)), []);
  useEffect(() => {
    if (!chart || !hasBars) return;
    const draw = () => {
      try {
        chart.removeOverlay({ groupId: ALERT_GROUP });
        const d = tickDecimals(tick);
        for (const a of alertStore.forSymbol(sym)) {
          chart.createOverlay({
            name: ALERT_OVERLAY,
            groupId: ALERT_GROUP,
            lock: true,
            points: [{ timestamp: lastMinute * 1000, value: a.price }],
            extendData: { status: a.status, label: a.price.toFixed(d) },
          });
        }
      } catch {
        // the pane goes on without its alert lines
      }
    };
    draw();
    return () => {
      try {
        chart.removeOverlay({ groupId: ALERT_GROUP });
      } catch {
        // nothing to remove
      }
    };
    // lastMinute only matters once bars appear; a new minute keeps the lines where they are
  }, [chart, alertsVersion, sym, tick, hasBars]);
}
