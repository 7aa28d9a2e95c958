import {
  newQuickJSWASMModuleFromVariant,
  newVariant,
  type QuickJSContext,
  type QuickJSHandle,
  type QuickJSRuntime,
  type QuickJSWASMModule,
  type VmFunctionImplementation,
} from "quickjs-emscripten-core";
import { PRELUDE } from "./prelude";
import * as ta from "./ta";
import {
  emptyResult,
  type Candle,
  type InputDecl,
  type InputValue,
  type PlotRecord,
  type RunOptions,
  type ScriptResult,
  type TableCorner,
  type TableRow,
} from "./types";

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

export type ModuleLoader = () => Promise<QuickJSWASMModule>;

interface ProcessLike {
  versions?: { node?: string };
}
const isNode = (): boolean => {
  const p = (globalThis as { process?: ProcessLike }).process;
  return typeof p?.versions?.node === "string";
};

/** Loads the interpreter: in Node from the package's file, in a page or worker from the app's own assets. */
export const defaultLoader: ModuleLoader = async () => {
  const { default: RELEASE_SYNC } = await import("@jitl/quickjs-wasmfile-release-sync");
  if (isNode()) return newQuickJSWASMModuleFromVariant(RELEASE_SYNC);
  const { compiledWasm } = await import("./wasm");
  const wasmModule = await compiledWasm();
  return newQuickJSWASMModuleFromVariant(newVariant(RELEASE_SYNC, { wasmModule }));
};

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** A failure of the host rather than of the script: its stack ran out, or the interpreter aborted. */
const isHostFailure = (e: unknown): boolean =>
  e instanceof RangeError || (e instanceof Error && e.name === "RuntimeError");
/** The same, told apart from a script's bad argument reaching a host function (say, an invalid array length). */
const isHostFailureInCall = (e: unknown): boolean =>
  (e instanceof RangeError && /stack/i.test(e.message)) || (e instanceof Error && e.name === "RuntimeError");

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

/** A plain array of the values; a loop, as Array.from over a typed array is several times slower in V8. */
export function toNumbers(s: Float64Array): number[] {
  const out = new Array<number>(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s[i];
  return out;
}

const num = (v: unknown): number => {
  const x = typeof v === "number" ? v : Number(v);
  return Number.isFinite(x) ? x : NaN;
};

/** Packs the input series plus delta and cvd into one buffer of ten blocks of `n` numbers. */
function packSeries(candles: Candle[], delta: unknown): Float64Array {
  const n = candles.length;
  const buf = new Float64Array(10 * n);
  for (let i = 0; i < n; i++) {
    const c = candles[i];
    const o = num(c?.open), h = num(c?.high), l = num(c?.low), cl = num(c?.close);
    buf[i] = o;
    buf[n + i] = h;
    buf[2 * n + i] = l;
    buf[3 * n + i] = cl;
    buf[4 * n + i] = num(c?.volume);
    buf[5 * n + i] = num((h + l) / 2);
    buf[6 * n + i] = num((h + l + cl) / 3);
    buf[7 * n + i] = num(c?.time);
  }
  const d = buf.subarray(8 * n, 9 * n);
  if (Array.isArray(delta) && delta.length === n) for (let i = 0; i < n; i++) d[i] = num(delta[i]);
  buf.set(ta.finiteOnly(ta.cumulative(d)), 9 * n);
  return buf;
}

function packSymbol(bars: Candle[] | undefined): Float64Array {
  if (!Array.isArray(bars)) return new Float64Array(0);
  const m = bars.length;
  const buf = new Float64Array(6 * m);
  for (let i = 0; i < m; i++) {
    const c = bars[i];
    buf[i] = num(c?.open);
    buf[m + i] = num(c?.high);
    buf[2 * m + i] = num(c?.low);
    buf[3 * m + i] = num(c?.close);
    buf[4 * m + i] = num(c?.volume);
    buf[5 * m + i] = num(c?.time);
  }
  return buf;
}

const own = (o: object | undefined | null, k: string): boolean =>
  o !== null && typeof o === "object" && Object.prototype.hasOwnProperty.call(o, k);

const CORNERS: readonly TableCorner[] = ["top-right", "bottom-left", "bottom-right"];

class Run {
  readonly plots: PlotRecord[] = [];
  readonly inputs: InputDecl[] = [];
  separate = false;
  name: string | undefined;
  /** The host failed during the run: the module's memory may be inconsistent, so nothing more runs in it. */
  poisoned = false;
  /** The run ended abnormally (see RETIRING_ERRORS): the module is dropped without freeing into it. */
  retire = false;
  private hostError: unknown = null;
  private readonly time: Float64Array;
  private readonly series: Float64Array;

  constructor(
    private readonly source: string,
    private readonly candles: Candle[],
    private readonly options: RunOptions,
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
      format = this.bind(vm);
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
  private hostFailed(e: unknown): void {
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

  private formatError(vm: QuickJSContext, format: QuickJSHandle, err: QuickJSHandle): string {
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

  /** Binds the script API and returns the error formatter. */
  private bind(vm: QuickJSContext): QuickJSHandle {
    const n = this.candles.length;
    const run = this;
    // The library turns an exception of a host function into a script error and carries on; a
    // failure of the host itself (inside a call back into the interpreter) must end the run.
    const guard = (fn: VmFunctionImplementation<QuickJSHandle>): VmFunctionImplementation<QuickJSHandle> =>
      function (this: QuickJSHandle, ...args) {
        try {
          return fn.apply(this, args);
        } catch (e) {
          if (isHostFailureInCall(e)) run.hostFailed(e);
          throw e;
        }
      };
    const newFunction = (name: string, fn: VmFunctionImplementation<QuickJSHandle>): QuickJSHandle =>
      vm.newFunction(name, guard(fn));
    const host = vm.newObject();
    const set = (key: string, h: QuickJSHandle): void => {
      vm.setProp(host, key, h);
      h.dispose();
    };
    set(
      "series",
      newFunction("series", (k) => {
        ta.checkDeadline();
        const i = vm.getNumber(k);
        return vm.newArrayBuffer(this.series.slice(i * n, (i + 1) * n).buffer);
      }),
    );
    set("nbars", vm.newNumber(n));
    const tz = this.options.tz;
    set("tz", vm.newNumber(typeof tz === "number" && Number.isFinite(tz) ? tz : 0));

    const readSeries = (h: QuickJSHandle | undefined): Float64Array => {
      if (!h || vm.typeof(h) !== "object") return new Float64Array(0);
      const life = vm.getArrayBuffer(h);
      try {
        return new Float64Array(life.value.slice().buffer);
      } finally {
        life.dispose();
      }
    };
    const readNum = (h: QuickJSHandle | undefined): number => (h && vm.typeof(h) === "number" ? vm.getNumber(h) : NaN);
    const readStr = (h: QuickJSHandle | undefined): string | undefined =>
      h && vm.typeof(h) === "string" ? vm.getString(h) : undefined;
    const readOptNum = (h: QuickJSHandle | undefined): number | undefined =>
      h && vm.typeof(h) === "number" ? vm.getNumber(h) : undefined;
    const readBool = (h: QuickJSHandle | undefined): boolean => (h ? vm.dump(h) === true : false);
    const readValue = (h: QuickJSHandle | undefined): InputValue => {
      const t = h ? vm.typeof(h) : "undefined";
      if (t === "number") return vm.getNumber(h!);
      if (t === "boolean") return readBool(h);
      return readStr(h) ?? "";
    };
    const toVm = (s: Float64Array): QuickJSHandle => vm.newArrayBuffer(ta.finiteOnly(s).buffer);

    set(
      "ta",
      newFunction("ta", (nameH, ...a) => {
        ta.checkDeadline();
        const name = vm.getString(nameH);
        const S = (i: number) => readSeries(a[i]);
        const N = (i: number) => readNum(a[i]);
        switch (name) {
          case "sma": return toVm(ta.sma(S(0), N(1)));
          case "sum": return toVm(ta.sum(S(0), N(1)));
          case "ema": return toVm(ta.ema(S(0), N(1)));
          case "rsi": return toVm(ta.rsi(S(0), N(1)));
          case "highest": return toVm(ta.highest(S(0), N(1)));
          case "lowest": return toVm(ta.lowest(S(0), N(1)));
          case "stdev": return toVm(ta.stdev(S(0), N(1)));
          case "dev": return toVm(ta.dev(S(0), N(1)));
          case "change": return toVm(ta.change(S(0), N(1)));
          case "rising": return toVm(ta.rising(S(0), N(1)));
          case "falling": return toVm(ta.falling(S(0), N(1)));
          case "tr": return toVm(ta.tr(S(0), S(1), S(2)));
          case "atr": return toVm(ta.atr(S(0), S(1), S(2), N(3)));
          case "vwap": return toVm(ta.vwap(this.time, S(0), S(1), S(2), S(3)));
          case "crossover": return toVm(ta.crossover(S(0), S(1)));
          case "crossunder": return toVm(ta.crossunder(S(0), S(1)));
          case "barssince": return toVm(ta.barssince(S(0)));
          case "valuewhen": return toVm(ta.valuewhen(S(0), S(1)));
          case "pivothigh": return toVm(ta.pivothigh(S(0), N(1), N(2)));
          case "pivotlow": return toVm(ta.pivotlow(S(0), N(1), N(2)));
          case "tradingDay": return toVm(ta.tradingDay(this.time, N(0), N(1)));
        }
        throw new Error(`unknown function ${name}`);
      }),
    );

    set(
      "out",
      newFunction("out", (kindH, ...a) => {
        ta.checkDeadline();
        const kind = vm.getString(kindH);
        const S = (i: number) => toNumbers(readSeries(a[i]));
        const N = (i: number) => readNum(a[i]);
        const Str = (i: number) => readStr(a[i]);
        const On = (i: number) => readOptNum(a[i]);
        switch (kind) {
          case "pane":
            this.separate = readBool(a[0]);
            return;
          case "name": {
            const nm = Str(0) ?? "";
            if (this.name === undefined && nm !== "") this.name = nm;
            return;
          }
          case "line":
            this.plots.push({ kind: "line", data: S(0), color: Str(1) ?? "#42a5f5", width: On(2) ?? 1.5 });
            return;
          case "shape": {
            const cond = readSeries(a[0]);
            const text = Str(1) ?? "";
            const marks = [];
            for (let i = 0; i < cond.length; i++) if (ta.truthy(cond[i])) marks.push({ index: i, text });
            this.plots.push({ kind: "shape", marks, color: Str(2) ?? "#f0b429", position: readBool(a[3]) ? "above" : "below" });
            return;
          }
          case "hline":
            this.plots.push({ kind: "hline", value: N(0), color: Str(1) ?? "#5c6b7a" });
            return;
          case "hist":
            this.plots.push({ kind: "hist", data: S(0), color: Str(1) ?? "#42a5f5", base: On(2) ?? 0 });
            return;
          case "box":
            this.plots.push({
              kind: "box", from: N(0), to: N(1), top: N(2), bottom: N(3),
              color: Str(4) ?? "#42a5f5", opacity: On(5) ?? 0.12,
            });
            return;
          case "label":
            this.plots.push({
              kind: "label", index: N(0), y: N(1), text: Str(2) ?? "",
              color: Str(3) ?? "#e8eaed", position: readBool(a[4]) ? "below" : "above",
            });
            return;
          case "table": {
            const rows = JSON.parse(Str(0) ?? "[]") as TableRow[];
            const c = Str(1) as TableCorner | undefined;
            const corner = c !== undefined && CORNERS.includes(c) ? c : "top-left";
            this.plots.push({ kind: "table", rows, corner, color: Str(2) ?? "#9aa0aa" });
            return;
          }
        }
        throw new Error(`unknown output ${kind}`);
      }),
    );

    set(
      "sym",
      newFunction("sym", (nameH) => {
        ta.checkDeadline();
        const name = vm.getString(nameH);
        const map = this.options.symbols;
        const bars = own(map, name) ? map![name] : own(map, name.toUpperCase()) ? map![name.toUpperCase()] : undefined;
        return toVm(packSymbol(bars));
      }),
    );

    set(
      "inputValue",
      newFunction("inputValue", (nameH) => {
        const name = vm.getString(nameH);
        const map = this.options.inputs;
        if (!own(map, name)) return vm.undefined;
        const v: unknown = map![name];
        if (typeof v === "number") return vm.newNumber(v);
        if (typeof v === "boolean") return v ? vm.true : vm.false;
        if (typeof v === "string") return vm.newString(v);
        return vm.undefined;
      }),
    );

    set(
      "declare",
      newFunction("declare", (...a) => {
        const type = readStr(a[1]) as InputDecl["type"];
        const d: InputDecl = { name: readStr(a[0]) ?? "", value: readValue(a[2]), default: readValue(a[3]), type };
        if (typeof d.value === "number" && !Number.isFinite(d.value)) d.value = NaN;
        const min = readOptNum(a[4]), max = readOptNum(a[5]), step = readOptNum(a[6]);
        if (min !== undefined) d.min = min;
        if (max !== undefined) d.max = max;
        if (step !== undefined) d.step = step;
        const options = readStr(a[7]);
        if (options !== undefined) d.options = JSON.parse(options) as string[];
        const group = readStr(a[8]);
        if (group !== undefined) d.group = group;
        this.inputs.push(d);
      }),
    );

    vm.setProp(vm.global, "__vane_host", host);
    host.dispose();
    const res = vm.evalCode(PRELUDE, "prelude.js", { type: "global" });
    if (res.error) {
      const msg = this.formatError(vm, vm.undefined, res.error);
      res.error.dispose();
      throw new Error(`Indicator engine failed to bind its functions: ${msg}`);
    }
    return res.value;
  }
}
