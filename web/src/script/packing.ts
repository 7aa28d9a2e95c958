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

/** The request as it travels to the worker; the reply is a plain {id, result}. */
export interface WireRequest {
  id: number;
  source: string;
  candles: PackedBars;
  options: WireOptions;
}

export function packBars(bars: readonly Candle[]): PackedBars {
  const n = Array.isArray(bars) ? bars.length : 0;
  const packed = new Float64Array(6 * n);
  // Each field read by its own name: a read through a key held in a variable misses WebKit's property caches.
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    if (b == null) {
      for (let f = 0; f < 6; f++) packed[f * n + i] = NaN;
      continue;
    }
    packed[i] = Number(b.time);
    packed[n + i] = Number(b.open);
    packed[2 * n + i] = Number(b.high);
    packed[3 * n + i] = Number(b.low);
    packed[4 * n + i] = Number(b.close);
    packed[5 * n + i] = Number(b.volume);
  }
  return { packed };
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
): { message: WireRequest; transfer: ArrayBuffer[] } {
  const transfer: ArrayBuffer[] = [];
  const bars = packBars(candles);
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
  return { message: { id, source, candles: bars, options: wire }, transfer };
}

export function unpackRequest(req: WireRequest): { source: string; candles: Candle[]; options: RunOptions } {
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
  return { source: req.source, candles: unpackBars(req.candles), options };
}
