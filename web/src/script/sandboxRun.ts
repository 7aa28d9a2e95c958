// One script run in its own interpreter runtime and context: memory, stack and time limits, and the
// failures of the host that leave the interpreter's memory untrusted.
import type { QuickJSContext, QuickJSHandle, QuickJSRuntime, QuickJSWASMModule } from "quickjs-emscripten-core";
import { bindHost, packSeries, type HostRun } from "./hostApi";
import * as ta from "./ta";
import type { Candle, InputDecl, PlotRecord, RunOptions, ScriptResult } from "./types";

export const MEMORY_LIMIT = 64 * 1024 * 1024;
/**
 * The interpreter's own stack limit, below the 512 KiB asked for. Its frames also use the
 * host's native stack, and at 512 KiB plain recursion overflows the host first in Node and
 * in Chromium (page and worker; a Chromium worker's stack is the smallest: there even 192 KiB
 * was not enough for recursion through a built-in). At 128 KiB, recursion through script
 * functions, built-ins and getters ends in the interpreter's own "stack overflow" in Node,
 * Chromium and WebKitGTK. Deep nesting recursed inside C (JSON.stringify, join) can still
 * overflow the host at any limit; `execute` catches that and discards the module.
 */
export const STACK_LIMIT = 128 * 1024;
export const DEADLINE_MS = 2000;
/** The interpreter's own error for a run stopped at the deadline. */
export const DEADLINE_ERROR = "InternalError: interrupted";
/** Time given to format an error after the deadline has passed. */
const GRACE_MS = 250;

export const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** A failure of the host rather than of the script: its stack ran out, or the interpreter aborted. */
const isHostFailure = (e: unknown): boolean =>
  e instanceof RangeError || (e instanceof Error && e.name === "RuntimeError");

/**
 * Errors after which the interpreter's memory is not trusted again: they end runs inside deep
 * recursion or allocation, where the interpreter's own unwinding and the module's heap growth
 * are least exercised. The next run gets a fresh instance (the compiled code is kept).
 */
const RETIRING_ERRORS: readonly string[] = [
  "InternalError: stack overflow",
  "InternalError: out of memory",
  DEADLINE_ERROR,
];

export class Run implements HostRun {
  readonly plots: PlotRecord[] = [];
  readonly inputs: InputDecl[] = [];
  separate = false;
  name: string | undefined;
  /** The host failed during the run: the module's memory may be inconsistent, so nothing more runs in it. */
  poisoned = false;
  /** The run ended abnormally (see RETIRING_ERRORS): the module is dropped without freeing into it. */
  retire = false;
  private hostError: unknown = null;
  readonly time: Float64Array;
  readonly series: Float64Array;

  constructor(
    private readonly source: string,
    readonly candles: Candle[],
    readonly options: RunOptions,
  ) {
    this.series = packSeries(candles, options.delta);
    const n = candles.length;
    this.time = this.series.slice(7 * n, 8 * n);
  }

  execute(mod: QuickJSWASMModule): ScriptResult {
    let rt: QuickJSRuntime | undefined;
    let vm: QuickJSContext | undefined;
    let format: QuickJSHandle | undefined;
    try {
      rt = mod.newRuntime();
      rt.setMemoryLimit(MEMORY_LIMIT);
      rt.setMaxStackSize(STACK_LIMIT);
      vm = rt.newContext();
      format = bindHost(vm, this);
      let deadline = Date.now() + DEADLINE_MS;
      // Once the host has failed, the interpreter stops at its next check.
      rt.setInterruptHandler(() => this.poisoned || Date.now() > deadline);
      ta.setDeadline(deadline);
      let res;
      try {
        res = vm.evalCode(this.source, "indicator.js", { type: "global" });
      } catch (e) {
        // The host's own stack ran out inside the interpreter (or it aborted).
        this.hostFailed(e);
        return this.result(this.hostMessage(), true);
      }
      if (this.poisoned) return this.result(this.hostMessage(), true);
      if (res.error) {
        deadline = Date.now() + GRACE_MS;
        const text = this.formatError(vm, format, res.error);
        if (this.poisoned) return this.result(this.hostMessage(), true);
        res.error.dispose();
        if (RETIRING_ERRORS.includes(text)) this.retire = true;
        return this.result(text, true);
      }
      res.value.dispose();
      return this.result(null, true);
    } catch (e) {
      if (isHostFailure(e)) this.hostFailed(e);
      return this.result(messageOf(e), false);
    } finally {
      ta.setDeadline(Infinity);
      // A retired or poisoned module is dropped whole; nothing more is freed into it.
      if (!this.poisoned && !this.retire) {
        try {
          format?.dispose();
          vm?.dispose();
          rt?.dispose();
        } catch (e) {
          this.hostFailed(e);
        }
      }
    }
  }

  /** Notes a failure of the host, also where the interpreter's library caught it and carried on. */
  hostFailed(e: unknown): void {
    if (this.poisoned) return;
    this.poisoned = true;
    this.hostError = e;
  }

  private hostMessage(): string {
    return this.hostError instanceof RangeError ? "InternalError: stack overflow" : messageOf(this.hostError);
  }

  private result(error: string | null, withName: boolean): ScriptResult {
    const r: ScriptResult = { plots: this.plots, error, separate: this.separate, inputs: this.inputs };
    if (withName && this.name !== undefined) r.name = this.name;
    return r;
  }

  formatError(vm: QuickJSContext, format: QuickJSHandle, err: QuickJSHandle): string {
    try {
      const r = vm.callFunction(format, vm.undefined, err);
      if (!r.error) {
        const s = vm.typeof(r.value) === "string" ? vm.getString(r.value) : "";
        r.value.dispose();
        if (s) return s;
      } else {
        r.error.dispose();
      }
    } catch (e) {
      if (isHostFailure(e)) {
        this.hostFailed(e);
        return "Error";
      }
      // fall through to the plain dump
    }
    try {
      const d: unknown = vm.dump(err);
      if (d !== null && typeof d === "object" && "message" in d) {
        const e = d as { name?: unknown; message?: unknown };
        return `${e.name ? String(e.name) : "Error"}: ${String(e.message)}`.trim();
      }
      return String(d);
    } catch (e) {
      if (isHostFailure(e)) this.hostFailed(e);
      return "Error";
    }
  }
}
