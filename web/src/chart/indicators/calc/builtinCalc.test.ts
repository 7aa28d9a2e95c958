import { describe, expect, it } from "vitest";
import { CALC_BUILTINS, fullCalc, TailCalc } from "./builtinCalc";
import type { CalcBar } from "./calcStep";
import { BUILTIN_INDICATORS } from "../../library/tables";

// Seeded bars with the awkward stretches: flat closes, a zero-volume bar, a bar with high equal to low.
function seeded(n: number, seed = 11): CalcBar[] {
  let s = seed;
  const rnd = () => ((s = (s * 16807) % 2147483647) / 2147483647);
  const out: CalcBar[] = [];
  let p = 100;
  for (let i = 0; i < n; i++) {
    const o = p;
    if (i < 40 || i > 60) p = Math.max(1, p + (rnd() - 0.5) * 2);
    const high = Math.max(o, p) + (i === 70 ? 0 : rnd());
    const low = Math.min(o, p) - (i === 70 ? 0 : rnd());
    const volume = i === 80 ? 0 : Math.round(rnd() * 500);
    out.push({ timestamp: i * 60_000, open: o, high: i === 70 ? o : high, low: i === 70 ? o : low, close: i === 70 ? o : p, volume, turnover: volume * p });
  }
  return out;
}

/** A live tick of the last bar: a new close inside a widened range and more volume. */
function tick(d: CalcBar[], k: number): void {
  const last = d[d.length - 1];
  const close = last.close + (k % 3 === 0 ? 0.75 : -0.5);
  const volume = (last.volume ?? 0) + 7;
  d[d.length - 1] = { ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close), volume, turnover: volume * close };
}

function newBar(d: CalcBar[]): void {
  const last = d[d.length - 1];
  d.push({ timestamp: last.timestamp + 60_000, open: last.close, high: last.close, low: last.close, close: last.close, volume: 1, turnover: last.close });
}

const defaults = (name: string) => [...(BUILTIN_INDICATORS.find((b) => b.name === name)?.defaults ?? [])];
const keys = (params: readonly number[]) => params.map((_, k) => `v${k + 1}`);

// Every computed built-in with the table's default periods, and once with short periods (1 included), whose
// first rows and windows are where an off-by-one shows.
const CASES: [string, number[]][] = CALC_BUILTINS.flatMap((name) => {
  const d = defaults(name);
  const short = d.map((p, k) => (name === "SAR" ? p : name === "BOLL" && k === 1 ? p : Math.max(1, (k % 3) + 1)));
  return d.length ? [[name, d], [name, short]] as [string, number[]][] : [[name, d]] as [string, number[]][];
});

describe("built-in calculations", () => {
  it("cover every built-in of the table except the volume profiles", () => {
    expect([...CALC_BUILTINS].sort()).toEqual(BUILTIN_INDICATORS.map((b) => b.name).filter((n) => n !== "VRVP" && n !== "SVP").sort());
  });

  it.each(CASES)("%s %j: stepping through ticks and new bars equals computing afresh", (name, params) => {
    const data = seeded(120);
    const calc = new TailCalc(name, params, keys(params));
    calc.calc(data);
    for (let k = 0; k < 40; k++) {
      if (k % 4 === 3) newBar(data);
      else tick(data, k);
      if (k % 5 === 4) newBar(data);
      const rows = calc.calc(data);
      expect(rows).toEqual(fullCalc(name, params, keys(params), data.slice()));
    }
    expect(calc.calc(data).some((r) => Object.values(r).some((v) => typeof v === "number" && Number.isFinite(v)))).toBe(true);
  });

  it("a tick of the last bar leaves every earlier row as it was; another array is computed afresh", () => {
    const data = seeded(200);
    const calc = new TailCalc("MACD", [12, 26, 9], ["dif", "dea", "macd"]);
    const first = calc.calc(data).slice();
    tick(data, 1);
    const after = calc.calc(data);
    for (let i = 0; i < data.length - 1; i++) expect(after[i]).toBe(first[i]);
    expect(after[data.length - 1]).not.toEqual(first[data.length - 1]);

    const other = data.map((b) => ({ ...b, close: b.close * 2 }));
    expect(calc.calc(other)).toEqual(fullCalc("MACD", [12, 26, 9], ["dif", "dea", "macd"], other));
  });

  it("an average over one bar is the value itself", () => {
    const data = seeded(50);
    const rows = fullCalc("ROC", [3, 1], keys([3, 1]), data);
    for (let i = 3; i < data.length; i++) expect(rows[i].maRoc).toBeCloseTo(rows[i].roc as number, 9);
    const obv = fullCalc("OBV", [1], keys([1]), data);
    for (const r of obv) expect(r.maObv).toBe(r.obv);
  });
});

// Small hand-worked series for the rows whose standard definitions differ from the chart library's templates.
describe("standard definitions", () => {
  const bar = (i: number, open: number, high: number, low: number, close: number, volume = 1): CalcBar =>
    ({ timestamp: i * 60_000, open, high, low, close, volume });
  const hl = (H: number[], L: number[]) => H.map((h, i) => bar(i, (h + L[i]) / 2, h, L[i], (h + L[i]) / 2));
  const series = (rows: ReturnType<typeof fullCalc>, key: string) => rows.map((r) => r[key]);
  const close = (got: (number | undefined)[], want: (number | undefined)[]) => {
    expect(got.length).toBe(want.length);
    got.forEach((g, i) => (want[i] === undefined ? expect(g, `bar ${i}`).toBeUndefined() : expect(g, `bar ${i}`).toBeCloseTo(want[i] as number, 10)));
  };

  it("SAR: the dot is the stop in force during its bar; a bar reaching it reverses, the acceleration starts over", () => {
    // Up from bar 1 (its low did not fall): the stop starts at bar 0's low and rises by 0.02, 0.04, 0.06 of the
    // distance to each new high. Bar 5's low reaches the stop: its dot is the up trend's high, 12.5, and the
    // next stop is 0.02 of the way towards bar 5's low. Bar 8's high reaches the down trend's stop: its dot is
    // that trend's low, 8.5.
    const H = [10, 11, 12, 12.5, 12, 11, 10, 10.5, 12.2, 12.5];
    const L = [9, 10, 11, 11.5, 11.2, 9, 8.5, 9.5, 10, 11];
    close(series(fullCalc("SAR", [2, 2, 20], [], hl(H, L)), "sar"), [undefined, 9, 9.04, 9.1584, 9.358896, 12.5, 12.43, 12.2728, 8.5, 8.574]);
  });

  it("SAR: a stop never lies inside the range of the bar before it or the one before that", () => {
    // Acceleration 0.2 then 0.4: the stop for bar 3 would be 9.4 + 0.4 x (13 - 9.4) = 10.84, above bar 1's
    // low of 10.5, and is held there.
    const H = [10, 11, 13, 13.5];
    const L = [9, 10.5, 12, 12.5];
    close(series(fullCalc("SAR", [20, 20, 40], [], hl(H, L)), "sar"), [undefined, 9, 9.4, 10.5]);
  });

  it("SAR: starting acceleration, step and maximum are taken apart", () => {
    const H = [10, 11, 12, 13, 14, 15];
    const L = [9, 10, 11, 12, 13, 14];
    // Start 0.01, step 0.03, maximum 0.05: 9 + 0.01 x 2 = 9.02, then 0.04 and 0.05 (capped) of the way to the high.
    close(series(fullCalc("SAR", [1, 3, 5], [], hl(H, L)), "sar"), [undefined, 9, 9.02, 9.1392, 9.332240, 9.56562800]);
  });

  it("CR: window sums against the previous bar's (high + low + close + open) / 4, from the bar after the window", () => {
    const d = [bar(0, 10, 12, 8, 11), bar(1, 11, 13, 10, 12), bar(2, 12, 12.5, 11, 11.5), bar(3, 11.5, 11.6, 10, 10.5)];
    // Middles 10.25, 11.5, 11.75; rises above them 2.75, 1, 0; falls below them 0.25, 0.5, 1.75.
    close(series(fullCalc("CR", [2, 1, 1, 1, 1], [], d), "cr"), [undefined, undefined, (3.75 / 0.75) * 100, (1 / 2.25) * 100]);
  });

  it("EMV: the one-bar ease of movement averaged over the first parameter, MAEMV over the second", () => {
    // Volume 1e8 makes each bar's ease of movement its middle's move times its range: 4, -0.5, 3, 0.5.
    const d = [bar(0, 9, 10, 8, 9, 1e8), bar(1, 11, 12, 10, 11, 1e8), bar(2, 10.5, 11, 10, 10.5, 1e8), bar(3, 12, 13, 11, 12, 1e8), bar(4, 12.5, 13, 12, 12.5, 1e8)];
    const two = fullCalc("EMV", [2, 2], [], d);
    close(series(two, "emv"), [undefined, undefined, 1.75, 1.25, 1.75]);
    close(series(two, "maEmv"), [undefined, undefined, undefined, 1.5, 1.5]);
    close(series(fullCalc("EMV", [2, 3], [], d), "maEmv"), [undefined, undefined, undefined, undefined, 4.75 / 3]);
  });

  it("BOLL: a fractional multiplier is kept", () => {
    const d = [1, 3, 1, 3].map((c, i) => bar(i, c, c, c, c));
    const [row] = fullCalc("BOLL", [4, 1.5], [], d).slice(3);
    expect([row.up, row.mid, row.dn]).toEqual([3.5, 2, 0.5]);
  });

  it("CCI: typical prices all equal over the window read 0, also after varied bars", () => {
    const d = seeded(300);
    const last = d[d.length - 1];
    for (let k = 0; k < 30; k++) d.push(bar(d.length, 100.37, 100.41, 100.33, 100.37));
    expect(last.close).not.toBe(100.37);
    const rows = fullCalc("CCI", [20], [], d);
    expect(rows.slice(-10).map((r) => r.cci)).toEqual(new Array(10).fill(0));
  });
});
