// The chart-library kinds of the pane's companions, registered once per page: the `compareRS` indicator
// (percent lines whose rows the pane attaches, matched to the chart's bars by time), the news dot
// `vaneEvent` and the forecast line `vaneForecast`.
import { registerIndicator, registerOverlay, type IndicatorFigure } from "klinecharts";
import { COMPARE_COLORS, COMPARE_INDICATOR, COMPARE_SERIES, type CompareRow } from "./compare";
import { FORECAST_OVERLAY, forecastColor } from "./forecast";
import { EVENT_DOT_DEFAULT, EVENT_OVERLAY } from "./newsDots";

/** What the compare indicator carries: its rows by bar time and the series' names for the tooltip. */
export interface CompareData {
  rows: ReadonlyMap<number, CompareRow>;
  names: readonly string[];
}
/** The library deep-copies plain extend data, but keeps a function as it is. */
export type CompareDataRef = () => CompareData;

export interface EventDotData {
  color?: string;
}
export interface ForecastData {
  real: boolean;
}

let registered = false;

export function registerCompanionFigures(): void {
  if (registered) return;
  registered = true;
  const figures: IndicatorFigure<CompareRow>[] = COMPARE_SERIES.map((key, k) => ({
    key, title: "", type: "line", styles: () => ({ color: COMPARE_COLORS[k], size: 1.5, style: "solid" }),
  }));
  registerIndicator<CompareRow, number, CompareDataRef>({
    name: COMPARE_INDICATOR,
    shortName: "Compare %",
    precision: 2,
    figures,
    calc: (dataList, indicator) => {
      const rows = typeof indicator.extendData === "function" ? indicator.extendData().rows : undefined;
      return dataList.map((d) => rows?.get(Math.floor(d.timestamp / 1000)) ?? ({} as CompareRow));
    },
    createTooltipDataSource: ({ indicator, crosshair }) => {
      const names: readonly string[] = typeof indicator.extendData === "function" ? indicator.extendData().names : [];
      const result = indicator.result as CompareRow[];
      const i = typeof crosshair.dataIndex === "number" ? crosshair.dataIndex : result.length - 1;
      const row = result[i] ?? {};
      const legends = names.map((n, k) => {
        const v = row[COMPARE_SERIES[k]];
        return { title: { text: `${n} `, color: COMPARE_COLORS[k] }, value: { text: typeof v === "number" ? `${v.toFixed(2)}%` : "n/a", color: COMPARE_COLORS[k] } };
      });
      return { name: "Compare %", calcParamsText: "", features: [], legends };
    },
  });

  const still = { needDefaultPointFigure: false, needDefaultXAxisFigure: false, needDefaultYAxisFigure: false, lock: true } as const;
  registerOverlay<EventDotData>({
    ...still, name: EVENT_OVERLAY, totalStep: 2,
    createPointFigures: ({ coordinates, bounding, overlay }) => {
      const c = coordinates[0];
      if (!c || !Number.isFinite(c.x)) return [];
      const y = bounding.height - 14;
      const color = overlay.extendData?.color || EVENT_DOT_DEFAULT;
      return [
        { type: "circle", attrs: { x: c.x, y, r: 9 }, styles: { style: "fill", color: "rgba(0,0,0,0)" } },
        { type: "circle", attrs: { x: c.x, y, r: 4 }, styles: { style: "fill", color }, ignoreEvent: true },
      ];
    },
  });
  registerOverlay<ForecastData>({
    ...still, name: FORECAST_OVERLAY, totalStep: 2,
    createPointFigures: ({ coordinates, overlay }) => {
      if (coordinates.length < 2) return [];
      return [{
        type: "line", attrs: { coordinates },
        styles: { style: "dashed", dashedValue: [4, 4], size: 1.5, color: forecastColor(Boolean(overlay.extendData?.real)) },
        ignoreEvent: true,
      }];
    },
  });
}
