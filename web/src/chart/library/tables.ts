// The chart's fixed vocabulary: types, built-in indicators, drawing tools, exchange labels, theme, time zones,
// indicator slots and the strategy back-test parameter tables.
import type { DeepPartial, Styles } from "klinecharts";

export const CHART_TYPES = [
  { value: "candle_solid", label: "Candles" },
  { value: "candle_stroke", label: "Hollow" },
  { value: "ohlc", label: "Bars" },
  { value: "area", label: "Area" },
] as const;
export type ChartType = (typeof CHART_TYPES)[number]["value"];
export const DEFAULT_CHART_TYPE: ChartType = "candle_solid";

export function chartTypeLabel(value: string): string {
  return (CHART_TYPES.find((t) => t.value === value) ?? CHART_TYPES[0]).label;
}

export interface BuiltinIndicator {
  name: string;
  label: string;
  pane: "price" | "own";
  defaults: readonly number[];
  series: readonly string[];
}

const b = (name: string, label: string, pane: "price" | "own", defaults: number[], series: string[]): BuiltinIndicator =>
  Object.freeze({ name, label, pane, defaults: Object.freeze(defaults), series: Object.freeze(series) });

export const BUILTIN_INDICATORS: readonly BuiltinIndicator[] = Object.freeze([
  b("MA", "MA", "price", [5, 10, 30, 60], ["MA5", "MA10", "MA30", "MA60"]),
  b("EMA", "EMA", "price", [6, 12, 20], ["EMA6", "EMA12", "EMA20"]),
  b("SMA", "SMA", "price", [12, 2], ["SMA"]),
  b("BBI", "BBI", "price", [3, 6, 12, 24], ["BBI"]),
  b("BOLL", "Bollinger Bands", "price", [20, 2], ["UP", "MID", "DN"]),
  b("SAR", "Parabolic SAR", "price", [2, 2, 20], ["SAR"]),
  b("AVP", "Average Price", "price", [], ["AVP"]),
  b("VRVP", "Vol Profile (range)", "price", [], []),
  b("SVP", "Vol Profile (session)", "price", [], []),
  b("VOL", "Volume", "own", [5, 10, 20], ["VOLUME", "MA5", "MA10", "MA20"]),
  b("MACD", "MACD", "own", [12, 26, 9], ["DIF", "DEA", "MACD"]),
  b("RSI", "RSI", "own", [6, 12, 24], ["RSI1", "RSI2", "RSI3"]),
  b("KDJ", "KDJ (Stochastic)", "own", [9, 3, 3], ["K", "D", "J"]),
  b("CCI", "CCI", "own", [20], ["CCI"]),
  b("DMI", "DMI / ADX", "own", [14, 6], ["PDI", "MDI", "ADX", "ADXR"]),
  b("WR", "Williams %R", "own", [6, 10, 14], ["WR1", "WR2", "WR3"]),
  b("OBV", "OBV", "own", [30], ["OBV", "MAOBV"]),
  b("TRIX", "TRIX", "own", [12, 9], ["TRIX", "MATRIX"]),
  b("ROC", "ROC", "own", [12, 6], ["ROC", "MAROC"]),
  b("MTM", "Momentum", "own", [12, 6], ["MTM", "MAMTM"]),
  b("AO", "Awesome Oscillator", "own", [5, 34], ["AO"]),
  b("BIAS", "BIAS", "own", [6, 12, 24], ["BIAS6", "BIAS12", "BIAS24"]),
  b("PSY", "PSY", "own", [12, 6], ["PSY", "MAPSY"]),
  b("VR", "Volume Ratio", "own", [26, 6], ["VR", "MAVR"]),
  b("BRAR", "BRAR", "own", [26], ["BR", "AR"]),
  b("CR", "CR", "own", [26, 10, 20, 40, 60], ["CR", "MA1", "MA2", "MA3", "MA4"]),
  b("DMA", "DMA", "own", [10, 50, 10], ["DMA", "AMA"]),
  b("EMV", "EMV", "own", [14, 9], ["EMV", "MAEMV"]),
  b("PVT", "PVT", "own", [], ["PVT"]),
]);

export function findBuiltin(name: string): BuiltinIndicator | undefined {
  return BUILTIN_INDICATORS.find((x) => x.name === name);
}

export interface DrawingTool {
  popup: "Lines, fib and shapes" | "Arrows and shapes" | "Positions and measurers";
  group: string;
  label: string;
  /** Shortcut letter with Alt (and Shift when `shift`). */
  key?: string;
  shift?: boolean;
  /** The chart-library overlay drawn, or a plain line kind it draws itself. */
  overlay: string;
  direction?: 1 | -1;
}

const P1 = "Lines, fib and shapes" as const;
const P2 = "Arrows and shapes" as const;
const P3 = "Positions and measurers" as const;

export const DRAWING_TOOLS: readonly DrawingTool[] = Object.freeze([
  { popup: P1, group: "Lines", label: "Trend line", key: "T", overlay: "segment" },
  { popup: P1, group: "Lines", label: "Ray", overlay: "rayLine" },
  { popup: P1, group: "Lines", label: "Extended line", overlay: "straightLine" },
  { popup: P1, group: "Lines", label: "Horizontal line", key: "H", overlay: "horizontalStraightLine" },
  { popup: P1, group: "Lines", label: "Horizontal ray", key: "J", overlay: "horizontalRayLine" },
  { popup: P1, group: "Lines", label: "Vertical line", key: "V", overlay: "verticalStraightLine" },
  { popup: P1, group: "Lines", label: "Price line", overlay: "priceLine" },
  { popup: P1, group: "Channels", label: "Parallel channel", overlay: "priceChannelLine" },
  { popup: P1, group: "Pitchforks", label: "Pitchfork", overlay: "pitchfork" },
  { popup: P1, group: "Fibonacci", label: "Fibonacci", overlay: "fibRetracement" },
  { popup: P1, group: "Fibonacci", label: "Fib extension", overlay: "fibExtension" },
  { popup: P2, group: "Arrows", label: "Arrow", overlay: "arrowLine" },
  { popup: P2, group: "Shapes", label: "Rectangle", key: "R", shift: true, overlay: "rect" },
  { popup: P2, group: "Shapes", label: "Circle", overlay: "circle" },
  { popup: P3, group: "Positions", label: "Long position", overlay: "positionBox", direction: 1 },
  { popup: P3, group: "Positions", label: "Short position", overlay: "positionBox", direction: -1 },
  { popup: P3, group: "Measurers", label: "Price range", overlay: "priceRange" },
  { popup: P3, group: "Measurers", label: "Measure", overlay: "measureTool" },
].map((t) => Object.freeze(t as DrawingTool)));

/** "Alt T", "Alt Shift R"; empty when the tool has no shortcut. */
export function shortcutText(t: DrawingTool): string {
  return t.key ? `Alt ${t.shift ? "Shift " : ""}${t.key.toUpperCase()}` : "";
}

const EXCHANGES: Readonly<Record<string, string>> = Object.freeze({
  Index: "CME", Energy: "NYMEX", Metal: "COMEX", Rate: "CBOT", FX: "CME", Agriculture: "CBOT", Crypto: "CRYPTO", Stock: "NASDAQ",
});

export function exchangeLabel(group: string): string {
  return Object.prototype.hasOwnProperty.call(EXCHANGES, group) ? EXCHANGES[group] : group.toUpperCase();
}

export const CHART_FONT = "Inter, system-ui, -apple-system, sans-serif";

export const CHART_THEME = Object.freeze({
  grid: "#171a22",
  up: "#26a69a",
  down: "#ef5350",
  noChange: "#888888",
  priceMark: "#9aa0aa",
  tooltipText: "#9aa0aa",
  tooltipTop: 30,
  axisLine: "#262b36",
  axisText: "#9aa0aa",
  separator: "#1c2029",
  crosshairLine: "#4b515c",
  crosshairLabelBg: "#1a1e27",
  crosshairLabelText: "#e8eaed",
});

/** The theme as the chart library's style record, applied once when a chart is made. */
export function chartThemeStyles(): DeepPartial<Styles> {
  const t = CHART_THEME;
  const axis = {
    axisLine: { color: t.axisLine },
    tickLine: { color: t.axisLine },
    tickText: { color: t.axisText, family: CHART_FONT },
  };
  const cross = {
    line: { color: t.crosshairLine },
    text: { backgroundColor: t.crosshairLabelBg, borderColor: t.crosshairLabelBg, color: t.crosshairLabelText, family: CHART_FONT },
  };
  return {
    grid: { horizontal: { color: t.grid }, vertical: { color: t.grid } },
    candle: {
      bar: {
        upColor: t.up, downColor: t.down, noChangeColor: t.noChange,
        upBorderColor: t.up, downBorderColor: t.down, noChangeBorderColor: t.noChange,
        upWickColor: t.up, downWickColor: t.down, noChangeWickColor: t.noChange,
      },
      priceMark: {
        high: { color: t.priceMark, textFamily: CHART_FONT },
        low: { color: t.priceMark, textFamily: CHART_FONT },
      },
      tooltip: {
        offsetTop: t.tooltipTop,
        title: { color: t.tooltipText, family: CHART_FONT },
        legend: { color: t.tooltipText, family: CHART_FONT },
      },
    },
    indicator: {
      tooltip: { title: { color: t.tooltipText, family: CHART_FONT }, legend: { color: t.tooltipText, family: CHART_FONT } },
    },
    xAxis: axis,
    yAxis: axis,
    separator: { color: t.separator },
    crosshair: { horizontal: cross, vertical: cross },
  };
}

export const TIME_ZONES = Object.freeze([
  { id: "", label: "Default" },
  { id: "America/New_York", label: "New York" },
  { id: "America/Chicago", label: "Chicago" },
  { id: "America/Los_Angeles", label: "Los Angeles" },
  { id: "UTC", label: "UTC" },
  { id: "Europe/London", label: "London" },
  { id: "Europe/Berlin", label: "Frankfurt" },
  { id: "Asia/Tokyo", label: "Tokyo" },
  { id: "Asia/Hong_Kong", label: "Hong Kong" },
] as const);

/** Slots and cap alike. */
export const MAX_INDICATORS = 30;
export const SLOT_COUNT = 30;

export const SLOT_PREFIX = Object.freeze({
  custom: "vaneCustom",
  osc: "vaneOsc",
  oscPane: "vaneOscPane",
  builtinPane: "vaneBuiltinPane",
  marks: "vaneMarks",
  hlines: "vaneHlines",
  box: "vaneBox",
  label: "vaneLabel",
  table: "vaneTable",
  volumeProfile: "volumeProfile_",
  sessionVolumeProfile: "sessionVolumeProfile_",
});

export function slotName(prefix: string, slot: number): string {
  return `${prefix}${slot}`;
}

export const BACKTEST_PARAM_KEYS: Readonly<Record<string, string>> = Object.freeze({
  "IB window (EST, HHMM-HHMM)": "ib_win",
  "VWAP session (EST)": "vwap_win",
  "Entry type": "entry_type",
  "Buffer mode": "buf_mode",
  "Pullback buffer (points)": "buf_pts",
  "Pullback buffer (ATR mult)": "buf_atr",
  "Max bars after IB for entry": "max_bars",
  "Skip wide IB days": "skip_wide",
  "Use dollar momentum filter": "use_mom",
  "Dollar momentum period": "mom_period",
  "Stop type": "sl_type",
  "SL buffer (points)": "sl_buf",
  "SL ATR multiplier": "sl_atr",
  "Target type": "tp_type",
  "TP1 multiplier": "tp1m",
  "TP2 multiplier": "tp2m",
  "TP3 multiplier": "tp3m",
  "Risk:reward ratio": "rr",
});

export const BACKTEST_WINDOWS = Object.freeze([
  { label: "Last 2 years", years: 2, back: 0 },
  { label: "Last 4 years", years: 4, back: 0 },
  { label: "2 years, ending 2y ago", years: 2, back: 2 },
  { label: "2 years, ending 4y ago", years: 2, back: 4 },
] as const);

const USD0 = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });

/** "$12,340" or "-$560"; a non-finite amount shows as "$0". */
export function formatUsd(x: number): string {
  if (!Number.isFinite(x)) return "$0";
  const r = Math.round(Math.abs(x));
  return `${x < 0 && r !== 0 ? "-" : ""}$${USD0.format(r)}`;
}
