// Bars cross to the worker as one Float64Array per series list: the structured copy of tens
// of thousands of small objects costs the page several times more than packing them.
import type { Candle, RunOptions } from "./types";

/** Six blocks of `n` numbers: time, open, high, low, close, volume. */
export interface PackedBars {
  packed: Float64Array;
}

export interface WireOptions {
  symbols?: Record<string, PackedBars>;
  delta?: Float64Array;
  inputs?: RunOptions["inputs"];
  tz?: RunOptions["tz"];
}

/**
 * A run's bars as they travel: all of them, or, for a series the worker keeps (`series`), the bars that
 * follow the first `keep` of those last sent for it.
 */
export interface WireBars extends PackedBars {
  series?: number;
  keep?: number;
}

/** The request as it travels to the worker; the reply is a plain {id, result}. */
export interface WireRequest {
  id: number;
  source: string;
  candles: WireBars;
  options: WireOptions;
  /** Series the worker need no longer keep. */
  drop?: number[];
}

/** `count` bars from bar `from` on, as six blocks of `count` numbers. */
function packRange(bars: readonly Candle[], from: number, count: number): Float64Array {
  const packed = new Float64Array(6 * count);
  // Each field read by its own name: a read through a key held in a variable misses WebKit's property caches.
  for (let j = 0; j < count; j++) {
    const b = bars[from + j];
    if (b == null) {
      for (let f = 0; f < 6; f++) packed[f * count + j] = NaN;
      continue;
    }
    packed[j] = Number(b.time);
    packed[count + j] = Number(b.open);
    packed[2 * count + j] = Number(b.high);
    packed[3 * count + j] = Number(b.low);
    packed[4 * count + j] = Number(b.close);
    packed[5 * count + j] = Number(b.volume);
  }
  return packed;
}

export function packBars(bars: readonly Candle[]): PackedBars {
  const n = Array.isArray(bars) ? bars.length : 0;
  return { packed: packRange(bars, 0, n) };
}

/** How many charts' bar series the worker keeps. */
export const KEPT_SERIES = 16;

/**
 * The page's side of the bar series the worker keeps, so a run after a new bar sends only the bars the worker
 * lacks rather than the whole history in fresh memory. Bars that begin with the same bar objects as those
 * last sent from the same first bar (the pane's array grows by copying and appending, and replaces its last
 * bar with a new object) go as the bars after those; the last bar sent is always sent again.
 */
export class SeriesSender {
  private sent = new WeakMap<object, { id: number; bars: readonly Candle[] }>();
  /** Series the worker keeps, the least recently sent first. */
  private live: number[] = [];
  private nextId = 1;

  /** What to send for the bars, and what to note once it was posted. */
  pack(bars: readonly Candle[]): { wire: WireBars; drop: number[]; posted: () => void } {
    const n = Array.isArray(bars) ? bars.length : 0;
    const first = n > 0 ? bars[0] : null;
    if (first === null || typeof first !== "object") return { wire: packBars(bars), drop: [], posted: () => undefined };
    const was = this.sent.get(first);
    let keep = 0;
    let id: number;
    let drop: number[] = [];
    if (was && this.live.includes(was.id)) {
      id = was.id;
      const limit = Math.min(was.bars.length - 1, n);
      while (keep < limit && was.bars[keep] === bars[keep]) keep++;
    } else {
      id = this.nextId++;
      drop = this.live.slice(0, Math.max(0, this.live.length - KEPT_SERIES + 1));
    }
    const wire: WireBars = { packed: packRange(bars, keep, n - keep), series: id, keep };
    return {
      wire, drop,
      posted: () => {
        this.live = [...this.live.filter((x) => x !== id && !drop.includes(x)), id];
        this.sent.set(first, { id, bars });
      },
    };
  }

  /** The worker was replaced: it keeps nothing. */
  reset(): void {
    this.sent = new WeakMap();
    this.live = [];
  }
}

/** The worker's side: each series' bars as last sent, to add the next request's bars to. */
export class SeriesStore {
  private readonly kept = new Map<number, Float64Array>();

  /** The request's bars in full; kept when they belong to a series. */
  take(wire: WireBars, drop: readonly number[] = []): PackedBars {
    for (const d of drop) this.kept.delete(d);
    if (wire.series === undefined) return wire;
    const keep = wire.keep ?? 0;
    let packed = wire.packed;
    if (keep > 0) {
      const prev = this.kept.get(wire.series);
      const m = prev ? prev.length / 6 : 0;
      // The page only ever sends a series after the one it sent before: anything else is a fault of ours.
      if (!prev || keep > m) throw new Error("the bars this run builds on are not kept");
      const t = wire.packed.length / 6;
      const n = keep + t;
      packed = new Float64Array(6 * n);
      for (let f = 0; f < 6; f++) {
        packed.set(prev.subarray(f * m, f * m + keep), f * n);
        packed.set(wire.packed.subarray(f * t, f * t + t), f * n + keep);
      }
    }
    this.kept.set(wire.series, packed);
    return { packed };
  }

  get size(): number {
    return this.kept.size;
  }
}

export function unpackBars({ packed }: PackedBars): Candle[] {
  const n = packed.length / 6;
  const out: Candle[] = new Array(n);
  for (let i = 0; i < n; i++) {
    out[i] = {
      time: packed[i],
      open: packed[n + i],
      high: packed[2 * n + i],
      low: packed[3 * n + i],
      close: packed[4 * n + i],
      volume: packed[5 * n + i],
    };
  }
  return out;
}

/** Packs a request; the returned buffers can be transferred instead of copied. */
export function packRequest(
  id: number,
  source: string,
  candles: Candle[],
  options: RunOptions,
  sender?: SeriesSender,
): { message: WireRequest; transfer: ArrayBuffer[]; posted: () => void } {
  const transfer: ArrayBuffer[] = [];
  const sent = sender?.pack(candles);
  const bars = sent?.wire ?? packBars(candles);
  transfer.push(bars.packed.buffer as ArrayBuffer);
  const wire: WireOptions = {};
  if (options.symbols && typeof options.symbols === "object") {
    wire.symbols = {};
    for (const [name, list] of Object.entries(options.symbols)) {
      if (!Array.isArray(list)) continue;
      const p = packBars(list);
      transfer.push(p.packed.buffer as ArrayBuffer);
      wire.symbols[name] = p;
    }
  }
  if (Array.isArray(options.delta)) {
    const src = options.delta;
    const d = new Float64Array(src.length);
    for (let i = 0; i < d.length; i++) d[i] = typeof src[i] === "number" ? src[i] : NaN;
    transfer.push(d.buffer);
    wire.delta = d;
  }
  if (options.inputs !== undefined) wire.inputs = options.inputs;
  if (options.tz !== undefined) wire.tz = options.tz;
  const message: WireRequest = { id, source, candles: bars, options: wire };
  if (sent?.drop.length) message.drop = sent.drop;
  return { message, transfer, posted: sent?.posted ?? (() => undefined) };
}

export function unpackRequest(req: WireRequest, store?: SeriesStore): { source: string; candles: Candle[]; options: RunOptions } {
  const o = req.options ?? {};
  const options: RunOptions = {};
  if (o.symbols) {
    options.symbols = {};
    for (const [name, p] of Object.entries(o.symbols)) options.symbols[name] = unpackBars(p);
  }
  if (o.delta) {
    const d = new Array<number>(o.delta.length);
    for (let i = 0; i < d.length; i++) d[i] = o.delta[i];
    options.delta = d;
  }
  if (o.inputs !== undefined) options.inputs = o.inputs;
  if (o.tz !== undefined) options.tz = o.tz;
  const candles = store ? store.take(req.candles, req.drop) : req.candles;
  return { source: req.source, candles: unpackBars(candles), options };
}
