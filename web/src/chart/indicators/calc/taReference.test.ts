// The built-in indicators and the script's technical-analysis functions against TA-Lib (its C code built to
// WebAssembly), bar by bar over generated bars with ties, gaps and flat stretches. Where the chart defines a
// row that TA-Lib lacks or defines otherwise, the test computes the chart's own definition beside the case.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { init } from "talib-web";
import { fullCalc } from "./builtinCalc";
import type { CalcBar } from "./calcStep";
import * as ta from "../../../script/ta";

declare const process: { env: Record<string, string | undefined> };

/** The part of the interpreter module the calls below use. */
interface TaModule {
  _malloc(bytes: number): number;
  _free(ptr: number): void;
  ccall(name: string, ret: "number", types: "number"[], args: number[]): number;
  HEAPF64: Float64Array;
  HEAP32: Int32Array;
}

let M: TaModule;

beforeAll(async () => {
  // Without fetch the module reads its WebAssembly from the file system; Node's fetch takes no file paths.
  vi.stubGlobal("fetch", undefined);
  try {
    const wasm = new URL("../../../../node_modules/talib-web/lib/talib.wasm", import.meta.url);
    M = (await init(decodeURIComponent(wasm.pathname))) as TaModule;
  } finally {
    vi.unstubAllGlobals();
  }
});

type S = number[];

/**
 * One TA-Lib function over whole series: its inputs, then its options in the C signature's order. Each output
 * comes back one value per bar, NaN before the function's first value. (The package's own wrapper passes an
 * end index one past the data and drops the first index of the output.)
 */
function talib(name: string, inputs: S[], options: number[], outputs = 1): S[] {
  const n = inputs[0].length;
  const ptrs: number[] = [];
  const alloc = (count: number) => {
    const p = M._malloc(count * 8);
    ptrs.push(p);
    return p;
  };
  try {
    const ins = inputs.map((a) => {
      const p = alloc(n);
      M.HEAPF64.set(Float64Array.from(a), p / 8);
      return p;
    });
    const beg = alloc(1);
    const count = alloc(1);
    const outs = Array.from({ length: outputs }, () => alloc(n));
    const args = [0, n - 1, ...ins, ...options, beg, count, ...outs];
    const rc = M.ccall(`TA_${name}`, "number", args.map(() => "number"), args);
    if (rc !== 0) throw new Error(`TA_${name} returned ${rc}`);
    const b = M.HEAP32[beg / 4];
    const k = M.HEAP32[count / 4];
    return outs.map((p) => {
      const r = new Array<number>(n).fill(NaN);
      for (let j = 0; j < k; j++) r[b + j] = M.HEAPF64[p / 8 + j];
      return r;
    });
  } finally {
    ptrs.forEach((p) => M._free(p));
  }
}

/**
 * A TA-Lib function of one series over each window of p values alone, the window less its first value. TA-Lib's
 * one-pass variance (the mean of squares less the squared mean) loses about as many digits as the price level
 * has over the deviation, up to bands 1e-5 wide over a flat market; a deviation does not depend on the level,
 * and `level` outputs get it back.
 */
function talibWindows(name: string, src: S, p: number, options: number[], outputs: number, level: boolean[]): S[] {
  const out = Array.from({ length: outputs }, () => new Array<number>(src.length).fill(NaN));
  for (let i = p - 1; i < src.length; i++) {
    const base = src[i - p + 1];
    const r = talib(name, [src.slice(i - p + 1, i + 1).map((v) => v - base)], [p, ...options], outputs);
    r.forEach((o, k) => (out[k][i] = o[p - 1] + (level[k] ? base : 0)));
  }
  return out;
}

/** A TA-Lib function of one series that starts with NaN: run over its values from the first, then re-aligned. */
function talibOf(name: string, src: S, options: number[]): S {
  const first = src.findIndex((v) => !Number.isNaN(v));
  const out = new Array<number>(src.length).fill(NaN);
  if (first < 0) return out;
  const r = talib(name, [src.slice(first)], options)[0];
  r.forEach((v, j) => (out[first + j] = v));
  return out;
}

// Seeded bars in whole hundredths: closes that often repeat, highs and lows that often equal the body, a few
// gaps between one close and the next open, zero-volume bars, and two flat stretches (one without volume).
function generated(n: number, seed: number): CalcBar[] {
  let s = seed >>> 0;
  const rnd = () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
  const out: CalcBar[] = [];
  let price = 10_000;
  for (let i = 0; i < n; i++) {
    if (rnd() < 0.01) price += Math.round((rnd() - 0.5) * 400);
    const o = price;
    const flat = (i >= 1200 && i < 1260) || (i >= 2500 && i < 2540);
    const c = flat ? o : Math.max(100, o + Math.floor(rnd() * 9) - 4);
    const h = flat ? o : Math.max(o, c) + Math.max(0, Math.floor(rnd() * 6) - 2);
    const l = flat ? o : Math.min(o, c) - Math.max(0, Math.floor(rnd() * 6) - 2);
    const volume = i >= 1200 && i < 1260 ? 0 : rnd() < 0.03 ? 0 : 1 + Math.floor(rnd() * 900);
    const [open, high, low, close] = [o, h, l, c].map((x) => x / 100);
    out.push({ timestamp: i * 60_000, open, high, low, close, volume, turnover: (volume * (high + low + close)) / 3 });
    price = c;
  }
  return out;
}

const BARS = generated(4000, 20261217);
const col = (f: (b: CalcBar) => number): S => BARS.map(f);
const O = col((b) => b.open);
const H = col((b) => b.high);
const L = col((b) => b.low);
const C = col((b) => b.close);
const V = col((b) => b.volume ?? 0);
const N = BARS.length;
const nan = (): S => new Array<number>(N).fill(NaN);

/** The plain mean of src over the window of p values ending at each bar, NaN where it holds a NaN. */
function mean(src: S, p: number): S {
  return src.map((_, i) => {
    if (i < p - 1) return NaN;
    let sum = 0;
    for (let j = i - p + 1; j <= i; j++) sum += src[j];
    return sum / p;
  });
}
const sumOver = (p: number, i: number, f: (j: number) => number) => {
  let s = 0;
  for (let j = i - p + 1; j <= i; j++) s += f(j);
  return s;
};
const ratio = (a: number, b: number) => (b !== 0 ? (a / b) * 100 : 0);
const prevClose = (j: number) => C[Math.max(0, j - 1)];

/** A row's values by bar, NaN where it has none. */
const ours = (name: string, params: number[], keys: string[], key: string): S =>
  fullCalc(name, params, keys, BARS).map((r) => (typeof r[key] === "number" ? (r[key] as number) : NaN));

interface Case {
  what: string;
  /** Series by title: ours, then the reference. */
  series: () => Record<string, [S, S]>;
  /** Bars skipped at the start, where the two seed their averages from different bars. */
  warm?: number;
}

/** Each of our rows of `name` and its reference, by key. */
function builtin(name: string, params: number[], refs: Record<string, () => S>, keys: string[] = []): () => Record<string, [S, S]> {
  return () => Object.fromEntries(Object.entries(refs).map(([key, ref]) => [key, [ours(name, params, keys, key), ref()]]));
}

const K = (n: number) => Array.from({ length: n }, (_, k) => `v${k}`);
const sar = (start: number, step: number, max: number) =>
  start === step
    ? talib("SAR", [H, L], [start, max])[0]
    // The extended form with one set of accelerations both ways; it marks a falling trend's stop negative.
    : talib("SAREXT", [H, L], [0, 0, start, step, max, start, step, max])[0].map(Math.abs);

/** The chart's plain-sum RSI: 100 where the window holds no loss, 50 where it neither gained nor lost. */
function plainRsi(p: number): S {
  return C.map((_, i) => {
    if (i < p) return NaN;
    const g = sumOver(p, i, (j) => Math.max(0, C[j] - C[j - 1]));
    const l = sumOver(p, i, (j) => Math.max(0, C[j - 1] - C[j]));
    return l === 0 ? (g === 0 ? 50 : 100) : 100 - 100 / (1 + g / l);
  });
}

/** KDJ as the chart defines it: RSV over p1 (a range of 0 counts as 1), K and D smoothed from 50. */
function kdj(p1: number, p2: number, p3: number): { k: S; d: S; j: S } {
  const k = nan();
  const d = nan();
  const j = nan();
  let pk = 50;
  let pd = 50;
  for (let i = p1 - 1; i < N; i++) {
    const hi = Math.max(...H.slice(i - p1 + 1, i + 1));
    const lo = Math.min(...L.slice(i - p1 + 1, i + 1));
    const rsv = ((C[i] - lo) / (hi - lo === 0 ? 1 : hi - lo)) * 100;
    pk = ((p2 - 1) * pk + rsv) / p2;
    pd = ((p3 - 1) * pd + pk) / p3;
    [k[i], d[i], j[i]] = [pk, pd, 3 * pk - 2 * pd];
  }
  return { k, d, j };
}

/** CR as the chart defines it, with its four averages each drawn ceil(p / 2.5 + 1) bars late. */
function cr(P: number[]): Record<string, S> {
  const n = P[0];
  const mid = (j: number) => (H[j] + L[j] + C[j] + O[j]) / 4;
  const line = C.map((_, i) => (i < n ? NaN : ratio(sumOver(n, i, (j) => Math.max(0, H[j] - mid(j - 1))), sumOver(n, i, (j) => Math.max(0, mid(j - 1) - L[j])))));
  const out: Record<string, S> = { cr: line };
  [1, 2, 3, 4].forEach((k) => {
    const avg = talibOf("SMA", line, [P[k]]);
    const lag = Math.ceil(P[k] / 2.5 + 1);
    out[`ma${k}`] = C.map((_, i) => (i - lag >= 0 ? avg[i - lag] : NaN));
  });
  return out;
}

/** EMV: the one-bar ease of movement (volume in hundred millions) averaged over p1, MAEMV over p2. */
function emv(p1: number, p2: number): { emv: S; maEmv: S } {
  const em = C.map((_, i) => {
    if (i === 0) return NaN;
    const range = H[i] - L[i];
    return V[i] === 0 || range === 0 ? 0 : ((H[i] + L[i]) / 2 - (H[i - 1] + L[i - 1]) / 2) / (V[i] / 1e8 / range);
  });
  const e = talibOf("SMA", em, [p1]);
  return { emv: e, maEmv: talibOf("SMA", e, [p2]) };
}

const smaOf = (src: S, p: number) => talibOf("SMA", src, [p]);
const SMA = (p: number) => talib("SMA", [C], [p])[0];

// TA-Lib's CCI reads +-1/0.015 where rounding leaves equal typical prices a hair off their average; the chart
// reads 0 there.
function cci(p: number): S {
  const tp = C.map((c, i) => (H[i] + L[i] + c) / 3);
  return talib("CCI", [H, L, C], [p])[0].map((v, i) => (i >= p - 1 && tp.slice(i - p + 1, i + 1).every((x) => x === tp[i]) ? 0 : v));
}

function dmi(p: number, p2: number): Record<string, () => S> {
  const adx = () => talib("ADX", [H, L, C], [p])[0];
  return {
    pdi: () => talib("PLUS_DI", [H, L, C], [p])[0],
    mdi: () => talib("MINUS_DI", [H, L, C], [p])[0],
    adx,
    // TA-Lib's ADXR looks back the ADX period; the chart looks back the second parameter less one.
    adxr: () => {
      const a = adx();
      return a.map((v, i) => (i >= p2 - 1 ? (v + a[i - (p2 - 1)]) / 2 : NaN));
    },
  };
}

const CASES: Case[] = [
  { what: "MA 5,10,30,60 | TA-Lib SMA", series: builtin("MA", [5, 10, 30, 60], Object.fromEntries([5, 10, 30, 60].map((p, k) => [`v${k}`, () => SMA(p)])), K(4)) },
  { what: "EMA 6,12,20 | TA-Lib EMA", series: builtin("EMA", [6, 12, 20], Object.fromEntries([6, 12, 20].map((p, k) => [`v${k}`, () => talib("EMA", [C], [p])[0]])), K(3)) },
  {
    what: "SMA 12,2 and 12,2.5 | not in TA-Lib: (M x close + (N - M + 1) x previous) / (N + 1) from the mean of the first N",
    series: () => Object.fromEntries([[12, 2], [12, 2.5]].map(([n, m]) => {
      const ref = nan();
      for (let i = n - 1; i < N; i++) ref[i] = i === n - 1 ? mean(C, n)[i] : (m * C[i] + (n - m + 1) * ref[i - 1]) / (n + 1);
      return [`sma ${n},${m}`, [ours("SMA", [n, m], [], "sma"), ref]];
    })),
  },
  { what: "BBI 3,6,12,24 | mean of four TA-Lib SMA", series: builtin("BBI", [3, 6, 12, 24], { bbi: () => SMA(3).map((v, i) => (v + SMA(6)[i] + SMA(12)[i] + SMA(24)[i]) / 4) }) },
  ...[[20, 2], [20, 1.5], [10, 3]].map(([p, k]): Case => ({
    what: `BOLL ${p},${k} | TA-Lib BBANDS (simple average, population deviation)`,
    series: () => {
      const bands = talibWindows("BBANDS", C, p, [k, k, 0], 3, [true, true, true]);
      return Object.fromEntries(["up", "mid", "dn"].map((key, o) => [key, [ours("BOLL", [p, k], [], key), bands[o]]]));
    },
  })),
  ...[[2, 2, 20], [2.5, 2.5, 25], [1, 3, 25]].map(([a, b, c]): Case => ({
    what: `SAR ${a},${b},${c} | TA-Lib ${a === b ? "SAR" : "SAREXT"}`,
    series: builtin("SAR", [a, b, c], { sar: () => sar(a / 100, b / 100, c / 100) }),
  })),
  {
    what: "AVP | not in TA-Lib: cumulative traded value over cumulative volume",
    series: builtin("AVP", [], {
      avp: () => {
        let t = 0;
        let v = 0;
        return BARS.map((b) => ((t += b.turnover ?? 0), (v += b.volume ?? 0), v !== 0 ? t / v : NaN));
      },
    }),
  },
  {
    what: "VOL 5,10,20 | volume and TA-Lib SMA of volume",
    series: builtin("VOL", [5, 10, 20], { volume: () => V, ...Object.fromEntries([5, 10, 20].map((p, k) => [`v${k}`, () => talib("SMA", [V], [p])[0]])) }, K(3)),
  },
  {
    what: "MACD 12,26,9 | TA-Lib MACD, bars 2 x its histogram",
    warm: 300,
    series: builtin("MACD", [12, 26, 9], {
      dif: () => talib("MACD", [C], [12, 26, 9], 3)[0],
      dea: () => talib("MACD", [C], [12, 26, 9], 3)[1],
      macd: () => talib("MACD", [C], [12, 26, 9], 3)[2].map((v) => 2 * v),
    }),
  },
  {
    what: "RSI 6,12,24 and 14 | TA-Lib's RSI is Wilder's: the chart's plain sums of gains and losses instead",
    series: () => ({
      ...Object.fromEntries([6, 12, 24].map((p, k) => [`rsi${p}`, [ours("RSI", [6, 12, 24], K(3), `v${k}`), plainRsi(p)]])),
      rsi14: [ours("RSI", [14], K(1), "v0"), plainRsi(14)],
    }),
  },
  ...[[9, 3, 3], [5, 2, 2]].map(([a, b, c]): Case => ({
    what: `KDJ ${a},${b},${c} | TA-Lib's stochastic smooths otherwise: the chart's K and D from 50`,
    series: () => {
      const r = kdj(a, b, c);
      return { k: [ours("KDJ", [a, b, c], [], "k"), r.k], d: [ours("KDJ", [a, b, c], [], "d"), r.d], j: [ours("KDJ", [a, b, c], [], "j"), r.j] };
    },
  })),
  ...[20, 14].map((p): Case => ({ what: `CCI ${p} | TA-Lib CCI, 0 over equal typical prices`, series: builtin("CCI", [p], { cci: () => cci(p) }) })),
  ...[[14, 6], [10, 4]].map(([p, q]): Case => ({
    what: `DMI ${p},${q} | TA-Lib PLUS_DI, MINUS_DI, ADX; ADXR from TA-Lib's ADX ${q - 1} bars back`,
    warm: 700,
    series: builtin("DMI", [p, q], dmi(p, q)),
  })),
  { what: "WR 6,10,14 | TA-Lib WILLR", series: builtin("WR", [6, 10, 14], Object.fromEntries([6, 10, 14].map((p, k) => [`v${k}`, () => talib("WILLR", [H, L, C], [p])[0]])), K(3)) },
  {
    what: "OBV 30 | TA-Lib OBV less its first bar's volume (it starts there, the chart at 0), TA-Lib SMA",
    series: builtin("OBV", [30], {
      obv: () => talib("OBV", [C, V], [])[0].map((v) => v - V[0]),
      maObv: () => smaOf(talib("OBV", [C, V], [])[0].map((v) => v - V[0]), 30),
    }),
  },
  ...[[12, 9], [5, 3]].map(([p, q]): Case => ({
    what: `TRIX ${p},${q} | TA-Lib TRIX and its SMA`,
    // The chart reads 0 on the bar that seeds the third average, where TA-Lib has no value yet, and MATRIX's
    // first value averages that 0.
    warm: 3 * p + q - 3,
    series: builtin("TRIX", [p, q], { trix: () => talib("TRIX", [C], [p])[0], maTrix: () => smaOf(talib("TRIX", [C], [p])[0], q) }),
  })),
  { what: "ROC 12,6 | TA-Lib ROC and its SMA", series: builtin("ROC", [12, 6], { roc: () => talib("ROC", [C], [12])[0], maRoc: () => smaOf(talib("ROC", [C], [12])[0], 6) }) },
  { what: "MTM 12,6 | TA-Lib MOM and its SMA", series: builtin("MTM", [12, 6], { mtm: () => talib("MOM", [C], [12])[0], maMtm: () => smaOf(talib("MOM", [C], [12])[0], 6) }) },
  {
    what: "AO 5,34 | TA-Lib SMA of MEDPRICE, 5 less 34",
    series: builtin("AO", [5, 34], {
      ao: () => {
        const m = talib("MEDPRICE", [H, L], [])[0];
        const [a, b] = [talib("SMA", [m], [5])[0], talib("SMA", [m], [34])[0]];
        return a.map((v, i) => v - b[i]);
      },
    }),
  },
  {
    what: "BIAS 6,12,24 | (close - TA-Lib SMA) / SMA x 100",
    series: builtin("BIAS", [6, 12, 24], Object.fromEntries([6, 12, 24].map((p, k) => [`v${k}`, () => SMA(p).map((m, i) => ((C[i] - m) / m) * 100)])), K(3)),
  },
  {
    what: "PSY 12,6 | not in TA-Lib: share of rising closes, its mean",
    warm: 13,
    series: builtin("PSY", [12, 6], {
      psy: () => C.map((_, i) => (i < 11 ? NaN : (sumOver(12, i, (j) => (C[j] > prevClose(j) ? 1 : 0)) / 12) * 100)),
      maPsy: () => mean(C.map((_, i) => (i < 11 ? NaN : (sumOver(12, i, (j) => (C[j] > prevClose(j) ? 1 : 0)) / 12) * 100)), 6),
    }),
  },
  {
    what: "VR 26,6 | not in TA-Lib: (rising + half unchanged) / (falling + half unchanged) volume, its mean",
    warm: 27,
    series: () => {
      const vr = C.map((_, i) => {
        if (i < 25) return NaN;
        const part = (f: (d: number) => boolean) => sumOver(26, i, (j) => (f(C[j] - prevClose(j)) ? V[j] : 0));
        const half = part((d) => d === 0) / 2;
        return ratio(part((d) => d > 0) + half, part((d) => d < 0) + half);
      });
      return { vr: [ours("VR", [26, 6], [], "vr"), vr], maVr: [ours("VR", [26, 6], [], "maVr"), mean(vr, 6)] };
    },
  },
  {
    what: "BRAR 26 | not in TA-Lib: AR = sum(high - open) / sum(open - low), BR against the previous close",
    warm: 27,
    series: builtin("BRAR", [26], {
      ar: () => C.map((_, i) => (i < 25 ? NaN : ratio(sumOver(26, i, (j) => H[j] - O[j]), sumOver(26, i, (j) => O[j] - L[j])))),
      br: () => C.map((_, i) => (i < 25 ? NaN : ratio(sumOver(26, i, (j) => H[j] - prevClose(j)), sumOver(26, i, (j) => prevClose(j) - L[j])))),
    }),
  },
  ...[[26, 10, 20, 40, 60], [10, 5, 10, 20, 30]].map((P): Case => ({
    what: `CR ${P.join(",")} | not in TA-Lib: sums against the previous (high + low + close + open) / 4, late averages`,
    series: () => Object.fromEntries(Object.entries(cr(P)).map(([key, ref]) => [key, [ours("CR", P, [], key), ref]])),
  })),
  {
    what: "DMA 10,50,10 | TA-Lib SMA 10 less 50, and its SMA",
    series: builtin("DMA", [10, 50, 10], { dma: () => SMA(10).map((v, i) => v - SMA(50)[i]), ama: () => smaOf(SMA(10).map((v, i) => v - SMA(50)[i]), 10) }),
  },
  ...[[14, 9], [7, 3]].map(([p, q]): Case => ({
    what: `EMV ${p},${q} | not in TA-Lib: one-bar ease of movement, TA-Lib SMA over ${p}, then over ${q}`,
    series: () => {
      const r = emv(p, q);
      return { emv: [ours("EMV", [p, q], [], "emv"), r.emv], maEmv: [ours("EMV", [p, q], [], "maEmv"), r.maEmv] };
    },
  })),
  {
    what: "PVT | not in TA-Lib: cumulative (close - previous) / previous x volume",
    series: builtin("PVT", [], { pvt: () => ((s) => C.map((c, i) => (s += i ? ((c - C[i - 1]) / C[i - 1]) * V[i] : 0)))(0) }),
  },
];

// The script's functions over the same bars.
const F = (s: S) => Float64Array.from(s);
const script = (f: () => Float64Array) => Array.from(f());
const SCRIPT: Case[] = [
  { what: "sma(close, 20) | TA-Lib SMA", series: () => ({ sma: [script(() => ta.sma(F(C), 20)), SMA(20)] }) },
  { what: "sum(volume, 10) | TA-Lib SUM", series: () => ({ sum: [script(() => ta.sum(F(V), 10)), talib("SUM", [V], [10])[0]] }) },
  { what: "ema(close, 12) | TA-Lib EMA", series: () => ({ ema: [script(() => ta.ema(F(C), 12)), talib("EMA", [C], [12])[0]] }) },
  { what: "rsi(close, 14) | TA-Lib RSI (Wilder's)", series: () => ({ rsi: [script(() => ta.rsi(F(C), 14)), talib("RSI", [C], [14])[0]] }) },
  { what: "highest(high, 20) | TA-Lib MAX", series: () => ({ highest: [script(() => ta.highest(F(H), 20)), talib("MAX", [H], [20])[0]] }) },
  { what: "lowest(low, 20) | TA-Lib MIN", series: () => ({ lowest: [script(() => ta.lowest(F(L), 20)), talib("MIN", [L], [20])[0]] }) },
  // Bar 0 is high - low here; TA-Lib's true range starts at bar 1.
  { what: "tr(high, low, close) | TA-Lib TRANGE", warm: 1, series: () => ({ tr: [script(() => ta.tr(F(H), F(L), F(C))), talib("TRANGE", [H, L, C], [])[0]] }) },
  // TA-Lib seeds from bar 1's true range on, the script from bar 0's.
  { what: "atr(high, low, close, 14) | TA-Lib ATR", warm: 500, series: () => ({ atr: [script(() => ta.atr(F(H), F(L), F(C), 14)), talib("ATR", [H, L, C], [14])[0]] }) },
  { what: "stdev(close, 20) | TA-Lib STDDEV", series: () => ({ stdev: [script(() => ta.stdev(F(C), 20)), talibWindows("STDDEV", C, 20, [1], 1, [false])[0]] }) },
  { what: "dev(close, 20) | TA-Lib AVGDEV", series: () => ({ dev: [script(() => ta.dev(F(C), 20)), talib("AVGDEV", [C], [20])[0]] }) },
  { what: "change(close, 5) | TA-Lib MOM", series: () => ({ change: [script(() => ta.change(F(C), 5)), talib("MOM", [C], [5])[0]] }) },
];

const TOLERANCE = 1e-9;
const largest: [string, number][] = [];

/**
 * The largest difference after the warm-up, relative to the reference value, or to the series' mean size where
 * that is larger: a line crossing 0 carries the rounding of the larger numbers it was made from. Both must
 * have a value at the same bars.
 */
function compare(mine: S, ref: S, warm: number): { worst: number; compared: number; unlike: string | null } {
  let scale = 0;
  let count = 0;
  for (let i = warm; i < N; i++) {
    if (!Number.isNaN(ref[i])) {
      scale += Math.abs(ref[i]);
      count++;
    }
  }
  scale = count ? scale / count : 0;
  let worst = 0;
  for (let i = warm; i < N; i++) {
    if (Number.isNaN(mine[i]) !== Number.isNaN(ref[i])) return { worst, compared: count, unlike: `bar ${i}: ${mine[i]} against ${ref[i]}` };
    if (Number.isNaN(ref[i])) continue;
    const d = Math.abs(mine[i] - ref[i]) / Math.max(Math.abs(ref[i]), scale, Number.MIN_VALUE);
    if (d > worst) worst = d;
  }
  return { worst, compared: count, unlike: null };
}

describe.each([["built-in", CASES], ["script", SCRIPT]] as const)("%s values against the reference", (_kind, cases) => {
  it.each(cases.map((c) => [c.what, c] as const))("%s", (_what, c) => {
    let worst = 0;
    for (const [key, [mine, ref]] of Object.entries(c.series())) {
      expect(mine.length, key).toBe(N);
      const r = compare(mine, ref, c.warm ?? 0);
      expect(r.unlike, `${key} has values at the same bars`).toBeNull();
      expect(r.compared, `${key} compared over most bars`).toBeGreaterThan(N / 2);
      expect(r.worst, `${key} within ${TOLERANCE}`).toBeLessThanOrEqual(TOLERANCE);
      worst = Math.max(worst, r.worst);
    }
    largest.push([c.what, worst]);
  });
});

afterAll(() => {
  // TICKVANE_TA_REPORT=1 prints the largest difference of each case.
  if (process.env.TICKVANE_TA_REPORT) for (const [what, worst] of largest) console.log(`${worst.toExponential(2)}  ${what}`);
});
