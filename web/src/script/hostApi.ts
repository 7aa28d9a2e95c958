// The functions a script reaches through its prelude (series, ta, out, sym, inputs): the host side of the
// sandbox, bound into each run's context, and the bar series it hands the script.
import type { QuickJSContext, QuickJSHandle, VmFunctionImplementation } from "quickjs-emscripten-core";
import { PRELUDE } from "./prelude";
import * as ta from "./ta";
import type { Candle, InputDecl, InputValue, PlotRecord, RunOptions, TableCorner, TableRow } from "./types";

/**
 * A failure of the host inside a host function (its stack ran out, or the interpreter aborted), told apart from
 * a script's bad argument reaching it (say, an invalid array length).
 */
const isHostFailureInCall = (e: unknown): boolean =>
  (e instanceof RangeError && /stack/i.test(e.message)) || (e instanceof Error && e.name === "RuntimeError");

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
export function packSeries(candles: Candle[], delta: unknown): Float64Array {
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

/** What the host functions read from and gather into: the run they are bound for. */
export interface HostRun {
  readonly candles: Candle[];
  readonly options: RunOptions;
  /** The packed input series (see `packSeries`) and its time block. */
  readonly series: Float64Array;
  readonly time: Float64Array;
  readonly plots: PlotRecord[];
  readonly inputs: InputDecl[];
  separate: boolean;
  name: string | undefined;
  hostFailed(e: unknown): void;
  formatError(vm: QuickJSContext, format: QuickJSHandle, err: QuickJSHandle): string;
}

/** Binds the script API and returns the error formatter. */
export function bindHost(vm: QuickJSContext, run: HostRun): QuickJSHandle {
const n = run.candles.length;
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
      return vm.newArrayBuffer(run.series.slice(i * n, (i + 1) * n).buffer);
    }),
  );
  set("nbars", vm.newNumber(n));
  const tz = run.options.tz;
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
        case "vwap": return toVm(ta.vwap(run.time, S(0), S(1), S(2), S(3)));
        case "crossover": return toVm(ta.crossover(S(0), S(1)));
        case "crossunder": return toVm(ta.crossunder(S(0), S(1)));
        case "barssince": return toVm(ta.barssince(S(0)));
        case "valuewhen": return toVm(ta.valuewhen(S(0), S(1)));
        case "pivothigh": return toVm(ta.pivothigh(S(0), N(1), N(2)));
        case "pivotlow": return toVm(ta.pivotlow(S(0), N(1), N(2)));
        case "tradingDay": return toVm(ta.tradingDay(run.time, N(0), N(1)));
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
          run.separate = readBool(a[0]);
          return;
        case "name": {
          const nm = Str(0) ?? "";
          if (run.name === undefined && nm !== "") run.name = nm;
          return;
        }
        case "line":
          run.plots.push({ kind: "line", data: S(0), color: Str(1) ?? "#42a5f5", width: On(2) ?? 1.5 });
          return;
        case "shape": {
          const cond = readSeries(a[0]);
          const text = Str(1) ?? "";
          const marks = [];
          for (let i = 0; i < cond.length; i++) if (ta.truthy(cond[i])) marks.push({ index: i, text });
          run.plots.push({ kind: "shape", marks, color: Str(2) ?? "#f0b429", position: readBool(a[3]) ? "above" : "below" });
          return;
        }
        case "hline":
          run.plots.push({ kind: "hline", value: N(0), color: Str(1) ?? "#5c6b7a" });
          return;
        case "hist":
          run.plots.push({ kind: "hist", data: S(0), color: Str(1) ?? "#42a5f5", base: On(2) ?? 0 });
          return;
        case "box":
          run.plots.push({
            kind: "box", from: N(0), to: N(1), top: N(2), bottom: N(3),
            color: Str(4) ?? "#42a5f5", opacity: On(5) ?? 0.12,
          });
          return;
        case "label":
          run.plots.push({
            kind: "label", index: N(0), y: N(1), text: Str(2) ?? "",
            color: Str(3) ?? "#e8eaed", position: readBool(a[4]) ? "below" : "above",
          });
          return;
        case "table": {
          const rows = JSON.parse(Str(0) ?? "[]") as TableRow[];
          const c = Str(1) as TableCorner | undefined;
          const corner = c !== undefined && CORNERS.includes(c) ? c : "top-left";
          run.plots.push({ kind: "table", rows, corner, color: Str(2) ?? "#9aa0aa" });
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
      const map = run.options.symbols;
      const bars = own(map, name) ? map![name] : own(map, name.toUpperCase()) ? map![name.toUpperCase()] : undefined;
      return toVm(packSymbol(bars));
    }),
  );

  set(
    "inputValue",
    newFunction("inputValue", (nameH) => {
      const name = vm.getString(nameH);
      const map = run.options.inputs;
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
      run.inputs.push(d);
    }),
  );

  vm.setProp(vm.global, "__vane_host", host);
  host.dispose();
  const res = vm.evalCode(PRELUDE, "prelude.js", { type: "global" });
  if (res.error) {
    const msg = run.formatError(vm, vm.undefined, res.error);
    res.error.dispose();
    throw new Error(`Indicator engine failed to bind its functions: ${msg}`);
  }
  return res.value;
}
