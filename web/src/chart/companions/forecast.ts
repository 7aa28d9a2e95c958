// The forecast line: its horizon, the bars the forecaster is sent, the line's points and colour, and the
// legend row's text.
import type { Candle } from "../../bridge/records";

export const FORECAST_OVERLAY = "vaneForecast";
export const FORECAST_GROUP = "vaneForecast";
export const FORECAST_REAL_COLOR = "#42a5f5";
export const FORECAST_PREVIEW_COLOR = "#6b7280";
/**
 * The forecaster reads this many bars of context at most; sending the whole resampled history (tens of
 * thousands of bars, megabytes of JSON once a minute) would only be cut there.
 */
export const FORECAST_CONTEXT = 512;

/** Bars to forecast for a chart of n resampled bars: 5 %, at least 6 and at most 48. */
export function forecastHorizon(n: number): number {
  return Math.min(48, Math.max(6, Math.floor(0.05 * n)));
}

/** The newest bars, as many as the forecaster reads. */
export function forecastContext(bars: readonly Candle[]): Candle[] {
  return bars.slice(Math.max(0, bars.length - FORECAST_CONTEXT));
}

export interface ForecastPoint {
  timestamp: number;
  value: number;
}

/** The line from the last bar's close through each forecast close, times in milliseconds for the chart. */
export function forecastPoints(last: Candle, forecast: readonly Pick<Candle, "time" | "close">[]): ForecastPoint[] {
  const out: ForecastPoint[] = [{ timestamp: last.time * 1000, value: last.close }];
  for (const f of forecast) {
    if (Number.isFinite(f?.time) && Number.isFinite(f?.close)) out.push({ timestamp: f.time * 1000, value: f.close });
  }
  return out;
}

export function forecastColor(real: boolean): string {
  return real ? FORECAST_REAL_COLOR : FORECAST_PREVIEW_COLOR;
}

export function forecastLegendName(real: boolean): string {
  return `Forecast${real ? " · Kronos" : " · preview (no model)"}`;
}

/**
 * Whether this pane draws the forecast now: the switch is on, it has bars, it is the focused pane of a
 * shared grid (or not shared), and no replay runs (the loaded bars would show the replay's future).
 */
export function forecastWanted(o: { on: boolean; bars: number; shared: boolean; focused: boolean; replaying: boolean }): boolean {
  return o.on && o.bars > 0 && (!o.shared || o.focused) && !o.replaying;
}
