// The twelve presets over four weeks of one-minute bars (40,320), each in the sandboxed
// engine against the same computation written as plain JavaScript, measured in the same run.
// Medians of each, their ratio, and whether each preset's median run stays within a tenth of
// the 2 s deadline. Goal: each preset's median run within a tenth of the 2 s deadline. Run: npx vitest bench --run src/script
import { afterAll, beforeAll, bench, describe } from "vitest";
import { DEADLINE_MS } from "./sandboxRun";
import { runScript } from "./engine";
import { SCRIPT_PRESETS } from "./presets";
import * as ta from "./ta";
import { syntheticBars } from "./testkit";
import type { Candle } from "./types";

const N = 40_320;
const BARS = syntheticBars(N, 3);
const NQ = syntheticBars(N, 9).map((b, i) => ({ ...b, time: BARS[i].time }));
const DELTA = BARS.map((_, i) => ((i * 37) % 11) - 5);
const OPTIONS = { symbols: { NQ }, delta: DELTA };

/** What a plain script would have to hand: the series as arrays. */
function columns(bars: Candle[]) {
  const n = bars.length;
  const c = { open: new Float64Array(n), high: new Float64Array(n), low: new Float64Array(n), close: new Float64Array(n),
    volume: new Float64Array(n), time: new Float64Array(n), hl2: new Float64Array(n) };
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    c.open[i] = b.open; c.high[i] = b.high; c.low[i] = b.low; c.close[i] = b.close;
    c.volume[i] = b.volume; c.time[i] = b.time; c.hl2[i] = (b.high + b.low) / 2;
  }
  return c;
}
const mapArr = (a: Float64Array, fn: (v: number, i: number) => number) => a.map(fn);

// The presets' computations in plain JavaScript, series prepared from the bars in each run.
const PLAIN: Record<string, () => unknown> = {
  "EMA ribbon": () => {
    const { close } = columns(BARS);
    return [ta.ema(close, 8), ta.ema(close, 21), ta.ema(close, 55)];
  },
  "Range box": () => {
    const { high, low } = columns(BARS);
    const top = ta.highest(high, 30)[N - 1], bottom = ta.lowest(low, 30)[N - 1];
    return [top.toFixed(2), bottom.toFixed(2)];
  },
  MACD: () => {
    const { close } = columns(BARS);
    const fast = ta.ema(close, 12), slow = ta.ema(close, 26);
    const macd = fast.map((v, i) => v - slow[i]);
    const signal = ta.ema(macd, 9);
    return [macd.map((v, i) => v - signal[i]), macd, signal];
  },
  "Symbol spread": () => {
    const { close } = columns(BARS);
    const other = columns(NQ);
    return mapArr(close, (c, i) => c - other.close[i]);
  },
  CVD: () => ta.cumulative(Float64Array.from(DELTA)),
  VWAP: () => {
    const { time, high, low, close, volume } = columns(BARS);
    return ta.vwap(time, high, low, close, volume);
  },
  Supertrend: () => {
    const { high, low, close, hl2 } = columns(BARS);
    const a = ta.atr(high, low, close, 10);
    const up: number[] = [], dn: number[] = [], buy: number[] = [], sell: number[] = [];
    let upper = NaN, lower = NaN, dir = 1;
    for (let i = 0; i < N; i++) {
      const bu = hl2[i] - 3 * a[i], bd = hl2[i] + 3 * a[i];
      const prev = dir;
      const fresh = i === 0 || Number.isNaN(a[i]);
      if (fresh) {
        upper = bd; lower = bu; dir = 1;
      } else {
        lower = close[i - 1] > lower ? Math.max(bu, lower) : bu;
        upper = close[i - 1] < upper ? Math.min(bd, upper) : bd;
        if (dir === 1 && close[i] < lower) dir = -1;
        else if (dir === -1 && close[i] > upper) dir = 1;
      }
      const line = dir === 1 ? lower : upper;
      up.push(dir === 1 ? line : NaN);
      dn.push(dir === -1 ? line : NaN);
      buy.push(!fresh && prev === -1 && dir === 1 ? 1 : 0);
      sell.push(!fresh && prev === 1 && dir === -1 ? 1 : 0);
    }
    return [up, dn, buy, sell];
  },
  "RSI levels": () => ta.rsi(columns(BARS).close, 14),
  ATR: () => {
    const { high, low, close } = columns(BARS);
    return ta.atr(high, low, close, 14);
  },
  "Keltner Channels": () => {
    const { high, low, close } = columns(BARS);
    const basis = ta.ema(close, 20), a = ta.atr(high, low, close, 10);
    return [basis.map((b, i) => b + 2 * a[i]), basis, basis.map((b, i) => b - 2 * a[i])];
  },
  "Donchian Channels": () => {
    const { high, low } = columns(BARS);
    const hi = ta.highest(high, 20), lo = ta.lowest(low, 20);
    return [hi, hi.map((h, i) => (h + lo[i]) / 2), lo];
  },
  "Ichimoku Cloud": () => {
    const { high, low, close } = columns(BARS);
    const mid = (n: number) => {
      const h = ta.highest(high, n), l = ta.lowest(low, n);
      return h.map((v, i) => (v + l[i]) / 2);
    };
    const tenkan = mid(9), kijun = mid(26), rawA = tenkan.map((v, i) => (v + kijun[i]) / 2), rawB = mid(52);
    const pad = new Float64Array(Math.min(26, N)).fill(NaN);
    const shifted = (src: Float64Array) => {
      const out = new Float64Array(N);
      out.set(pad);
      out.set(src.subarray(0, N - pad.length), pad.length);
      return out;
    };
    const c = new Float64Array(N);
    c.set(close.subarray(26));
    c.fill(NaN, N - pad.length);
    return [tenkan, kijun, shifted(rawA), shifted(rawB), c];
  },
};

const times: Record<string, { engine: number[]; plain: number[]; cpu: number[] }> = {};
const note = (name: string, kind: "engine" | "plain" | "cpu", ms: number) => {
  (times[name] ??= { engine: [], plain: [], cpu: [] })[kind].push(ms);
};
// Processor time of the engine's runs, less disturbed than the wall clock on a busy machine.
declare const process: { cpuUsage(): { user: number; system: number } };
const cpuNow = (): number => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

let sink = 0;
// The interpreter module loads once per thread; keep that out of the first preset's time.
beforeAll(async () => {
  await runScript("", BARS);
});

for (const preset of SCRIPT_PRESETS) {
  describe(`${preset.name} over ${N} bars`, () => {
    bench("plain JavaScript (reference)", () => {
      const t = performance.now();
      sink += PLAIN[preset.name]() ? 1 : 0;
      note(preset.name, "plain", performance.now() - t);
    });
    bench("preset in the engine", async () => {
      const t = performance.now();
      const c = cpuNow();
      const r = await runScript(preset.source, BARS, OPTIONS);
      note(preset.name, "engine", performance.now() - t);
      note(preset.name, "cpu", cpuNow() - c);
      if (r.error) throw new Error(`${preset.name}: ${r.error}`);
      sink += r.plots.length;
    }, { iterations: 10, time: 0 });
  });
}

afterAll(() => {
  const limit = DEADLINE_MS / 10;
  const rows = SCRIPT_PRESETS.map((p) => {
    const t = times[p.name];
    const engine = median(t?.engine ?? []), plain = median(t?.plain ?? []), worst = Math.max(...(t?.engine ?? [NaN]));
    const cpu = median(t?.cpu ?? []);
    return { name: p.name, engine, cpu, plain, ratio: engine / plain, worst, within: engine <= limit };
  });
  console.log(`\npreset                 engine ms  engine cpu ms   plain ms    ratio   worst ms  median within ${limit} ms`);
  for (const r of rows) {
    console.log(
      `${r.name.padEnd(22)} ${r.engine.toFixed(1).padStart(9)} ${r.cpu.toFixed(1).padStart(14)} ${r.plain.toFixed(2).padStart(10)} ${r.ratio.toFixed(1).padStart(8)}x ${r.worst.toFixed(1).padStart(10)}  ${r.within ? "yes" : "NO"}`,
    );
  }
  const over = rows.filter((r) => !r.within).map((r) => r.name);
  console.log(over.length ? `over a tenth of the deadline: ${over.join(", ")}` : "every preset within a tenth of the deadline");
  void sink;
});
