// The indicator engine of a thread: loads the interpreter once and hands each script run a fresh sandbox.
import type { QuickJSWASMModule } from "quickjs-emscripten-core";
import { defaultLoader, type ModuleLoader } from "./loader";
import { messageOf, Run } from "./sandboxRun";
import { emptyResult, type Candle, type RunOptions, type ScriptResult } from "./types";

/**
 * Runs indicator scripts on the calling thread; the interpreter module is loaded once and shared by its
 * runs until one ends abnormally (each run has its own runtime and context).
 */
export class IndicatorEngine {
  private module: Promise<QuickJSWASMModule> | null = null;
  /** Runs that failed in the host (its stack ran out or the interpreter aborted); read by tests. */
  hostFailures = 0;

  constructor(private readonly loader: ModuleLoader = defaultLoader) {}

  private load(): Promise<QuickJSWASMModule> {
    if (!this.module) {
      const p = this.loader();
      this.module = p;
      p.catch(() => {
        if (this.module === p) this.module = null;
      });
    }
    return this.module;
  }

  /** Loads the interpreter ahead of the first run; settles (never rejects) once the load has ended. */
  warm(): Promise<void> {
    return this.load().then(
      () => undefined,
      () => undefined,
    );
  }

  /** Never rejects: every failure becomes the result's `error`. */
  async run(source: string, candles: Candle[], options: RunOptions = {}): Promise<ScriptResult> {
    if (!Array.isArray(candles) || candles.length === 0) return emptyResult();
    let mod: QuickJSWASMModule;
    let loading: Promise<QuickJSWASMModule>;
    try {
      // A run that ended while this one waited may have retired the module it waited for.
      do {
        loading = this.load();
        mod = await loading;
      } while (this.module !== loading);
    } catch (e) {
      return emptyResult("Indicator engine failed to load: " + messageOf(e));
    }
    let run: Run;
    try {
      run = new Run(String(source), candles, options ?? {});
    } catch (e) {
      return emptyResult(messageOf(e));
    }
    const result = run.execute(mod);
    // A host-level failure inside the interpreter leaves its memory inconsistent: load anew next time.
    if (run.poisoned) this.hostFailures++;
    if (run.poisoned || run.retire) this.module = null;
    return result;
  }
}

/** The engine of this thread (the page, or the worker). */
export const threadEngine = new IndicatorEngine();

/** Runs one script over one bar series on this thread. */
export function runScript(source: string, candles: Candle[], options?: RunOptions): Promise<ScriptResult> {
  return threadEngine.run(source, candles, options);
}
