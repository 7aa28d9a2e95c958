// Seeded one-minute bars ending now, for the page benchmarks: the same series in every run.
import type { Candle } from "../src/bridge/records";

export function bars(n: number): Candle[] {
  const out: Candle[] = [];
  let p = 5000;
  const t0 = Math.floor(Date.now() / 60_000) * 60 - n * 60;
  let s = 7;
  const rnd = () => ((s = (s * 16807) % 2147483647) / 2147483647);
  for (let i = 0; i < n; i++) {
    const o = p;
    p = Math.max(1, p + (rnd() - 0.5) * 4);
    out.push({ time: t0 + i * 60, open: o, high: Math.max(o, p) + rnd(), low: Math.min(o, p) - rnd(), close: p, volume: Math.round(rnd() * 500) });
  }
  return out;
}
