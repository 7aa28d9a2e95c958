import { describe, expect, it } from "vitest";
import { CALC_BUILTINS, fullCalc, TailCalc, type CalcBar } from "./builtinCalc";
import { BUILTIN_INDICATORS } from "./tables";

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
