// Saved layouts: named snapshots of the chart and panel keys in local storage, brought back by rewriting those
// keys and reloading the page.
import { pageStorage, readJson, readText, writeJson, writeText } from "../../app/storage";

export const LAYOUTS_KEY = "tickvane.layouts";
export const MAX_LAYOUTS = 30;

/** The keys a layout carries, in order. The grid, the watchlist and the settings are not part of one. */
export const SNAPSHOT_KEYS = Object.freeze([
  "tickvane.active",
  "tickvane.chart.tf",
  "tickvane.chart.type",
  "tickvane.chart.settings",
  "tickvane.indicators",
  "tickvane.chart.favs",
  "tickvane.chart.custom",
  "tickvane.side.width",
  "tickvane.side.collapsed",
  "tickvane.showdom",
  "tickvane.tradepanel",
]);

export interface LayoutSnapshot {
  id: string;
  name: string;
  savedAt: number;
  data: Record<string, string>;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function listLayouts(): LayoutSnapshot[] {
  const raw = readJson(LAYOUTS_KEY);
  if (!Array.isArray(raw)) return [];
  return raw.filter(
    (x): x is LayoutSnapshot => isRecord(x) && typeof x.name === "string" && isRecord(x.data) && Object.keys(x.data).length > 0,
  );
}

let counter = 0;

/** Tests start the per-load counter over. */
export function resetLayoutCounterForTests(): void {
  counter = 0;
}

export function canSave(list: readonly LayoutSnapshot[], name: string): boolean {
  const n = name.trim();
  if (!n) return false;
  return list.length < MAX_LAYOUTS || list.some((l) => l.name === n);
}

/** Saves the current keys under `name`; a layout of that name is replaced and moves to the end. */
export function saveLayout(name: string, now: number = Date.now()): LayoutSnapshot | null {
  const n = name.trim();
  const list = listLayouts();
  if (!canSave(list, n)) return null;
  const data: Record<string, string> = {};
  for (const k of SNAPSHOT_KEYS) {
    const v = readText(k);
    if (v != null) data[k] = v;
  }
  // A snapshot with nothing in it would be dropped on the next read; keep the list as it is.
  if (Object.keys(data).length === 0) return null;
  const snap: LayoutSnapshot = { id: `lay_${now.toString(36)}_${counter++}`, name: n, savedAt: now, data };
  const next = [...list.filter((l) => l.name !== n), snap];
  return writeJson(LAYOUTS_KEY, next) ? snap : null;
}

/**
 * Writes the layout's keys back and reloads. Keys the layout does not hold keep their values. When a write is
 * refused the page is not reloaded (it would come back half restored without saying so); answers false then.
 */
export function loadLayout(id: string, reload: () => void = () => globalThis.location?.reload()): boolean {
  const snap = listLayouts().find((l) => l.id === id);
  if (!snap) return false;
  let ok = true;
  for (const k of SNAPSHOT_KEYS) {
    const v = snap.data[k];
    if (typeof v === "string" && !writeText(k, v)) ok = false;
  }
  if (ok) reload();
  return ok;
}

export function deleteLayout(id: string): void {
  if (!pageStorage()) return;
  const list = listLayouts();
  const next = list.filter((l) => l.id !== id);
  if (next.length !== list.length) writeJson(LAYOUTS_KEY, next);
}
