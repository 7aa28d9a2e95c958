// The workspace's shared state: the chart grid with its link groups, the watchlist and the panel flags,
// each under its own local-storage key, and the pure operations the shell applies to them.
import { DEFAULT_INSTRUMENT, findInstrument, type Instrument } from "../app/catalogue";
import { readJson, readText, writeJson, writeText } from "../app/storage";
import type { BookSnapshot } from "../bridge/records";

export const WS_KEYS = Object.freeze({
  grid: "tickvane.grid:v1",
  active: "tickvane.active",
  watchlist: "tickvane.watchlist",
  showDom: "tickvane.showdom",
  sideWidth: "tickvane.side.width",
  sideCollapsed: "tickvane.side.collapsed",
  aiEnabled: "tickvane.ai.enabled",
  brokerMigrated: "tickvane.broker.migrated",
  dataOnboarded: "tickvane.dataOnboarded",
});

export type LayoutId = "1" | "2h" | "2v" | "3" | "4" | "6" | "8";
export interface LayoutDef {
  id: LayoutId;
  cells: number;
  cols: number;
  rows: number;
  label: string;
}

export const LAYOUTS: readonly LayoutDef[] = Object.freeze([
  { id: "1", cells: 1, cols: 1, rows: 1, label: "Single" },
  { id: "2h", cells: 2, cols: 2, rows: 1, label: "2 · side by side" },
  { id: "2v", cells: 2, cols: 1, rows: 2, label: "2 · stacked" },
  { id: "3", cells: 3, cols: 3, rows: 1, label: "3 · columns" },
  { id: "4", cells: 4, cols: 2, rows: 2, label: "2 × 2" },
  { id: "6", cells: 6, cols: 3, rows: 2, label: "3 × 2" },
  { id: "8", cells: 8, cols: 4, rows: 2, label: "4 × 2" },
].map((l) => Object.freeze(l as LayoutDef)));

export function layoutDef(id: unknown): LayoutDef {
  return LAYOUTS.find((l) => l.id === id) ?? LAYOUTS[0];
}

export type LinkIndex = 0 | 1 | 2 | 3;
export const LINK_COLORS = Object.freeze(["#ef5350", "#42a5f5", "#26a69a", "#f0b429"]);

export interface GridState {
  layout: LayoutId;
  cells: Instrument[];
  focused: number;
  groups: (LinkIndex | null)[];
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const posNum = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x) && x > 0;
const text = (x: unknown): x is string => typeof x === "string" && x.trim() !== "";

/** A stored cell as an instrument record, or undefined when it is not one the chart can use. */
export function validInstrument(v: unknown): Instrument | undefined {
  if (!isRecord(v)) return undefined;
  if (!text(v.symbol) || typeof v.name !== "string" || !text(v.dbSymbol) || typeof v.group !== "string") return undefined;
  if (!posNum(v.tick) || !posNum(v.pv)) return undefined;
  if (v.unit !== undefined && typeof v.unit !== "string") return undefined;
  if (v.step !== undefined && !posNum(v.step)) return undefined;
  const out: Instrument = { symbol: v.symbol, name: v.name, dbSymbol: v.dbSymbol, group: v.group, tick: v.tick, pv: v.pv };
  if (v.unit !== undefined) out.unit = v.unit as string;
  if (v.step !== undefined) out.step = v.step as number;
  return out;
}

/** A cell that does not validate falls back to its symbol's catalogue entry, else the default instrument. */
export function restoreCell(v: unknown): Instrument {
  return validInstrument(v) ?? findInstrument(isRecord(v) ? (v.symbol as string) : undefined) ?? DEFAULT_INSTRUMENT;
}

function linkIndex(v: unknown): LinkIndex | null {
  return v === 0 || v === 1 || v === 2 || v === 3 ? v : null;
}

/** The grid from its stored value, else one cell of the stored active symbol (CL when none). */
export function restoreGrid(stored: unknown, activeSymbol: string | null): GridState {
  if (isRecord(stored) && Array.isArray(stored.cells) && stored.cells.length > 0 && typeof stored.focused === "number") {
    const cells = stored.cells.map(restoreCell);
    const groups = Array.isArray(stored.groups) && stored.groups.length === cells.length
      ? stored.groups.map(linkIndex)
      : cells.map(() => null);
    const layout = layoutDef(stored.layout).id;
    const f = Number.isFinite(stored.focused) ? Math.trunc(stored.focused) : 0;
    const grid: GridState = { layout, cells, groups, focused: Math.min(Math.max(0, f), cells.length - 1) };
    return padToLayout(grid);
  }
  const cell = findInstrument(activeSymbol) ?? DEFAULT_INSTRUMENT;
  return { layout: "1", cells: [cell], focused: 0, groups: [null] };
}

// A stored grid with fewer cells than its layout shows gets copies of its last cell, as a layout change would.
function padToLayout(g: GridState): GridState {
  const n = layoutDef(g.layout).cells;
  if (g.cells.length >= n) return { ...g, focused: Math.min(g.focused, n - 1) };
  return setLayout(g, g.layout);
}

export function loadGrid(): GridState {
  return restoreGrid(readJson(WS_KEYS.grid), readText(WS_KEYS.active));
}

export function saveGrid(g: GridState): void {
  writeJson(WS_KEYS.grid, g);
}

export function visibleCells(g: GridState): Instrument[] {
  return g.cells.slice(0, layoutDef(g.layout).cells);
}

/** An order-book snapshot together with the symbol whose chart reported it. */
export interface HeldBook {
  symbol: string;
  book: BookSnapshot;
}

/** The book of the focused symbol, or null while the one held belongs to another symbol (focus just moved). */
export function bookFor(held: HeldBook | null, focusedSymbol: string): BookSnapshot | null {
  return held && held.symbol === focusedSymbol ? held.book : null;
}

function sameLevels(a: BookSnapshot["bids"], b: BookSnapshot["bids"]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].price !== b[i].price || a[i].size !== b[i].size) return false;
  return true;
}

/** Two books that show the same. */
export function sameBook(a: BookSnapshot, b: BookSnapshot): boolean {
  return a.last === b.last && a.source === b.source && a.live === b.live && sameLevels(a.bids, b.bids) && sameLevels(a.asks, b.asks);
}

/**
 * The price a book marks the accounts at: its last price when that is a live trade or quote, else none. A
 * history close may be many minutes old, older than a resting order, so it never fills one.
 */
export function bookMark(book: BookSnapshot | null): number | null {
  return book && book.live === true && book.last > 0 ? book.last : null;
}

/**
 * The focused chart's book, kept outside the shell's state: a live price redraws the views of the book only,
 * and only when the book shows something new.
 */
export class BookHolder {
  private held: HeldBook | null = null;
  private readonly listeners = new Set<() => void>();

  set(symbol: string, book: BookSnapshot): void {
    const h = this.held;
    if (h && h.symbol === symbol && sameBook(h.book, book)) return;
    this.held = { symbol, book };
    for (const cb of [...this.listeners]) cb();
  }

  bookFor(focusedSymbol: string): BookSnapshot | null {
    return bookFor(this.held, focusedSymbol);
  }

  readonly subscribe = (cb: () => void): (() => void) => {
    this.listeners.add(cb);
    return () => {
      this.listeners.delete(cb);
    };
  };
}

export function focusedInstrument(g: GridState): Instrument {
  return g.cells[g.focused] ?? DEFAULT_INSTRUMENT;
}

/** The focused cell, and every cell of its group when it has one, get the instrument. */
export function pickSymbol(g: GridState, inst: Instrument): GridState {
  return setCellSymbol(g, g.focused, inst);
}

/** Cell `index` takes the focus; it and every cell of its group get the instrument. */
export function setCellSymbol(g: GridState, index: number, inst: Instrument): GridState {
  if (index < 0 || index >= g.cells.length) return g;
  const grp = g.groups[index] ?? null;
  const cells = g.cells.map((c, i) => (i === index || (grp !== null && g.groups[i] === grp) ? inst : c));
  return { ...g, cells, focused: index };
}

export function focusCell(g: GridState, index: number): GridState {
  if (index === g.focused || index < 0 || index >= g.cells.length) return g;
  return { ...g, focused: index };
}

/** none, 1, 2, 3, 4, none. */
export function cycleLinkGroup(g: GridState, index: number): GridState {
  if (index < 0 || index >= g.cells.length) return g;
  const cur = g.groups[index] ?? null;
  const next: LinkIndex | null = cur === null ? 0 : cur === 3 ? null : ((cur + 1) as LinkIndex);
  const groups = g.groups.slice();
  groups[index] = next;
  return { ...g, groups };
}

/** Keeps the first n cells and groups; pads with copies of the last kept cell (CL when none), group none. */
export function setLayout(g: GridState, id: string): GridState {
  const def = layoutDef(id);
  const n = def.cells;
  const cells = g.cells.slice(0, n);
  const groups = g.groups.slice(0, n);
  while (groups.length < cells.length) groups.push(null);
  const last = cells[cells.length - 1] ?? DEFAULT_INSTRUMENT;
  while (cells.length < n) {
    cells.push(last);
    groups.push(null);
  }
  return { layout: def.id, cells, groups, focused: Math.max(0, Math.min(g.focused, n - 1)) };
}

// ---- watchlist ----

export const DEFAULT_WATCHLIST: readonly string[] = Object.freeze(["MES", "MNQ", "MGC", "CL", "GC", "NQ", "ZN", "DX", "6E"]);

export function loadWatchlist(): string[] {
  const v = readJson(WS_KEYS.watchlist);
  return Array.isArray(v) && v.every((x) => typeof x === "string") ? (v as string[]) : [...DEFAULT_WATCHLIST];
}

export function saveWatchlist(list: readonly string[]): void {
  writeJson(WS_KEYS.watchlist, list);
}

/** The stored symbols that resolve, in order; the others stay stored but are not shown. */
export function watchlistItems(list: readonly string[]): Instrument[] {
  const out: Instrument[] = [];
  for (const s of list) {
    const i = findInstrument(s);
    if (i) out.push(i);
  }
  return out;
}

export function addToWatchlist(list: readonly string[], inst: Instrument): string[] {
  return list.includes(inst.symbol) ? [...list] : [...list, inst.symbol];
}

export function removeFromWatchlist(list: readonly string[], symbol: string): string[] {
  return list.filter((s) => s !== symbol);
}

/** The dragged symbol lands just before the target; nothing when equal or the target is missing. */
export function reorderWatchlist(list: readonly string[], dragged: string, target: string): string[] {
  if (dragged === target || !list.includes(target) || !list.includes(dragged)) return [...list];
  const rest = list.filter((s) => s !== dragged);
  rest.splice(rest.indexOf(target), 0, dragged);
  return rest;
}

// ---- panel flags ----

export const SIDE_MIN = 220;
export const SIDE_MAX = 560;
export const SIDE_DEFAULT = 320;

export function loadSideWidth(): number {
  const t = readText(WS_KEYS.sideWidth);
  const n = t == null || t.trim() === "" ? NaN : Number(t);
  return Number.isFinite(n) && n >= SIDE_MIN && n <= SIDE_MAX ? n : SIDE_DEFAULT;
}

/** Width while dragging the handle: moving left widens. */
export function dragSideWidth(w0: number, x0: number, x: number): number {
  return Math.min(SIDE_MAX, Math.max(SIDE_MIN, w0 + (x0 - x)));
}

export const loadShowDom = (): boolean => readText(WS_KEYS.showDom) !== "0";
export const loadSideCollapsed = (): boolean => readText(WS_KEYS.sideCollapsed) === "1";
export const loadAiEnabled = (): boolean => readText(WS_KEYS.aiEnabled) === "1";
export const isOnboarded = (): boolean => readText(WS_KEYS.dataOnboarded) === "1";

export function saveFlag(key: string, on: boolean): void {
  writeText(key, on ? "1" : "0");
}

export function saveSideWidth(w: number): void {
  writeText(WS_KEYS.sideWidth, String(Math.round(w)));
}

// ---- divider drag ----

/** Weights after moving the divider between t and t+1 from p0 to p over a length L; each stays >= 12 % of the sum. */
export function dragWeights(w: readonly number[], t: number, p0: number, p: number, L: number): number[] {
  if (t < 0 || t + 1 >= w.length || !(L > 0)) return [...w];
  const S = w.reduce((a, b) => a + b, 0);
  const min = 0.12 * S;
  let d = ((p - p0) / L) * S;
  d = Math.max(min - w[t], Math.min(d, w[t + 1] - min));
  const out = [...w];
  out[t] += d;
  out[t + 1] -= d;
  return out;
}

/** Weights in use: the state's when their count fits, else all 1. */
export function weightsFor(w: readonly number[], count: number): number[] {
  return w.length === count && w.every((x) => x > 0) ? [...w] : Array.from({ length: count }, () => 1);
}

export function gridTemplate(w: readonly number[]): string {
  return w.map((x) => `minmax(0, ${x}fr)`).join(" ");
}

/** Divider positions in percent of the grid's size. */
export function dividerPositions(w: readonly number[]): number[] {
  const S = w.reduce((a, b) => a + b, 0);
  const out: number[] = [];
  let acc = 0;
  for (let i = 0; i < w.length - 1; i++) {
    acc += w[i];
    out.push((acc / S) * 100);
  }
  return out;
}

// ---- views ----

export type ViewId = "watchlist" | "news" | "warroom" | "desk" | "positions" | "alerts" | "calendar" | "notes";
export type RailId = ViewId | "settings";

export interface ViewState {
  view: ViewId;
  collapsed: boolean;
  settingsOpen: boolean;
}

export function isMainView(v: string): boolean {
  return v === "warroom" || v === "desk";
}

export function selectView(s: ViewState, id: RailId): ViewState {
  if (id === "settings") return { ...s, settingsOpen: true };
  if (isMainView(id)) return { ...s, view: id };
  if (id === s.view && !s.collapsed) return { ...s, collapsed: true };
  return { ...s, view: id, collapsed: false };
}

export function railHighlight(s: ViewState): RailId | null {
  if (s.settingsOpen) return "settings";
  if (isMainView(s.view)) return s.view;
  if (s.collapsed) return null;
  return s.view;
}

/** Order quantity for a newly focused instrument. */
export function defaultQty(inst: Instrument): number {
  return inst.step ?? 1;
}
