// One batch of the visible scripts: the other symbols they name (loaded once per pane), the order-flow delta
// when one mentions it, then every script run with the bars, and the results handed back unless a newer
// batch has started. A run cut short by the deadline is run once more at once: on a busy machine an ordinary
// script can overrun its 2 s, and waiting for the next bar would leave its slot empty for a whole bar.
import { findInstrument } from "../../app/catalogue";
import { loadDelta, MarketDataSource } from "../../market/source";
import type { Candle, DeltaBar } from "../../bridge/records";
import { DEADLINE_ERROR } from "../../script/sandboxRun";
import { requestRun, WATCHDOG_ERROR } from "../../script/scriptWorker";
import type { InputValue, RunOptions, ScriptResult } from "../../script/types";
import type { IndicatorRecord } from "./indicators";
import { resampleBars } from "../library/resample";
import { alignBars, bucketDelta, mentionsDelta, symbolNames } from "./scriptPlots";

export interface BatchDeps {
  loadSymbol: (name: string) => Promise<Candle[]>;
  loadDelta: () => Promise<DeltaBar[]>;
  run: (source: string, bars: Candle[], options: RunOptions, obsolete: () => boolean) => Promise<ScriptResult>;
}

/** Another instrument's one-minute bars by the name a script used; unknown names and failures give none. */
export async function loadNamedSymbol(name: string): Promise<Candle[]> {
  const inst = findInstrument(name);
  if (!inst) return [];
  try {
    return await new MarketDataSource(inst).loadHistory();
  } catch {
    return [];
  }
}

export function defaultDeps(deltaKey: string): BatchDeps {
  return { loadSymbol: loadNamedSymbol, loadDelta: () => loadDelta(deltaKey), run: requestRun };
}

export interface BatchInput {
  scripts: readonly IndicatorRecord[];
  bars: readonly Candle[];
  intervalMinutes: number;
  tz: number;
  /** The pane's cache of named symbols; filled here, never fetched twice. */
  cache: Map<string, Promise<Candle[]>>;
  superseded: () => boolean;
}

export interface BatchOutput {
  bars: Candle[];
  results: { rec: IndicatorRecord; result: ScriptResult }[];
}

const overran = (r: ScriptResult) => r.error === DEADLINE_ERROR || r.error === WATCHDOG_ERROR;

/** Runs the batch; undefined when it was superseded before its results could be used. */
export async function runBatch(input: BatchInput, deps: BatchDeps): Promise<BatchOutput | undefined> {
  const { scripts, cache, superseded } = input;
  const bars = resampleBars(input.bars, input.intervalMinutes);
  const names = new Set<string>();
  for (const s of scripts) for (const n of symbolNames(s.source)) names.add(n);
  for (const n of names) {
    if (!cache.has(n)) cache.set(n, deps.loadSymbol(n).catch(() => []));
  }
  const wantDelta = scripts.some((s) => mentionsDelta(s.source));
  const [deltaBars] = await Promise.all([wantDelta ? deps.loadDelta().catch(() => []) : Promise.resolve(undefined), ...[...names].map((n) => cache.get(n))]);
  if (superseded()) return undefined;
  const delta = deltaBars ? bucketDelta(bars, deltaBars, input.intervalMinutes * 60) : undefined;
  const times = bars.map((b) => b.time);
  const resampled = new Map<string, Candle[]>();
  const aligned = async (n: string) => {
    let r = resampled.get(n);
    if (!r) {
      r = alignBars(resampleBars((await cache.get(n)) ?? [], input.intervalMinutes), times);
      resampled.set(n, r);
    }
    return r;
  };
  const results = await Promise.all(scripts.map(async (rec) => {
    const symbols: Record<string, Candle[]> = {};
    for (const n of symbolNames(rec.source)) symbols[n] = await aligned(n);
    const options: RunOptions = { symbols, delta, inputs: (rec.inputs ?? {}) as Record<string, InputValue>, tz: input.tz };
    let result = await deps.run(rec.source, bars, options, superseded);
    if (overran(result) && !superseded()) result = await deps.run(rec.source, bars, options, superseded);
    return { rec, result };
  }));
  if (superseded()) return undefined;
  return { bars, results };
}
