// Volume profiles: volume per price bin over a stretch of bars, its point of control and 70 % value area.
// Pure; the drawing lives in the profile overlay.
import type { Candle } from "../../../bridge/records";

export interface Profile {
  lo: number;
  hi: number;
  nBins: number;
  bins: number[];
  maxVol: number;
  vpocIdx: number;
  vpoc: number;
  vaLoIdx: number;
  vaHiIdx: number;
  val: number;
  vah: number;
  anchor?: "session";
}

type Bar = Pick<Candle, "high" | "low" | "volume">;

export function profile(bars: readonly Bar[], n = 64): Profile | undefined {
  if (bars.length === 0) return undefined;
  let lo = Infinity;
  let hi = -Infinity;
  for (const b of bars) {
    if (b.low < lo) lo = b.low;
    if (b.high > hi) hi = b.high;
  }
  if (!(hi > lo) || !Number.isFinite(hi) || !Number.isFinite(lo)) return undefined;
  const h = (hi - lo) / n;
  const bins = new Array<number>(n).fill(0);
  for (const b of bars) {
    const v = b.volume ?? 0;
    if (!(v > 0) || !Number.isFinite(b.low) || !Number.isFinite(b.high)) continue;
    const first = Math.min(n - 1, Math.max(0, Math.floor((b.low - lo) / h)));
    const last = Math.min(n - 1, Math.floor((b.high - lo) / h));
    if (last < first) continue;
    const share = v / (last - first + 1);
    for (let k = first; k <= last; k++) bins[k] += share;
  }
  let poc = 0;
  let total = 0;
  for (let k = 0; k < n; k++) {
    total += bins[k];
    if (bins[k] > bins[poc]) poc = k;
  }
  const target = 0.7 * total;
  let low = poc;
  let high = poc;
  let sum = bins[poc];
  while (sum < target && (low > 0 || high < n - 1)) {
    const below = low > 0 ? bins[low - 1] : -1;
    const above = high < n - 1 ? bins[high + 1] : -1;
    if (above >= below) sum += bins[++high];
    else sum += bins[--low];
  }
  return {
    lo, hi, nBins: n, bins, maxVol: bins[poc], vpocIdx: poc, vpoc: lo + (poc + 0.5) * h,
    vaLoIdx: low, vaHiIdx: high, val: lo + low * h, vah: lo + (high + 1) * h,
  };
}

/** The chart's bars from floor(first) to ceil(last), both included, within the data. */
export function visibleSlice<T>(data: readonly T[], first: number, last: number): T[] {
  if (data.length === 0 || !Number.isFinite(first) || !Number.isFinite(last)) return [];
  const a = Math.max(0, Math.floor(first));
  const b = Math.min(data.length - 1, Math.ceil(last));
  return b < a ? [] : data.slice(a, b + 1);
}

export interface Session<T> {
  bars: T[];
  start: number;
  end: number;
}

/** Bars (time in seconds) split at each change of UTC calendar date. */
export function utcSessions<T extends { time: number }>(bars: readonly T[]): Session<T>[] {
  const out: Session<T>[] = [];
  let day = NaN;
  for (const b of bars) {
    const d = Math.floor(b.time / 86_400);
    if (d !== day || out.length === 0) {
      out.push({ bars: [b], start: b.time, end: b.time });
      day = d;
    } else {
      const s = out[out.length - 1];
      s.bars.push(b);
      s.end = b.time;
    }
  }
  return out;
}

/** Chart-library bars (time in ms, volume maybe missing) as candles in whole seconds. */
export function fromChartBars(data: readonly { timestamp: number; open: number; high: number; low: number; close: number; volume?: number }[]): Candle[] {
  return data.map((d) => ({ time: Math.floor(d.timestamp / 1000), open: d.open, high: d.high, low: d.low, close: d.close, volume: d.volume ?? 0 }));
}

export const PROFILE_COLORS = Object.freeze({ poc: "rgba(255,167,38,0.85)", valueArea: "rgba(58,111,208,0.42)", other: "rgba(122,132,150,0.26)" });

export interface ProfileRect {
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
}

/**
 * The bars of one profile drawing. `yOf` converts a price to a height (may give undefined); `x1`,`x2` are
 * the two points' x; `paneWidth` the pane's width.
 */
export function profileRects(p: Profile, yOf: (price: number) => number | undefined, pts: { x1: number; y1: number; x2: number; y2: number }, paneWidth: number): ProfileRect[] {
  if (!p || !(p.maxVol > 0)) return [];
  const binH = (p.hi - p.lo) / p.nBins;
  const y = (price: number) => {
    const v = yOf(price);
    if (v !== undefined && Number.isFinite(v)) return v;
    return pts.y1 + ((price - p.hi) / (p.lo - p.hi)) * (pts.y2 - pts.y1);
  };
  const yHi = y(p.hi);
  const yLo = y(p.lo);
  const px = Math.max(1, Math.abs(yLo - yHi) / p.nBins);
  const session = p.anchor === "session";
  const longest = session ? Math.max(6, 0.9 * Math.abs(pts.x2 - pts.x1)) : 0.32 * paneWidth;
  const out: ProfileRect[] = [];
  for (let k = 0; k < p.nBins; k++) {
    const v = p.bins[k];
    if (!(v > 0)) continue;
    const len = Math.max(1, (v / p.maxVol) * longest);
    const cy = y(p.lo + (k + 0.5) * binH);
    const color = k === p.vpocIdx ? PROFILE_COLORS.poc : k >= p.vaLoIdx && k <= p.vaHiIdx ? PROFILE_COLORS.valueArea : PROFILE_COLORS.other;
    out.push({ x: session ? pts.x1 : paneWidth - len, y: cy - px / 2, width: len, height: Math.max(1, px - 0.5), color });
  }
  return out;
}
