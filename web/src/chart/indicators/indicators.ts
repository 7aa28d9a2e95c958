// The persisted list of indicators on the chart (30 slots) and the user's saved scripts.
import { readJson, writeJson } from "../../app/storage";
import { MAX_INDICATORS, SLOT_COUNT } from "../library/tables";

export const INDICATORS_KEY = "tickvane.indicators";
export const SAVED_INDICATORS_KEY = "tickvane.savedIndicators";

export interface BuiltinSpec {
  native: string;
  overlay: boolean;
  params?: number[];
  color?: string;
  lineWidth?: number;
}

export interface IndicatorRecord {
  id: string;
  name: string;
  kind: "script" | "builtin";
  source: string;
  builtin?: BuiltinSpec;
  visible: boolean;
  slot: number;
  inputs?: Record<string, unknown>;
}

export interface SavedIndicator {
  id: string;
  name: string;
  source: string;
}

let idCounter = 0;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function idNumber(id: string): number {
  return id.startsWith("ind_") ? Number(id.slice(4)) : NaN;
}

/**
 * The stored list: its first 30 usable entries with slots renumbered 0, 1, 2, ... An entry without an id is
 * skipped rather than discarding the whole list. Raises the page-wide id counter above every stored id.
 */
export function loadIndicators(): IndicatorRecord[] {
  const raw = readJson(INDICATORS_KEY);
  if (!Array.isArray(raw)) return [];
  const good: Record<string, unknown>[] = [];
  for (const e of raw) {
    if (!isRecord(e) || typeof e.id !== "string" || e.id === "") continue;
    const n = idNumber(e.id);
    if (Number.isFinite(n) && n >= idCounter) idCounter = Math.floor(n) + 1;
    good.push(e);
  }
  return good.slice(0, MAX_INDICATORS).map((e, slot) => ({
    ...e,
    kind: e.kind === "builtin" ? "builtin" : "script",
    slot,
  }) as IndicatorRecord);
}

export function saveIndicators(list: readonly IndicatorRecord[]): void {
  writeJson(INDICATORS_KEY, list);
}

export function newIndicatorId(): string {
  return `ind_${idCounter++}`;
}

/** Tests start the counter over. */
export function resetIndicatorIdsForTests(): void {
  idCounter = 0;
}

/** Lowest slot 0-29 no entry uses; -1 when all are taken. */
export function firstFreeSlot(list: readonly Pick<IndicatorRecord, "slot">[]): number {
  const used = new Set(list.map((e) => e.slot));
  for (let s = 0; s < SLOT_COUNT; s++) if (!used.has(s)) return s;
  return -1;
}

/** True when another indicator may be added. */
export function canAddIndicator(list: readonly Pick<IndicatorRecord, "slot">[]): boolean {
  return list.length < MAX_INDICATORS && firstFreeSlot(list) >= 0;
}

export function loadSavedIndicators(): SavedIndicator[] {
  const raw = readJson(SAVED_INDICATORS_KEY);
  if (!Array.isArray(raw)) return [];
  return raw.filter((e): e is SavedIndicator =>
    isRecord(e) && typeof e.name === "string" && typeof e.source === "string" && typeof e.id === "string");
}

export function saveSavedIndicators(list: readonly SavedIndicator[]): void {
  writeJson(SAVED_INDICATORS_KEY, list);
}

/**
 * Saves a script under a name: re-reads the stored list (another pane may have saved since), drops any
 * entry of the same name and appends the new one. The name is trimmed; a blank one is saved as "Untitled".
 */
export function saveScriptAs(name: string, source: string): SavedIndicator[] {
  const n = name.trim() || "Untitled";
  const list = loadSavedIndicators().filter((e) => e.name !== n);
  list.push({ id: `saved_${n}`, name: n, source });
  saveSavedIndicators(list);
  return list;
}
