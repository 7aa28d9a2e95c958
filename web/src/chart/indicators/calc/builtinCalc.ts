// The built-in indicators' values, computed by us so a live tick costs one bar, not the whole history. Each
// built-in is a step function over kept state that gives one bar's row. Most use the same formulas, in the
// same order of operations, as the chart library's own templates (so those values are the same to the last
// bit); RSI, SAR, CR and EMV follow their standard definitions instead, and CCI reads 0 where the window's
// typical prices are all equal. `TailCalc` keeps the state as it stood before the last bar: a tick of that
// bar steps it once more, new bars step on from there.
import { MA, EMA, SMA, BBI, BOLL, SAR, AVP, DMA } from "./averageCalcs";
import type { BuiltinEngine, CalcBar, CalcRow, Make } from "./calcStep";
import { MACD, RSI, KDJ, CCI, DMI, WR, TRIX, ROC, MTM, AO, BIAS, PSY, BRAR, CR } from "./oscillatorCalcs";
import { VOL, OBV, VR, EMV, PVT } from "./volumeCalcs";

const MAKERS: Readonly<Record<string, Make>> = {
  MA, EMA, SMA, BBI, BOLL, SAR, AVP, VOL, MACD, RSI, KDJ, CCI, DMI, WR, OBV, TRIX, ROC, MTM, AO, BIAS, PSY, VR, BRAR, CR, DMA, EMV, PVT,
};

/** The built-ins computed here, by the chart library's name. */
export const CALC_BUILTINS: readonly string[] = Object.keys(MAKERS);

function copyState<S extends object>(s: S): S {
  const c = {} as Record<string, unknown>;
  for (const [k, v] of Object.entries(s)) c[k] = Array.isArray(v) ? v.slice() : v;
  return c as S;
}

/**
 * One built-in's rows for the chart's bars. Called again with the same array (the chart replaces its last bar
 * or appends bars in place), it steps only from the bar that was last when it was called before: the bars
 * before that one can no longer change. Any other array is computed in full.
 */
export class TailCalc {
  private readonly engine: BuiltinEngine<object>;
  private rows: CalcRow[] = [];
  private data: readonly CalcBar[] | null = null;
  /** Bars whose rows are final and folded into `saved`. */
  private done = 0;
  private doneStamp = NaN;
  private saved: object;

  constructor(name: string, params: readonly number[], keys: readonly string[]) {
    const make = MAKERS[name];
    if (!make) throw new Error(`no calculation for ${name}`);
    this.engine = make(params, keys) as BuiltinEngine<object>;
    this.saved = this.engine.init();
  }

  calc(data: readonly CalcBar[]): CalcRow[] {
    const n = data.length;
    const resume = data === this.data && n > this.done && (this.done === 0 || data[this.done - 1].timestamp === this.doneStamp);
    if (!resume) {
      this.rows = [];
      this.done = 0;
      this.saved = this.engine.init();
    }
    this.data = data;
    const rows = this.rows;
    const from = this.done;
    const s = copyState(this.saved);
    for (let i = from; i < n; i++) {
      if (i === n - 1 && i > from) {
        this.saved = copyState(s);
        this.done = i;
      }
      rows[i] = this.engine.step(s, data, i, rows);
    }
    this.doneStamp = this.done > 0 ? data[this.done - 1].timestamp : NaN;
    return rows;
  }
}

/** The rows of one built-in over all bars, computed afresh. */
export function fullCalc(name: string, params: readonly number[], keys: readonly string[], data: readonly CalcBar[]): CalcRow[] {
  return new TailCalc(name, params, keys).calc(data);
}
