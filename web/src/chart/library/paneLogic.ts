// The chart pane's pure rules: its stored keys, interval favourites and custom intervals, merging live bars,
// planning what the chart is handed, shortcuts, menu placement and order items. No chart library here, so
// all of it runs in Node.
import { formatQty, tickDecimals, type Instrument } from "../../app/catalogue";
import { readText, writeText } from "../../app/storage";
import type { Candle } from "../../market/types";
import { kindForPrice, type OrderKind, type Side } from "../../trading/accounts/paperBroker";
import { snapToTick } from "../../trading/accounts/num";
import { CHART_TYPES, DEFAULT_CHART_TYPE, DRAWING_TOOLS, type ChartType, type DrawingTool } from "./tables";
import { customIntervalRow, INTERVALS, intervalLabel, parseInterval, type IntervalRow } from "./intervals";

// ---- stored keys ----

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

// The drop-down menus of the toolbar, the drawing strip and the replay bar; one is open at a time.
export type MenuId = "intervals" | "type" | "replay" | "snapshot" | "settings" | "compare" | "lines" | "shapes" | "positions";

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

export function normaliseCustom(list: readonly number[]): number[] {
  return [...new Set(list.map((m) => Math.round(m)))].sort((a, b) => a - b);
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

// ---- intervals ----

/** The enabled rows of the table, then the custom rows in ascending order. */
export function enabledIntervals(custom: readonly number[]): IntervalRow[] {
  return [...INTERVALS.filter((r) => r.enabled), ...normaliseCustom(custom).map(customIntervalRow)];
}

/** The enabled table row of that length, if any. */
export function tableRowFor(m: number): IntervalRow | undefined {
  return INTERVALS.find((r) => r.enabled && r.minutes === m);
}

export function intervalId(m: number): string {
  return tableRowFor(m)?.id ?? `c${m}`;
}

/** The toolbar's pinned buttons, in table-then-custom order. */
export function pinnedIntervals(favs: readonly string[], custom: readonly number[]): IntervalRow[] {
  const f = new Set(favs);
  return enabledIntervals(custom).filter((r) => f.has(r.id));
}

/** Header and snapshot name: the table label, else the length in minutes ("140m"). */
export function intervalName(m: number): string {
  return tableRowFor(m)?.label ?? `${m}m`;
}

/** Text of the "All intervals" button: the current interval's label when it has no pinned button, then the caret. */
export function moreButtonText(m: number, favs: readonly string[], custom: readonly number[]): string {
  const pinned = pinnedIntervals(favs, custom).some((r) => r.minutes === m);
  return pinned ? "▾" : `${intervalLabel(m)} ▾`;
}

export function toggleFav(favs: readonly string[], id: string): string[] {
  return favs.includes(id) ? favs.filter((f) => f !== id) : [...favs, id];
}

/** Applying a typed interval: undefined when the text is none; a custom length joins the list unless the table has it. */
export function applyCustomText(text: string, custom: readonly number[]): { interval: number; custom: number[] } | undefined {
  const m = parseInterval(text);
  if (m === undefined) return undefined;
  return { interval: m, custom: tableRowFor(m) ? [...custom] : normaliseCustom([...custom, m]) };
}

/** Removes a custom length and its pin; the current interval is left as it is. */
export function removeCustom(custom: readonly number[], favs: readonly string[], m: number): { custom: number[]; favs: string[] } {
  return { custom: custom.filter((c) => c !== m), favs: favs.filter((f) => f !== `c${m}`) };
}

// ---- live bars ----

// Arrays made here by merging live bars. Only those are changed in place: a tick of the bar in progress then
// costs one slot instead of a copy of the whole history (a grid of charts ticks many times a second). Arrays
// handed in (history answers, the shared history cache) are copied once, on their first merge.
const merged = new WeakSet<readonly Candle[]>();

/**
 * The bars with a live bar merged: the bar in progress replaced, a newer one appended, an older one ignored.
 * A tick of the bar in progress changes an array this function made in place (its slot, never a bar object);
 * a new bar gives a new array.
 */
export function mergeBar(bars: readonly Candle[], bar: Candle): readonly Candle[] {
  const n = bars.length;
  if (n === 0) return bars;
  const last = bars[n - 1];
  if (bar.time < last.time) return bars;
  if (bar.time === last.time && merged.has(bars)) {
    (bars as Candle[])[n - 1] = bar;
    return bars;
  }
  const out = bars.slice(0, bar.time === last.time ? n - 1 : n);
  out.push(bar);
  merged.add(out);
  return out;
}

/**
 * The pending live bar and its throttled merge. A later bar flushes the pending one at once so a finished
 * minute is never lost, and an earlier one (a replayed minute filling in) is merged at once, leaving the
 * pending bar as it is. `check` sees every live bar before any throttling; a bar whose close is no live price
 * (`live` false: history, replayed trades) is not checked, and its flush says so. A `settled` bar (a finished
 * minute with every trade counted once) is merged as one.
 */
export class LiveMerger {
  private pending: { bar: Candle; live: boolean; settled: boolean; at?: number } | null = null;
  constructor(private readonly deps: {
    merge: (bar: Candle, settled: boolean) => void;
    check: (close: number) => void;
    schedule: () => void;
  }) {}

  /** `at`: when a live bar's close traded (epoch ms), if known. */
  push(bar: Candle, live = true, settled = false, at?: number): void {
    const p = this.pending;
    if (p && bar.time < p.bar.time) {
      this.deps.merge(bar, settled);
      return;
    }
    if (p && bar.time > p.bar.time) this.deps.merge(p.bar, p.settled);
    this.pending = { bar, live, settled, at };
    if (live) this.deps.check(bar.close);
    this.deps.schedule();
  }

  /** The scheduled run: merges the pending bar; its close, whether that is a live price and when it traded. */
  flush(): { close: number; live: boolean; at?: number } | undefined {
    const p = this.pending;
    if (!p) return undefined;
    this.pending = null;
    this.deps.merge(p.bar, p.settled);
    return { close: p.bar.close, live: p.live, at: p.at };
  }

  drop(): void {
    this.pending = null;
  }
}

// ---- showing the bars ----

export interface ShownState {
  /** Interval text the chart was last fully loaded with; "" for nothing yet or a new symbol; "replay". */
  appliedKey: string;
  lastApplied: number;
}

export type DisplayPlan =
  | { kind: "none" }
  | { kind: "full"; bars: readonly Candle[] }
  | { kind: "update"; bars: readonly Candle[] };

/** Index of the first bar with time >= t (bars ascending). */
export function firstAtOrAfter(bars: readonly Candle[], t: number): number {
  let lo = 0;
  let hi = bars.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bars[mid].time < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** What to hand the chart for these display bars, and the state after it. */
export function planDisplay(state: ShownState, display: readonly Candle[], interval: number): { plan: DisplayPlan; next: ShownState } {
  const n = display.length;
  if (n === 0) return { plan: { kind: "none" }, next: state };
  const newest = display[n - 1].time;
  const key = String(interval);
  if (state.appliedKey !== key) return { plan: { kind: "full", bars: display }, next: { appliedKey: key, lastApplied: newest } };
  const bars = newest > state.lastApplied ? display.slice(firstAtOrAfter(display, state.lastApplied)) : [display[n - 1]];
  return { plan: { kind: "update", bars }, next: { appliedKey: key, lastApplied: newest } };
}

/**
 * Runs `fn` at most once per `gap` ms; a request inside the gap is put off to its end, a later request replacing
 * it. A run put off is handed to `later` (a turn in the frames the live views share, say), which runs it.
 */
export class RateLimiter {
  private last = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly fn: () => void,
    private readonly gap = 100,
    private readonly now: () => number = () => Date.now(),
    private readonly later: (run: () => void) => void = (run) => run(),
  ) {}

  request(): void {
    const t = this.now();
    if (this.timer !== null) return;
    const wait = this.last + this.gap - t;
    if (wait <= 0) {
      this.last = t;
      this.fn();
      return;
    }
    const timer = setTimeout(() => {
      this.later(() => {
        // Cancelled while it waited its turn.
        if (this.timer !== timer) return;
        this.timer = null;
        this.last = this.now();
        this.fn();
      });
    }, wait);
    this.timer = timer;
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// ---- shortcuts ----

export interface KeyInfo {
  key: string;
  code?: string;
  altKey: boolean;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  /** The key goes to a text field, text area or editable element. */
  editable: boolean;
}

function pressedLetter(k: KeyInfo): string {
  if (k.key && k.key.length === 1 && /[a-z]/i.test(k.key)) return k.key.toLowerCase();
  // Alt changes the produced character on some layouts; the physical key still names the letter.
  const m = /^Key([A-Z])$/.exec(k.code ?? "");
  return m ? m[1].toLowerCase() : (k.key ?? "").toLowerCase();
}

/** The drawing tool a key press starts, if any. */
export function shortcutTool(k: KeyInfo, paneTakesKeys: boolean): DrawingTool | undefined {
  if (!paneTakesKeys || !k.altKey || k.ctrlKey || k.metaKey || k.editable) return undefined;
  const letter = pressedLetter(k);
  return DRAWING_TOOLS.find((t) => (t.group === "Lines" || t.group === "Shapes") && t.key !== undefined &&
    t.key.toLowerCase() === letter && Boolean(t.shift) === k.shiftKey);
}

// ---- menus ----

/** Menu origin kept `margin` px inside a W x H holder. */
export function clampMenu(x: number, y: number, w: number, h: number, W: number, H: number, margin = 6): { x: number; y: number } {
  const cx = Math.max(margin, Math.min(x, W - w - margin));
  const cy = Math.max(margin, Math.min(y, H - h - margin));
  return { x: cx, y: cy };
}

/** A right-clicked price rounded to the instrument's tick, without float noise. */
export function menuPrice(raw: number, tick: number): number {
  return snapToTick(raw, tick, tickDecimals(tick));
}

export function formatPrice(p: number, tick: number): string {
  return p.toFixed(tickDecimals(tick));
}

export interface OrderItem {
  side: Side;
  kind: OrderKind;
  label: string;
}

/** The Buy and Sell items of the chart menu; none unless the paper broker is active or replay runs. */
export function orderItems(opts: {
  price: number;
  current: number;
  qty: number;
  instrument: Pick<Instrument, "tick" | "step">;
  paper: boolean;
  replay: boolean;
}): OrderItem[] {
  if (!opts.paper && !opts.replay) return [];
  const cur = opts.current > 0 ? opts.current : opts.price;
  const q = formatQty(opts.qty, opts.instrument.step);
  const p = formatPrice(opts.price, opts.instrument.tick);
  return (["buy", "sell"] as const).map((side) => {
    const kind = kindForPrice(side, opts.price, cur);
    return { side, kind, label: `${side === "buy" ? "Buy" : "Sell"} ${kind} ${q} @ ${p}` };
  });
}

// ---- time zone ----

/** The zone handed to the chart: the machine's own for the empty id ("Default"), else the id itself. */
export function resolveZone(zone: string): string {
  if (zone) return zone;
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

// ---- drawings ----

export interface PricePoint {
  timestamp?: number;
  value?: number;
  dataIndex?: number;
}

/** Long or short position box: entry, stop at entry - dir*d (entry's time), target at entry + dir*d (second point's time). */
export function positionBoxPoints(p1: PricePoint, p2: PricePoint, dir: 1 | -1): PricePoint[] {
  const entry = p1.value ?? 0;
  let d = Math.abs((p2.value ?? entry) - entry);
  if (d === 0) d = Math.max(Math.abs(entry) * 0.005, 0.000001);
  return [
    { ...p1, value: entry },
    { timestamp: p1.timestamp, dataIndex: p1.dataIndex, value: entry - dir * d },
    { timestamp: p2.timestamp, dataIndex: p2.dataIndex, value: entry + dir * d },
  ];
}
