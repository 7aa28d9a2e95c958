// The forecast line: asked of the forecasting service (or its preview) when the switch, the bar count, the
// last bar's time, the interval or the pane's shared and focused flags change; an answer overtaken by a
// change is not drawn.
import { useEffect, useRef, useState } from "react";
import { loadForecast } from "../../market/services";
import type { Candle } from "../../bridge/records";
import type { PaneChart } from "../library/chartApi";
import { registerCompanionFigures } from "./companionFigures";
import { FORECAST_GROUP, FORECAST_OVERLAY, forecastContext, forecastHorizon, forecastPoints, forecastWanted } from "./forecast";
import { resampleBars } from "../library/resample";

export interface ForecastInputs {
  chart: PaneChart | null;
  on: boolean;
  /** The pane's one-minute bars. */
  bars: readonly Candle[];
  interval: number;
  shared: boolean;
  focused: boolean;
  replaying: boolean;
}

export interface ForecastState {
  /** A request runs. */
  busy: boolean;
  /** The last forecast drawn came from the service rather than the preview. */
  real: boolean;
}

export function useForecast({ chart, on, bars, interval, shared, focused, replaying }: ForecastInputs): ForecastState {
  const [busy, setBusy] = useState(false);
  const [real, setReal] = useState(false);
  const barsRef = useRef(bars);
  barsRef.current = bars;
  const count = bars.length;
  const lastTime = count ? bars[count - 1].time : 0;

  useEffect(() => {
    if (!chart) return;
    chart.removeOverlay({ groupId: FORECAST_GROUP });
    if (!forecastWanted({ on, bars: count, shared, focused, replaying })) return;
    const resampled = resampleBars(barsRef.current, interval);
    const last = resampled[resampled.length - 1];
    if (!last) return;
    let stale = false;
    setBusy(true);
    void loadForecast(forecastContext(resampled), forecastHorizon(resampled.length))
      .then((f) => {
        if (stale || f.candles.length === 0) return;
        setReal(f.real);
        registerCompanionFigures();
        chart.createOverlay({
          name: FORECAST_OVERLAY, groupId: FORECAST_GROUP, points: forecastPoints(last, f.candles), extendData: { real: f.real }, lock: true,
        });
      })
      .finally(() => {
        if (!stale) setBusy(false);
      });
    return () => {
      stale = true;
      setBusy(false);
    };
  }, [chart, on, count, lastTime, interval, shared, focused, replaying]);

  return { busy, real };
}
