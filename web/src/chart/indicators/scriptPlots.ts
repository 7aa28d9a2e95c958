// What a script batch gathers (named symbols, order-flow delta) and how one script result becomes chart
// objects: the draw planner. Pure; the pane hands the plan to the chart.
import type { Candle, DeltaBar } from "../../bridge/records";
import type { BoxPlot, HistPlot, HlinePlot, LabelPlot, LinePlot, ScriptResult, TablePlot } from "../../script/types";

const SYMBOL_CALL = /\bsymbol\s*\(\s*(['"])([A-Za-z0-9:._-]+)\1\s*\)/g;

/** Names written literally in `symbol("…")` calls, each once, in order of appearance. */
export function symbolNames(source: string): string[] {
  const out: string[] = [];
  for (const m of source.matchAll(SYMBOL_CALL)) if (!out.includes(m[2])) out.push(m[2]);
  return out;
}

/** True when the text holds `delta` or `cvd` as a whole word, comments included. */
export function mentionsDelta(source: string): boolean {
  return /(?<![A-Za-z0-9_$])(delta|cvd)(?![A-Za-z0-9_$])/.test(source);
}

/**
 * Delta per script bar: each delta bar adds to the last script bar at or before it. Delta bars before the
 * first script bar, and from the end of the last script bar on, are dropped; during replay the last bar's
 * end is the replay position, so later order flow never leaks into it.
 */
export function bucketDelta(bars: readonly Pick<Candle, "time">[], delta: readonly DeltaBar[], intervalSec: number): number[] {
  const out = new Array<number>(bars.length).fill(0);
  if (bars.length === 0) return out;
  const end = bars[bars.length - 1].time + intervalSec;
  let j = 0;
  for (const d of delta) {
    if (d.time < bars[0].time || d.time >= end || !Number.isFinite(d.delta)) continue;
    while (j + 1 < bars.length && bars[j + 1].time <= d.time) j++;
    while (j > 0 && bars[j].time > d.time) j--;
    out[j] += d.delta;
  }
  return out;
}

/** Another symbol's bars at the script bars' times: the last at or before each, NaN bars before the first. */
export function alignBars(other: readonly Candle[], times: readonly number[]): Candle[] {
  const out: Candle[] = [];
  let j = -1;
  for (const t of times) {
    while (j + 1 < other.length && other[j + 1].time <= t) j++;
    out.push(j < 0
      ? { time: t, open: NaN, high: NaN, low: NaN, close: NaN, volume: NaN }
      : { ...other[j], time: t });
  }
  return out;
}

/** A row of a slot indicator; an absent field is a bar without a value in that series. */
export type SlotRow = Partial<Record<"b0" | "l0" | "l1" | "l2" | "l3" | "l4" | "l5" | "h0" | "h1" | "h2", number>>;


export interface IndicatorPlan {
  separate: boolean;
  /** One row per script bar, keyed by bar time in seconds. */
  rows: Map<number, SlotRow>;
  lines: { color: string; width: number }[];
  levels: { color: string }[];
  hist?: { color: string; base: number };
}

export interface DrawPlan {
  indicator?: IndicatorPlan;
  marks: { time: number; value: number; color: string; text: string; position: "above" | "below" }[];
  hlines: { value: number; color: string }[];
  boxes: { from: number; to: number; top: number; bottom: number; color: string; opacity: number }[];
  labels: { time: number; y: number; text: string; color: string; position: "above" | "below" }[];
  table?: { time: number; value: number; rows: TablePlot["rows"]; corner: TablePlot["corner"]; color: string };
  /** The legend colour: the first line's. */
  color?: string;
}

const num = (v: unknown): number => (typeof v === "number" ? v : NaN);

/** A bar index as given: cut toward zero (not a number is 0) and kept within the bars. */
export function clampIndex(v: unknown, count: number): number {
  const n = Math.trunc(num(v));
  return Math.min(count - 1, Math.max(0, Number.isFinite(n) ? n : 0));
}

interface RowSources {
  lines: LinePlot[];
  hist?: HistPlot;
  levels: HlinePlot[];
}

function rowSources(result: ScriptResult): RowSources {
  const plots = result.plots;
  const lines = plots.filter((p): p is LinePlot => p.kind === "line").slice(0, 6);
  const hist = plots.find((p): p is HistPlot => p.kind === "hist");
  const levels = result.separate ? plots.filter((p): p is HlinePlot => p.kind === "hline").slice(0, 3) : [];
  return { lines, hist, levels };
}

/** A series value as a row holds it: a number, or nothing for a bar without a value. */
const cell = (v: unknown): number | undefined => (typeof v === "number" && !Number.isNaN(v) ? v : undefined);

// Built for each bar of the chart: no closures or key texts made per bar, and each field set by its own name
// (a field set through a key held in a variable takes WebKit's slow path).
function rowAt(i: number, lineData: readonly (readonly number[])[], levelValues: readonly number[], histData: readonly number[] | undefined): SlotRow {
  const row: SlotRow = {};
  const n = lineData.length;
  let v: number | undefined;
  if (n > 0 && (v = cell(lineData[0][i])) !== undefined) row.l0 = v;
  if (n > 1 && (v = cell(lineData[1][i])) !== undefined) row.l1 = v;
  if (n > 2 && (v = cell(lineData[2][i])) !== undefined) row.l2 = v;
  if (n > 3 && (v = cell(lineData[3][i])) !== undefined) row.l3 = v;
  if (n > 4 && (v = cell(lineData[4][i])) !== undefined) row.l4 = v;
  if (n > 5 && (v = cell(lineData[5][i])) !== undefined) row.l5 = v;
  const m = levelValues.length;
  if (m > 0) row.h0 = levelValues[0];
  if (m > 1) row.h1 = levelValues[1];
  if (m > 2) row.h2 = levelValues[2];
  if (histData && (v = cell(histData[i])) !== undefined) row.b0 = v;
  return row;
}

function indicatorPlan(result: ScriptResult, src: RowSources, rows: Map<number, SlotRow>): IndicatorPlan {
  const { lines, hist, levels } = src;
  return {
    separate: result.separate, rows,
    lines: lines.map((l) => ({ color: l.color, width: l.width })),
    levels: levels.map((h) => ({ color: h.color })),
    hist: hist ? { color: hist.color, base: Number.isFinite(hist.base) ? hist.base : 0 } : undefined,
  };
}

function overlayParts(plan: DrawPlan, result: ScriptResult, bars: readonly Candle[]): void {
  const n = bars.length;
  for (const p of result.plots) {
    if (p.kind === "shape") {
      for (const m of p.marks) {
        if (!Number.isInteger(m.index) || m.index < 0 || m.index >= n) continue;
        const bar = bars[m.index];
        plan.marks.push({ time: bar.time, value: p.position === "above" ? bar.high : bar.low, color: p.color, text: m.text || "•", position: p.position });
      }
    } else if (p.kind === "hline") {
      if (!result.separate && Number.isFinite(p.value)) plan.hlines.push({ value: p.value, color: p.color });
    } else if (p.kind === "box" && n > 0) {
      const b = p as BoxPlot;
      if (Number.isFinite(b.top) && Number.isFinite(b.bottom)) {
        plan.boxes.push({ from: bars[clampIndex(b.from, n)].time, to: bars[clampIndex(b.to, n)].time, top: b.top, bottom: b.bottom, color: b.color, opacity: b.opacity });
      }
    } else if (p.kind === "label" && n > 0) {
      const l = p as LabelPlot;
      if (Number.isFinite(l.y)) plan.labels.push({ time: bars[clampIndex(l.index, n)].time, y: l.y, text: l.text, color: l.color, position: l.position });
    } else if (p.kind === "table" && n > 0 && p.rows.length > 0) {
      const last = bars[n - 1];
      plan.table = { time: last.time, value: last.close, rows: p.rows, corner: p.corner, color: p.color };
    }
  }
}

export function planDraw(result: ScriptResult, bars: readonly Candle[]): DrawPlan {
  return planDrawNext(result, bars).plan;
}

/** What a plan was made from, kept so that the next result's plan can take over its rows. */
export interface PlanBasis {
  result: ScriptResult;
  times: Float64Array;
  plan: DrawPlan;
}

export interface NextPlan {
  plan: DrawPlan;
  basis: PlanBasis;
  /**
   * The time of the first bar whose row may differ from the previous plan's: -Infinity when the rows were
   * built afresh, Infinity when every row is the previous plan's.
   */
  changedFrom: number;
}

/** The rows can be taken over when they are made the same way for the same bars, more bars only appended. */
function rowsCarry(prev: PlanBasis, result: ScriptResult, src: RowSources, bars: readonly Candle[]): boolean {
  const was = prev.plan.indicator;
  if (!was || was.separate !== result.separate) return false;
  const old = rowSources(prev.result);
  if (old.lines.length !== src.lines.length || !old.hist !== !src.hist || old.levels.length !== src.levels.length) return false;
  for (let k = 0; k < src.levels.length; k++) if (!Object.is(old.levels[k].value, src.levels[k].value)) return false;
  const times = prev.times;
  if (times.length > bars.length) return false;
  // Rows are keyed by time: times out of order could share a key, so such bars are always built afresh.
  for (let i = 0; i < times.length; i++) if (bars[i].time !== times[i] || (i > 0 && !(times[i] > times[i - 1]))) return false;
  for (let i = Math.max(1, times.length); i < bars.length; i++) if (!(bars[i].time > bars[i - 1].time)) return false;
  return true;
}

/**
 * The plan for a result, the same as `planDraw` gives. With the basis of the previous plan for the same
 * script (`prev`), its rows are taken over (and changed in place) where the bar and the bar's values are the
 * same, so a new bar rebuilds only the rows that changed; the previous plan is not used again.
 */
export function planDrawNext(result: ScriptResult, bars: readonly Candle[], prev?: PlanBasis): NextPlan {
  const src = rowSources(result);
  const { lines, hist, levels } = src;
  const plan: DrawPlan = { marks: [], hlines: [], boxes: [], labels: [], color: lines[0]?.color };
  const times = new Float64Array(bars.length);
  for (let i = 0; i < bars.length; i++) times[i] = bars[i].time;
  let changedFrom = -Infinity;
  if (lines.length || hist || levels.length) {
    const lineData = lines.map((l) => l.data);
    const levelValues = levels.map((h) => h.value);
    const histData = hist?.data;
    let rows: Map<number, SlotRow>;
    if (prev && rowsCarry(prev, result, src, bars)) {
      rows = prev.plan.indicator!.rows;
      const old = rowSources(prev.result);
      const oldLines = old.lines.map((l) => l.data);
      const oldHist = old.hist?.data;
      const m = prev.times.length;
      let first = m;
      for (let i = 0; i < m; i++) {
        let same = Object.is(cell(histData?.[i]), cell(oldHist?.[i]));
        for (let k = 0; same && k < lineData.length; k++) same = Object.is(cell(lineData[k][i]), cell(oldLines[k][i]));
        if (same) continue;
        if (first === m) first = i;
        rows.set(bars[i].time, rowAt(i, lineData, levelValues, histData));
      }
      for (let i = m; i < bars.length; i++) rows.set(bars[i].time, rowAt(i, lineData, levelValues, histData));
      changedFrom = first < bars.length ? bars[first].time : Infinity;
    } else {
      rows = new Map<number, SlotRow>();
      for (let i = 0; i < bars.length; i++) rows.set(bars[i].time, rowAt(i, lineData, levelValues, histData));
    }
    plan.indicator = indicatorPlan(result, src, rows);
  }
  overlayParts(plan, result, bars);
  return { plan, changedFrom, basis: { result, times, plan } };
}

/** "#rgb" or "#rrggbb" and an opacity as an rgba() colour; an unreadable component counts as 0. */
export function toRgba(color: string, opacity: number): string {
  const hex = (color ?? "").replace(/^#/, "");
  const parts = hex.length === 3 ? [...hex].map((c) => c + c) : [hex.slice(0, 2), hex.slice(2, 4), hex.slice(4, 6)];
  const [r, g, b] = parts.map((p) => {
    const v = parseInt(p, 16);
    return Number.isFinite(v) && /^[0-9a-fA-F]{2}$/.test(p) ? v : 0;
  });
  return `rgba(${r}, ${g}, ${b}, ${opacity})`;
}

/** The rows a slot indicator shows for the chart's bars: a bar with no row of its time has no value. */
export function rowsForData(rows: ReadonlyMap<number, SlotRow> | undefined, data: readonly { timestamp: number }[]): SlotRow[] {
  return rowsForDataFrom(rows, data, new Array<SlotRow>(data.length), 0);
}

/** The rows from bar `from` on written into `out`; the rows before it are kept. */
export function rowsForDataFrom(rows: ReadonlyMap<number, SlotRow> | undefined, data: readonly { timestamp: number }[], out: SlotRow[], from: number): SlotRow[] {
  for (let i = from; i < data.length; i++) out[i] = rows?.get(Math.floor(data[i].timestamp / 1000)) ?? {};
  out.length = data.length;
  return out;
}
