// The layer for order, position and bracket lines over the chart. It follows the broker's state and the
// chart's scroll, zoom and visible range itself, so the pane is not redrawn for them.
import { useEffect, useState } from "react";
import { activeBroker } from "../trading";
import type { PaneChart } from "./chartApi";

export function TradingLines({ chart, symbol, enabled }: { chart: PaneChart | null; symbol: string; enabled: boolean }) {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    if (!enabled || !chart) return;
    const bump = () => setVersion((v) => v + 1);
    const offBroker = activeBroker.subscribe(bump);
    const offView = chart.onViewChange(bump);
    return () => {
      offBroker();
      offView();
    };
  }, [chart, enabled]);
  return <div className="cp-trading" data-slot="trading-lines" data-symbol={symbol} data-version={version} hidden={!enabled} />;
}
