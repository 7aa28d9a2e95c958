// Helpers shared by the engine's tests and benchmark.
import type { Candle } from "./types";

/** A deterministic random-walk series of one-minute bars starting at a UTC midnight. */
export function syntheticBars(n: number, seed = 7, start = 1_700_006_400, step = 60): Candle[] {
  let s = seed >>> 0;
  const rnd = (): number => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
  const out: Candle[] = [];
  let price = 5000;
  for (let i = 0; i < n; i++) {
    const open = price;
    const close = open + (rnd() - 0.5) * 8 + Math.sin(i / 40) * 1.5;
    const high = Math.max(open, close) + rnd() * 3;
    const low = Math.min(open, close) - rnd() * 3;
    out.push({ time: start + i * step, open, high, low, close, volume: Math.round(50 + rnd() * 500) });
    price = close;
  }
  return out;
}

/** Bars whose prices are all `closes[i]` (open, high, low and close alike). */
export function flatBars(closes: number[], start = 1_700_006_400, step = 60, volume = 1): Candle[] {
  return closes.map((c, i) => ({ time: start + i * step, open: c, high: c, low: c, close: c, volume }));
}
