// The page-wide settings record, kept in local storage without its three API keys.
import { useCallback, useSyncExternalStore } from "react";
import { readJson, readText, writeJson } from "./storage";

export type DataRate = "fast" | "normal" | "slow";

export interface Settings {
  llmUrl: string;
  llmModel: string;
  llmKey: string;
  databentoKey: string;
  polygonKey: string;
  kronosUrl: string;
  fjEmbed: string;
  paperBalance: string;
  activeBroker: string;
  alertSound: boolean;
  alertVolume: number;
  dataRate: string;
  showQuoteBadge: boolean;
  iconRailSide: string;
  candleUpColor: string;
  candleDownColor: string;
  chartShowGrid: boolean;
  chartShowCrosshair: boolean;
  gridColor: string;
  gridStyle: string;
  crosshairColor: string;
  axisTextColor: string;
  axisTextSize: number;
  axisLineColor: string;
  scaleMode: string;
  chartBgMode: string;
  chartBgColor: string;
  chartBgColor2: string;
  chartTimezone: string;
  showTradeButtons: boolean;
  showOrdersOnChart: boolean;
}

export const SETTINGS_KEY = "tickvane.settings";

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  llmUrl: "",
  llmModel: "",
  llmKey: "",
  databentoKey: "",
  polygonKey: "",
  kronosUrl: "",
  fjEmbed: "",
  paperBalance: "100000",
  activeBroker: "paper",
  alertSound: true,
  alertVolume: 0.22,
  dataRate: "fast",
  showQuoteBadge: false,
  iconRailSide: "right",
  candleUpColor: "#26a69a",
  candleDownColor: "#ef5350",
  chartShowGrid: true,
  chartShowCrosshair: true,
  gridColor: "#171a22",
  gridStyle: "dashed",
  crosshairColor: "#4b515c",
  axisTextColor: "#9aa0aa",
  axisTextSize: 12,
  axisLineColor: "#262b36",
  scaleMode: "normal",
  chartBgMode: "solid",
  chartBgColor: "#0e0f14",
  chartBgColor2: "#0a0c10",
  chartTimezone: "",
  showTradeButtons: true,
  showOrdersOnChart: true,
});

/** Fields that stay in memory only. */
export const SECRET_FIELDS = ["llmKey", "databentoKey", "polygonKey"] as const;

/** The loopback chat endpoint an earlier release used as its default; now "" (discover). */
export const FORMER_DEFAULT_LLM_URL = "http://localhost:1234/v1/chat/completions";

/** Unknown fields of a record written by another release are carried along. */
export type StoredSettings = Settings & Record<string, unknown>;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** Defaults with the stored fields laid over them; a field of the wrong type keeps its default. */
export function mergeSettings(stored: unknown): StoredSettings {
  const out: Record<string, unknown> = { ...DEFAULT_SETTINGS };
  if (!isRecord(stored)) return out as StoredSettings;
  for (const [k, v] of Object.entries(stored)) {
    if (k === "__proto__") continue;
    if (Object.prototype.hasOwnProperty.call(DEFAULT_SETTINGS, k)) {
      const def = (DEFAULT_SETTINGS as unknown as Record<string, unknown>)[k];
      if (typeof v !== typeof def) continue;
      if (typeof v === "number" && !Number.isFinite(v)) continue;
    }
    out[k] = v;
  }
  if (out.llmUrl === FORMER_DEFAULT_LLM_URL) out.llmUrl = "";
  return out as StoredSettings;
}

function withoutSecrets<T extends Settings>(s: T): T {
  const copy = { ...s };
  for (const f of SECRET_FIELDS) copy[f] = "";
  return copy;
}

function storedHasSecrets(stored: unknown): boolean {
  return isRecord(stored) && SECRET_FIELDS.some((f) => typeof stored[f] === "string" && stored[f] !== "");
}

// The stored text last read and its record: live charts read a setting on every tick, and the same text is not
// parsed again.
let lastText: string | null | undefined;
let lastRecord: StoredSettings | null = null;

function storedRecord(): StoredSettings {
  const text = readText(SETTINGS_KEY);
  if (lastRecord === null || text !== lastText) {
    let parsed: unknown;
    try {
      parsed = text == null ? undefined : JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    lastRecord = withoutSecrets(mergeSettings(parsed));
    lastText = text;
  }
  return lastRecord;
}

/** The record as stored now, read fresh; never holds the three keys. */
export function readStoredSettings(): StoredSettings {
  return { ...storedRecord() };
}

/** One field of the record as stored now, read fresh, without copying the record. */
export function readStoredSetting<K extends keyof Settings>(key: K): Settings[K] {
  return storedRecord()[key];
}

export function repaintDelay(rate: string = current().dataRate): number {
  if (rate === "normal") return 200;
  if (rate === "slow") return 600;
  return 0;
}

type Listener = (s: Readonly<StoredSettings>) => void;

export class SettingsStore {
  private record: StoredSettings;
  private listeners: Listener[] = [];

  constructor() {
    const stored = readJson(SETTINGS_KEY);
    this.record = mergeSettings(stored);
    // A key left in storage by hand or by an older release is kept in memory but scrubbed at once.
    if (storedHasSecrets(stored)) this.save();
  }

  get(): Readonly<StoredSettings> {
    return this.record;
  }

  /** Merge, save, then notify every listener synchronously in registration order. */
  update(partial: Partial<Settings>): void {
    const next: Record<string, unknown> = { ...this.record };
    for (const [k, v] of Object.entries(partial)) {
      if (v !== undefined && k !== "__proto__") next[k] = v;
    }
    this.record = next as StoredSettings;
    this.save();
    for (const l of this.listeners.slice()) l(this.record);
  }

  subscribe(cb: Listener): () => void {
    this.listeners.push(cb);
    return () => {
      const i = this.listeners.indexOf(cb);
      if (i >= 0) this.listeners.splice(i, 1);
    };
  }

  private save(): void {
    writeJson(SETTINGS_KEY, withoutSecrets(this.record));
  }
}

let store: SettingsStore | null = null;

/** The page-wide store, loaded on first use. */
export function settingsStore(): SettingsStore {
  if (!store) store = new SettingsStore();
  return store;
}

/** Tests start over with a fresh load from storage. */
export function resetSettingsForTests(): void {
  store = null;
}

export function current(): Readonly<StoredSettings> {
  return settingsStore().get();
}

export function getSettings(): Readonly<StoredSettings> {
  return settingsStore().get();
}

export function update(partial: Partial<Settings>): void {
  settingsStore().update(partial);
}

export function subscribeSettings(cb: Listener): () => void {
  return settingsStore().subscribe(cb);
}

/** For a view: the current record and `update`; the view redraws on every change. */
export function useSettings(): [Readonly<StoredSettings>, (partial: Partial<Settings>) => void] {
  const sub = useCallback((cb: () => void) => subscribeSettings(() => cb()), []);
  const s = useSyncExternalStore(sub, getSettings, getSettings);
  return [s, update];
}
