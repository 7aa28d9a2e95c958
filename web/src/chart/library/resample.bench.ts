// Resampling four weeks of one-minute bars (40,320) to each built-in interval, against a single pass that
// only reads every bar. Goal: each resample within 3x of the reference. Run: npx vitest bench --run
import { bench, describe } from "vitest";
import { BUILTIN_INTERVAL_MINUTES } from "./intervals";
import { fillGaps, resampleBars } from "./resample";
import type { Candle } from "../../bridge/records";

const N = 40_320;
const start = Math.floor(Date.UTC(2024, 0, 1) / 1000);
const bars: Candle[] = Array.from({ length: N }, (_, i) => {
  const c = 100 + Math.sin(i / 50) * 5;
  return { time: start + 60 * i, open: c - 0.1, high: c + 0.3, low: c - 0.3, close: c, volume: 100 + (i % 17) };
});

let sink = 0;
function readPass(): void {
  let s = 0;
  for (let i = 0; i < bars.length; i++) {
    const b = bars[i];
    s += b.time + b.open + b.high + b.low + b.close + b.volume;
  }
  sink += s;
}

for (const m of BUILTIN_INTERVAL_MINUTES) {
  describe(`${N} one-minute bars to ${m} min`, () => {
    bench("reference: read every bar once", readPass);
    bench(`resampleBars(${m})`, () => {
      sink += resampleBars(bars, m).length;
    });
    bench(`resampleBars(${m}) + fillGaps`, () => {
      sink += fillGaps(resampleBars(bars, m), m * 60).length;
    });
  });
}

export { sink };
