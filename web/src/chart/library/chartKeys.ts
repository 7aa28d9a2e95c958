// What a chart pane keeps in local storage: its type, interval, favourites, custom intervals, settings and
// the editor dock's height, each read back with a fallback for a missing or damaged value.
import { readText, writeText } from "../../app/storage";
import { CHART_TYPES, DEFAULT_CHART_TYPE, type ChartType } from "./tables";
import { normaliseCustom } from "./intervalChoices";

export const CHART_KEYS = Object.freeze({
  type: "tickvane.chart.type",
  tf: "tickvane.chart.tf",
  favs: "tickvane.chart.favs",
  custom: "tickvane.chart.custom",
  settings: "tickvane.chart.settings",
  dockHeight: "tickvane.ind.dockh",
});

export const DEFAULT_FAVS: readonly string[] = Object.freeze(["m1", "m5", "m15", "m30", "h1", "h4", "d1"]);
export const DOCK_MIN = 140;
export const DOCK_MAX = 640;
export const DOCK_DEFAULT = 280;

export type IndTip = "always" | "hover" | "off";
export interface ChartSettings {
  invert: boolean;
  lastPrice: boolean;
  indTip: IndTip;
}
export const DEFAULT_CHART_SETTINGS: Readonly<ChartSettings> = Object.freeze({ invert: false, lastPrice: true, indTip: "always" });

function parsed(key: string): unknown {
  const t = readText(key);
  if (t == null) return undefined;
  try {
    return JSON.parse(t) as unknown;
  } catch {
    return undefined;
  }
}

export function readChartType(): ChartType {
  const t = readText(CHART_KEYS.type);
  return (CHART_TYPES.find((c) => c.value === t)?.value ?? DEFAULT_CHART_TYPE) as ChartType;
}

export function readInterval(): number {
  const t = readText(CHART_KEYS.tf);
  if (t == null || t.trim() === "") return 1;
  const n = Number(t);
  return Number.isFinite(n) && n >= 1 ? Math.round(n) : 1;
}

export function readFavs(): string[] {
  const v = parsed(CHART_KEYS.favs);
  return Array.isArray(v) && v.every((x) => typeof x === "string") ? (v as string[]) : [...DEFAULT_FAVS];
}

export function readCustom(): number[] {
  const v = parsed(CHART_KEYS.custom);
  if (!Array.isArray(v) || !v.every((x) => typeof x === "number" && Number.isFinite(x) && x >= 1)) return [];
  return normaliseCustom(v as number[]);
}

export function readChartSettings(): ChartSettings {
  const v = parsed(CHART_KEYS.settings);
  const out: ChartSettings = { ...DEFAULT_CHART_SETTINGS };
  if (typeof v !== "object" || v === null || Array.isArray(v)) return out;
  const r = v as Record<string, unknown>;
  if (typeof r.invert === "boolean") out.invert = r.invert;
  if (typeof r.lastPrice === "boolean") out.lastPrice = r.lastPrice;
  if (r.indTip === "always" || r.indTip === "hover" || r.indTip === "off") out.indTip = r.indTip;
  return out;
}

export function readDockHeight(): number {
  const t = readText(CHART_KEYS.dockHeight);
  const n = t == null || t.trim() === "" ? NaN : Number(t);
  return Number.isFinite(n) && n >= DOCK_MIN && n <= DOCK_MAX ? n : DOCK_DEFAULT;
}

export function clampDock(h: number): number {
  return Math.min(DOCK_MAX, Math.max(DOCK_MIN, h));
}

export function writeChartType(t: string): void {
  writeText(CHART_KEYS.type, t);
}
export function writeInterval(m: number): void {
  writeText(CHART_KEYS.tf, String(m));
}
export function writeFavs(f: readonly string[]): void {
  writeText(CHART_KEYS.favs, JSON.stringify(f));
}
export function writeCustom(c: readonly number[]): void {
  writeText(CHART_KEYS.custom, JSON.stringify(c));
}
export function writeChartSettings(s: ChartSettings): void {
  writeText(CHART_KEYS.settings, JSON.stringify(s));
}
export function writeDockHeight(h: number): void {
  writeText(CHART_KEYS.dockHeight, String(h));
}
