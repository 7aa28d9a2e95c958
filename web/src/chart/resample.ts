// Resampling of one-minute bars to the chart interval, and filling of single missing bars.
import type { Candle } from "../market/types";

// Bucket bars come from one factory whose fields are first given a non-number, so the engine stores price
// fields as plain references (sharing the input's numbers) instead of boxing a fresh number per field.
function makeBar(time: number, open: number, high: number, low: number, close: number, volume: number): Candle {
  return { time, open, high, low, close, volume };
}
{
  const generic = null as unknown as number;
  makeBar(generic, generic, generic, generic, generic, generic);
}

/**
 * Bars of an interval of m minutes. Buckets start at whole multiples of the interval from the Unix epoch
 * in UTC (no time zone or session shifts them). One pass; only bars that open buckets are copied.
 */
export function resampleBars(bars: readonly Candle[], m: number): Candle[] {
  if (!(m > 1) || !Number.isFinite(m) || bars.length === 0) return bars as Candle[];
  const step = m * 60;
  const out: Candle[] = [];
  let cur: Candle | null = null;
  let curBucket = NaN;
  for (let i = 0; i < bars.length; i++) {
    const b = bars[i];
    const bucket = Math.floor(b.time / step) * step;
    if (cur !== null && bucket === curBucket) {
      if (b.high > cur.high) cur.high = b.high;
      if (b.low < cur.low) cur.low = b.low;
      cur.close = b.close;
      cur.volume += b.volume;
    } else {
      cur = makeBar(bucket, b.open, b.high, b.low, b.close, b.volume);
      curBucket = bucket;
      out.push(cur);
    }
  }
  return out;
}

/**
 * Fills a gap of exactly one missing step (more than one step, at most two) with flat bars at the previous
 * close and no volume; longer gaps (nights, weekends, halts) stay open. Returns the input when nothing is filled.
 */
export function fillGaps(bars: readonly Candle[], step: number): Candle[] {
  if (bars.length < 2 || !(step > 0) || !Number.isFinite(step)) return bars as Candle[];
  let out: Candle[] | null = null;
  for (let i = 1; i < bars.length; i++) {
    const prev = bars[i - 1];
    const d = bars[i].time - prev.time;
    if (d > step && d <= 2 * step) {
      if (!out) out = bars.slice(0, i);
      for (let t = prev.time + step; t < bars[i].time; t += step) {
        out.push({ time: t, open: prev.close, high: prev.close, low: prev.close, close: prev.close, volume: 0 });
      }
    }
    if (out) out.push(bars[i]);
  }
  return out ?? (bars as Candle[]);
}
