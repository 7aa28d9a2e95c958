// Resampling of one-minute bars to the chart interval, and filling of single missing bars.
import type { Candle } from "../../bridge/records";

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

// True when a bar follows the one before by more than one step and at most two: the gap that is filled.
function gapToFill(bars: readonly Candle[], step: number): boolean {
  for (let i = 1; i < bars.length; i++) {
    const d = bars[i].time - bars[i - 1].time;
    if (d > step && d <= 2 * step) return true;
  }
  return false;
}

// True when the first `k` bars are the same objects: a replayed minute put in place of an older one is a change
// anywhere before the last bar, not only at its ends. Runs once per new array, not per tick.
function sameBefore(a: readonly Candle[], b: readonly Candle[], k: number): boolean {
  for (let i = k - 1; i >= 0; i--) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * The display bars of one pane (`fillGaps(resampleBars(bars, m), m * 60)`), kept up to date as live bars
 * arrive: when the new one-minute bars extend the last ones (same earlier bars, the last replaced, newer
 * appended), only the last bucket and what follows are computed again, in the same array. Anything else
 * (other history, another interval) is computed afresh into a new array. Bar objects once handed out are
 * never changed.
 */
export class DisplayBars {
  private src: readonly Candle[] | null = null;
  private srcLen = 0;
  private m = NaN;
  private out: Candle[] = [];
  /** Where the last bucket's entries (its filled gap, then the bucket) begin in `out`. */
  private lastAt = 0;
  /** The bucket before the last one, that the last one's gap is filled from. */
  private beforeLast: Candle | null = null;

  update(bars: readonly Candle[], m: number): readonly Candle[] {
    const n = bars.length;
    const extends_ = bars === this.src ? n >= this.srcLen : this.src !== null && this.srcLen >= 2 && n >= this.srcLen &&
      sameBefore(bars, this.src, this.srcLen - 1);
    if (!Object.is(m, this.m) || !extends_ || this.srcLen === 0) {
      this.m = m;
      this.out = [];
      this.lastAt = 0;
      this.beforeLast = null;
      this.append(bars, 0);
    } else {
      // The last bucket may have grown: drop it and its filled gap, and build it again from its first bar.
      let from = this.srcLen - 1;
      if (m > 1) {
        const step = m * 60;
        const bucket = Math.floor(bars[from].time / step) * step;
        while (from > 0 && Math.floor(bars[from - 1].time / step) * step === bucket) from--;
      }
      this.out.length = this.lastAt;
      this.append(bars, from);
    }
    this.src = bars;
    this.srcLen = n;
    return this.out;
  }

  private append(bars: readonly Candle[], from: number): void {
    const m = this.m;
    const resample = m > 1 && Number.isFinite(m);
    const step = m * 60;
    const fill = step > 0 && Number.isFinite(step);
    if (!resample && from === 0 && this.out.length === 0 && !(fill && gapToFill(bars, step))) {
      // One copy of the right size: pushing a month of minute bars one by one grows and copies the array over
      // and over, in fresh memory each time.
      const n = bars.length;
      this.out = bars.slice();
      this.lastAt = Math.max(0, n - 1);
      this.beforeLast = n >= 2 ? bars[n - 2] : null;
      return;
    }
    const out = this.out;
    let prev = this.beforeLast;
    let cur: Candle | null = null;
    let curBucket = NaN;
    const push = (b: Candle) => {
      this.lastAt = out.length;
      this.beforeLast = prev;
      if (fill && prev !== null) {
        const d = b.time - prev.time;
        if (d > step && d <= 2 * step) {
          for (let t = prev.time + step; t < b.time; t += step) {
            out.push({ time: t, open: prev.close, high: prev.close, low: prev.close, close: prev.close, volume: 0 });
          }
        }
      }
      out.push(b);
      prev = b;
    };
    for (let i = from; i < bars.length; i++) {
      const b = bars[i];
      if (!resample) {
        push(b);
        continue;
      }
      const bucket = Math.floor(b.time / step) * step;
      if (cur !== null && bucket === curBucket) {
        if (b.high > cur.high) cur.high = b.high;
        if (b.low < cur.low) cur.low = b.low;
        cur.close = b.close;
        cur.volume += b.volume;
      } else {
        // A bucket is still being built while later bars of it follow; it is in `out` already, so a gap
        // filled after it reads its close once complete.
        cur = makeBar(bucket, b.open, b.high, b.low, b.close, b.volume);
        curBucket = bucket;
        push(cur);
      }
    }
  }
}
