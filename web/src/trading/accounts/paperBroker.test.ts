import { describe, expect, it, vi } from "vitest";
import { pointValue } from "../../app/catalogue";
import { PaperBroker, isTriggered, kindForPrice, LEDGER_CAP } from "./paperBroker";

type Fill = [side: string, qty: number, price: number];

function run(fills: Fill[], symbol = "ES"): PaperBroker {
  const b = new PaperBroker(() => 1_000);
  for (const [side, q, p] of fills) b.trade(symbol, side, q, p);
  return b;
}

describe("PaperBroker fills", () => {
  it.each<{ name: string; fills: Fill[]; qty: number; avg: number; realized: number; ledger: [number, number][] }>([
    { name: "open long", fills: [["buy", 2, 100]], qty: 2, avg: 100, realized: 0, ledger: [] },
    { name: "add averages", fills: [["buy", 1, 100], ["buy", 1, 102]], qty: 2, avg: 101, realized: 0, ledger: [] },
    { name: "partial close", fills: [["buy", 3, 100], ["sell", 1, 105]], qty: 2, avg: 100, realized: 5, ledger: [[1, 5]] },
    { name: "flip long to short", fills: [["buy", 2, 100], ["sell", 5, 110]], qty: -3, avg: 110, realized: 20, ledger: [[2, 20]] },
    { name: "cover short", fills: [["sell", 2, 100], ["buy", 2, 90]], qty: 0, avg: 0, realized: 20, ledger: [[2, 20]] },
    { name: "losing short", fills: [["sell", 1, 100], ["buy", 1, 104.5]], qty: 0, avg: 0, realized: -4.5, ledger: [[1, -4.5]] },
    { name: "add to short", fills: [["sell", 1, 100], ["sell", 3, 96]], qty: -4, avg: 97, realized: 0, ledger: [] },
    { name: "flip short to long", fills: [["sell", 1, 100], ["buy", 3, 98]], qty: 2, avg: 98, realized: 2, ledger: [[1, 2]] },
    { name: "any other side sells", fills: [["buy", 1, 100], ["SELL", 1, 101]], qty: 0, avg: 0, realized: 1, ledger: [[1, 1]] },
  ])("$name", ({ fills, qty, avg, realized, ledger }) => {
    const b = run(fills);
    expect(b.position("ES")).toEqual({ qty, avg });
    expect(b.realized).toBe(realized);
    expect(b.getLedger().map((e) => [e.qty, e.points])).toEqual(ledger);
    expect(b.markOf("ES")).toBe(fills[fills.length - 1][2]);
    if (qty === 0) expect(b.symbols()).not.toContain("ES");
  });

  it.each([0, -1, NaN, Infinity])("quantity %s changes nothing and notifies nobody", (q) => {
    const b = run([["buy", 1, 100]]);
    const cb = vi.fn();
    b.subscribe(cb);
    b.trade("ES", "buy", q, 101);
    expect(cb).not.toHaveBeenCalled();
    expect(b.position("ES")).toEqual({ qty: 1, avg: 100 });
  });

  it("ignores a fill at a non-finite price", () => {
    const b = run([["buy", 1, 100]]);
    b.trade("ES", "buy", 1, NaN);
    expect(b.position("ES")).toEqual({ qty: 1, avg: 100 });
  });

  it("keeps at most 500 ledger entries, dropping the oldest", () => {
    const b = new PaperBroker();
    for (let i = 0; i < LEDGER_CAP + 1; i++) {
      b.trade("ES", "buy", 1, 100);
      b.trade("ES", "sell", 1, 100 + i);
    }
    const ledger = b.getLedger();
    expect(ledger).toHaveLength(500);
    expect(ledger[0].points).toBe(1);
    expect(ledger[499].points).toBe(500);
  });

  it("flatten and flattenAll", () => {
    const b = run([["buy", 2, 100]]);
    b.trade("NQ", "sell", 1, 200);
    b.flatten("ES", 101);
    expect(b.position("ES").qty).toBe(0);
    expect(b.realizedFor("ES")).toBe(2);
    b.flatten("ES", 200); // flat: nothing
    expect(b.getLedger()).toHaveLength(1);
    b.mark("NQ", 190);
    b.flattenAll();
    expect(b.position("NQ").qty).toBe(0);
    expect(b.realizedFor("NQ")).toBe(10);
  });
});

describe("float dust", () => {
  it("0.1 + 0.2 lots closed by 0.3 leaves nothing open", () => {
    const b = run([["buy", 0.1, 1.1], ["buy", 0.2, 1.1], ["sell", 0.3, 1.1]], "EURUSD");
    expect(b.position("EURUSD")).toEqual({ qty: 0, avg: 0 });
    expect(b.symbols()).toEqual([]);
    expect(b.account(100_000, () => 100_000).openPositions).toBe(0);
  });

  it("0.3 sold as three 0.1 lots does not open a phantom short", () => {
    const b = run([["buy", 0.3, 1.2], ["sell", 0.1, 1.2], ["sell", 0.1, 1.2], ["sell", 0.1, 1.2]], "EURUSD");
    expect(b.position("EURUSD")).toEqual({ qty: 0, avg: 0 });
    expect(b.getLedger().map((e) => e.qty)).toEqual([0.1, 0.1, 0.1]);
  });

  it("realized points carry no noise", () => {
    const b = run([["buy", 3, 4000], ["sell", 3, 4000.1]]);
    expect(b.realized).toBe(0.3);
    const c = run([["buy", 1, 1.08537], ["sell", 1, 1.08542]], "EURUSD");
    expect(c.realized).toBe(0.00005);
    expect(c.account(0, () => 100_000).realizedPnl).toBe(5);
  });

  it("a noisy tick-snapped price is the clean price", () => {
    const b = run([["buy", 1, 1.0853700000000002]], "EURUSD");
    expect(b.position("EURUSD").avg).toBe(1.08537);
    expect(b.mark("EURUSD", 1.08537)).toBe(false);
  });
});

describe("account figures", () => {
  it("ES example with pv 50", () => {
    const b = new PaperBroker();
    b.trade("ES", "buy", 1, 4999);
    b.trade("ES", "sell", 1, 5001);
    b.trade("ES", "buy", 1, 5000);
    b.mark("ES", 5010);
    const pv = (s: string) => (s === "ES" ? 50 : 1);
    expect(b.account(100_000, pv)).toEqual({
      balance: 100_100,
      equity: 100_600,
      realizedPnl: 100,
      unrealizedPnl: 500,
      openPositions: 1,
    });
    expect(b.unrealized("ES", 5010)).toBe(10);
    expect(b.unrealized("NQ", 5010)).toBe(0);
  });

  // Small ticks on large point values: points are kept, dollars rounded.
  it.each<[string, string, number, number, number, number]>([
    ["6J one tick up", "buy", 1, 0.0065, 0.0065005, 6.25],
    ["6J one tick down", "buy", 1, 0.0065, 0.0064995, -6.25],
    ["6J three ticks up, short", "sell", 1, 0.0065015, 0.0065, 18.75],
    ["EURUSD one tick on 0.01 lots", "buy", 0.01, 1.08537, 1.08538, 0.01],
    ["EURUSD five ticks on 0.05 lots", "sell", 0.05, 1.08542, 1.08537, 0.25],
  ])("%s realizes the exact dollars and equity does not jump at the close", (_name, side, qty, open, close, dollars) => {
    const symbol = _name.slice(0, _name.indexOf(" "));
    const b = new PaperBroker();
    b.trade(symbol, side, qty, open);
    b.mark(symbol, close);
    const before = b.account(500, pointValue);
    expect(before.unrealizedPnl).toBe(dollars);
    b.flatten(symbol, close);
    const after = b.account(500, pointValue);
    expect(after.realizedPnl).toBe(dollars);
    expect(after.equity).toBe(before.equity);
  });

  it("an unmarked position counts at its average", () => {
    const b = new PaperBroker();
    b.loadJSON({ positions: [["ES", { qty: 2, avg: 5000 }]] });
    expect(b.account(1000, () => 50).unrealizedPnl).toBe(0);
  });
});

describe("mark", () => {
  it("returns whether the price changed and notifies only then", () => {
    const steps: [number | undefined, boolean][] = [
      [100, true],
      [100, false],
      [0, false],
      [NaN, false],
      [undefined, false],
      [101, true],
    ];
    const b = new PaperBroker();
    const cb = vi.fn();
    b.subscribe(cb);
    let calls = 0;
    for (const [price, changed] of steps) {
      expect(b.mark("ES", price as number)).toBe(changed);
      if (changed) calls++;
      expect(cb).toHaveBeenCalledTimes(calls);
    }
  });
});

describe("stored form", () => {
  it("round-trips without marks", () => {
    const b = run([["buy", 3, 100], ["sell", 1, 105]]);
    b.trade("NQ", "sell", 2, 50);
    const json = JSON.parse(JSON.stringify(b.toJSON()));
    expect(json.positions).toEqual([
      ["ES", { qty: 2, avg: 100 }],
      ["NQ", { qty: -2, avg: 50 }],
    ]);
    const c = new PaperBroker();
    c.loadJSON(json);
    expect(c.toJSON()).toEqual(b.toJSON());
    expect(c.markOf("ES")).toBeUndefined();
    c.flattenAll();
    expect(c.realized).toBe(5);
  });

  it("drops unsound entries and keeps the rest", () => {
    const b = new PaperBroker();
    b.loadJSON({
      positions: [["ES", { qty: 1, avg: 100 }], ["NQ", { qty: "x", avg: 1 }], ["CL", null], [5, { qty: 1, avg: 1 }], ["GC", { qty: 1, avg: null }]],
      realized: [["ES", 5], ["NQ", "7"], "junk"],
      ledger: [{ t: 1, symbol: "ES", qty: 1, points: 5 }, { t: 1, symbol: "ES", qty: -1, points: 5 }, null],
    });
    expect(b.symbols()).toEqual(["ES"]);
    expect(b.realized).toBe(5);
    expect(b.getLedger()).toHaveLength(1);
  });

  it.each([undefined, null, 42, "x", []])("loads %s as an empty broker", (rec) => {
    const b = run([["buy", 1, 100]]);
    b.loadJSON(rec);
    expect(b.toJSON()).toEqual({ positions: [], realized: [], ledger: [] });
  });
});

describe("isTriggered and kindForPrice", () => {
  it.each<[string, string, number, number, boolean]>([
    ["sell", "stop", 99, 99, true],
    ["sell", "stop", 99, 98.5, true],
    ["sell", "stop", 99, 99.25, false],
    ["sell", "limit", 101, 101, true],
    ["sell", "limit", 101, 100.75, false],
    ["buy", "limit", 99, 99, true],
    ["buy", "limit", 99, 99.5, false],
    ["buy", "stop", 101, 101.25, true],
    ["buy", "stop", 101, 100, false],
    ["sell", "limit", 1.08537, 1.0853700000000002 - 4e-16, true],
    ["buy", "limit", 1.0853700000000002, 1.08537, true],
    ["buy", "stop", 1.08537, 1.0853700000000002 - 4e-16, true],
    ["buy", "limit", 99, NaN, false],
  ])("%s %s at %s, price %s → %s", (side, kind, price, at, want) => {
    expect(isTriggered({ side, kind, price }, at)).toBe(want);
  });

  it.each<[string, number, number, string]>([
    ["buy", 99, 100, "limit"],
    ["buy", 101, 100, "stop"],
    ["buy", 100, 100, "limit"],
    ["sell", 100, 100, "limit"],
    ["sell", 101, 100, "limit"],
    ["sell", 99, 100, "stop"],
    ["sell", 1.08537, 1.0853700000000002, "limit"],
    ["buy", 1.0853700000000002, 1.08537, "limit"],
  ])("%s at %s with market %s → %s", (side, p, cur, want) => {
    expect(kindForPrice(side, p, cur)).toBe(want);
  });
});
