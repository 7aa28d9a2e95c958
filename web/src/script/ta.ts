// Technical-analysis functions over whole series. Inputs are already number-only
// (NaN where a value is missing); every result is as long as its first series.

export type Series = Float64Array;

/** Thrown by a function that is still working when the run's deadline has passed. */
export class DeadlineError extends Error {
  constructor() {
    super("interrupted");
    this.name = "InternalError";
  }
}

// The interpreter only checks its deadline between its own instructions; the window scans
// below can run for minutes on a long series with a long window, so they check it too.
let deadline = Infinity;
let work = 0;
/** Sets the time (ms since the epoch) after which the functions here stop; Infinity for none. */
export function setDeadline(t: number): void {
  deadline = t;
  work = 0;
}
/** Throws once the deadline has passed. */
export function checkDeadline(): void {
  if (Date.now() > deadline) throw new DeadlineError();
}
function spend(units: number): void {
  work += units;
  if (work >= 1 << 20) {
    work = 0;
    checkDeadline();
  }
}

const nanArray = (len: number): Series => new Float64Array(len).fill(NaN);
const at = (s: Series, i: number): number => (i >= 0 && i < s.length ? s[i] : NaN);
const isNum = (v: number): boolean => v === v;
/** A condition holds when it is a number other than 0 and not NaN. */
export const truthy = (v: number): boolean => v !== 0 && v === v;

/** A usable window length, or 0 when the period is zero, negative or not a number. */
function period(n: number): number {
  if (!(n > 0)) return 0;
  const p = Math.floor(n);
  return p >= 1 ? p : 0;
}

/** Replaces every non-finite value by NaN, in place. */
export function finiteOnly(s: Series): Series {
  for (let i = 0; i < s.length; i++) if (!Number.isFinite(s[i])) s[i] = NaN;
  return s;
}

function windowSum(src: Series, n: number, mean: boolean): Series {
  const len = src.length;
  const out = nanArray(len);
  const p = period(n);
  if (!p) return out;
  let sum = 0;
  let nans = 0;
  for (let i = 0; i < len; i++) {
    const v = src[i];
    if (isNum(v)) sum += v;
    else nans++;
    if (i >= p) {
      const old = src[i - p];
      if (isNum(old)) sum -= old;
      else nans--;
    }
    if (i >= p - 1 && nans === 0) out[i] = mean ? sum / p : sum;
    // Restart the sum whenever the window is clean of NaN at its start to limit drift.
    if (nans === 0 && i >= p - 1 && (i & 1023) === 1023) {
      let s = 0;
      for (let k = i - p + 1; k <= i; k++) s += src[k];
      sum = s;
    }
  }
  return out;
}

export const sma = (src: Series, n: number): Series => windowSum(src, n, true);
export const sum = (src: Series, n: number): Series => windowSum(src, n, false);

/** Shared pass of `ema` and Wilder's average: seeded by the mean of the first NaN-free full window. */
function recursiveAverage(src: Series, n: number, wilder: boolean): Series {
  const len = src.length;
  const out = nanArray(len);
  const p = period(n);
  if (!p) return out;
  const k = 2 / (p + 1);
  let state = NaN;
  let empty = true;
  let run = 0; // NaN-free values ending at i
  let runSum = 0;
  for (let i = 0; i < len; i++) {
    const v = src[i];
    if (isNum(v)) {
      run++;
    } else {
      run = 0;
    }
    if (empty) {
      if (i >= p - 1 && run >= p) {
        runSum = 0;
        for (let j = i - p + 1; j <= i; j++) runSum += src[j];
        state = runSum / p;
        empty = false;
        out[i] = state;
      }
      continue;
    }
    if (!isNum(v)) {
      empty = true;
      continue;
    }
    state = wilder ? (state * (p - 1) + v) / p : v * k + state * (1 - k);
    out[i] = state;
  }
  return out;
}

export const ema = (src: Series, n: number): Series => recursiveAverage(src, n, false);

export function rsi(src: Series, n: number): Series {
  const len = src.length;
  const out = nanArray(len);
  const p = period(n);
  if (!p || len <= p) return out;
  let gain = 0;
  let loss = 0;
  for (let k = 1; k <= p; k++) {
    const ch = src[k] - src[k - 1];
    if (ch > 0) gain += ch;
    else if (ch < 0) loss -= ch;
    else if (!isNum(ch)) {
      gain = NaN;
      loss = NaN;
    }
  }
  gain /= p;
  loss /= p;
  const value = (): number => (loss === 0 ? 100 : 100 - 100 / (1 + gain / loss));
  out[p] = value();
  for (let i = p + 1; i < len; i++) {
    const ch = src[i] - src[i - 1];
    const g = isNum(ch) ? (ch > 0 ? ch : 0) : NaN;
    const l = isNum(ch) ? (ch < 0 ? -ch : 0) : NaN;
    gain = (gain * (p - 1) + g) / p;
    loss = (loss * (p - 1) + l) / p;
    out[i] = value();
  }
  return out;
}

/** `pick(src, from, to)` reduces the window src[from..to). */
type Pick = (src: Series, from: number, to: number) => number;

function windowScan(src: Series, n: number, pick: Pick): Series {
  const len = src.length;
  const out = nanArray(len);
  const p = period(n);
  if (!p) return out;
  for (let i = p - 1; i < len; i++) {
    out[i] = pick(src, i - p + 1, i + 1);
    spend(p);
  }
  return out;
}

function maxOf(w: Series, from: number, to: number): number {
  let m = -Infinity;
  for (let j = from; j < to; j++) {
    const v = w[j];
    if (!isNum(v)) return NaN;
    if (v > m) m = v;
  }
  return m;
}
function minOf(w: Series, from: number, to: number): number {
  let m = Infinity;
  for (let j = from; j < to; j++) {
    const v = w[j];
    if (!isNum(v)) return NaN;
    if (v < m) m = v;
  }
  return m;
}
function meanOf(w: Series, from: number, to: number): number {
  let s = 0;
  for (let j = from; j < to; j++) s += w[j];
  return s / (to - from);
}

export const highest = (src: Series, n: number): Series => windowScan(src, n, maxOf);
export const lowest = (src: Series, n: number): Series => windowScan(src, n, minOf);
export const stdev = (src: Series, n: number): Series =>
  windowScan(src, n, (w, from, to) => {
    const m = meanOf(w, from, to);
    let s = 0;
    for (let j = from; j < to; j++) s += (w[j] - m) * (w[j] - m);
    return Math.sqrt(s / (to - from));
  });
export const dev = (src: Series, n: number): Series =>
  windowScan(src, n, (w, from, to) => {
    const m = meanOf(w, from, to);
    let s = 0;
    for (let j = from; j < to; j++) s += Math.abs(w[j] - m);
    return s / (to - from);
  });

export function tr(high: Series, low: Series, close: Series): Series {
  const len = high.length;
  const out = new Float64Array(len);
  for (let i = 0; i < len; i++) {
    const hl = high[i] - at(low, i);
    if (i === 0) {
      out[i] = hl;
      continue;
    }
    const pc = at(close, i - 1);
    out[i] = Math.max(hl, Math.abs(high[i] - pc), Math.abs(at(low, i) - pc));
  }
  return out;
}

export const atr = (high: Series, low: Series, close: Series, n: number): Series =>
  recursiveAverage(tr(high, low, close), n, true);

/** Volume-weighted typical price, restarted at each UTC day of the input bars' `time`. */
export function vwap(time: Series, high: Series, low: Series, close: Series, volume: Series): Series {
  const len = high.length;
  const out = new Float64Array(len);
  let pv = 0;
  let vol = 0;
  let prevDay = NaN;
  for (let i = 0; i < len; i++) {
    const day = Math.floor(at(time, i) / 86400);
    if (i === 0 || day !== prevDay) {
      pv = 0;
      vol = 0;
    }
    prevDay = day;
    const typical = (high[i] + at(low, i) + at(close, i)) / 3;
    const v = at(volume, i);
    pv += typical * v;
    vol += v;
    out[i] = vol > 0 ? pv / vol : typical;
  }
  return out;
}

function cross(a: Series, b: Series, over: boolean): Series {
  const len = a.length;
  const out = new Float64Array(len);
  for (let i = 1; i < len; i++) {
    const x = a[i];
    const y = at(b, i);
    if (!isNum(x) || !isNum(y)) continue;
    const px = a[i - 1];
    const py = at(b, i - 1);
    const hit = over ? px <= py && x > y : px >= py && x < y;
    if (hit) out[i] = 1;
  }
  return out;
}
export const crossover = (a: Series, b: Series): Series => cross(a, b, true);
export const crossunder = (a: Series, b: Series): Series => cross(a, b, false);

export function change(src: Series, n: number): Series {
  const len = src.length;
  const out = nanArray(len);
  const p = period(n);
  if (!p) return out;
  for (let i = p; i < len; i++) out[i] = src[i] - src[i - p];
  return out;
}

function monotone(src: Series, n: number, up: boolean): Series {
  const len = src.length;
  const out = new Float64Array(len);
  const p = period(n);
  if (!p) return out;
  let streak = 0; // consecutive bars ending at i that moved the right way
  for (let i = 1; i < len; i++) {
    const ok = up ? src[i] > src[i - 1] : src[i] < src[i - 1];
    streak = ok ? streak + 1 : 0;
    if (i >= p && streak >= p) out[i] = 1;
  }
  return out;
}
export const rising = (src: Series, n: number): Series => monotone(src, n, true);
export const falling = (src: Series, n: number): Series => monotone(src, n, false);

export function barssince(cond: Series): Series {
  const len = cond.length;
  const out = nanArray(len);
  let last = -1;
  for (let i = 0; i < len; i++) {
    if (truthy(cond[i])) last = i;
    if (last >= 0) out[i] = i - last;
  }
  return out;
}

export function valuewhen(cond: Series, src: Series): Series {
  const len = cond.length;
  const out = nanArray(len);
  let v = NaN;
  let seen = false;
  for (let i = 0; i < len; i++) {
    if (truthy(cond[i])) {
      v = at(src, i);
      seen = true;
    }
    if (seen) out[i] = v;
  }
  return out;
}

function pivot(src: Series, left: number, right: number, high: boolean): Series {
  const len = src.length;
  const out = nanArray(len);
  if (!(left >= 0) || !(right >= 0)) return out;
  const l = Math.floor(left);
  const r = Math.floor(right);
  for (let i = l; i < len - r; i++) {
    const v = src[i];
    if (!isNum(v)) continue;
    let ok = true;
    for (let k = i - l; k <= i + r && ok; k++) {
      if (k === i) continue;
      ok = high ? v > src[k] : v < src[k];
    }
    if (ok) out[i] = v;
    spend(l + r + 1);
  }
  return out;
}
export const pivothigh = (src: Series, left: number, right: number): Series => pivot(src, left, right, true);
export const pivotlow = (src: Series, left: number, right: number): Series => pivot(src, left, right, false);

export function tradingDay(time: Series, startMinute: number, offsetHours: number): Series {
  const out = new Float64Array(time.length);
  for (let i = 0; i < time.length; i++) out[i] = Math.floor((time[i] + offsetHours * 3600 - startMinute * 60) / 86400);
  return out;
}

/** Running sum of delta from bar 0; values that are not finite count as 0. */
export function cumulative(delta: Series): Series {
  const out = new Float64Array(delta.length);
  let s = 0;
  for (let i = 0; i < delta.length; i++) {
    const v = delta[i];
    if (Number.isFinite(v)) s += v;
    out[i] = s;
  }
  return out;
}
