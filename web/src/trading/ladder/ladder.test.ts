import { describe, expect, it } from "vitest";
import type { BookSnapshot } from "../../bridge/records";
import { ladderPosition, ladderRows, pressedOrder } from "./ladder";

function book(last: number, tick: number, n = 12): BookSnapshot {
  const r = (p: number) => Number(p.toFixed(6));
  return {
    last,
    asks: Array.from({ length: n }, (_, k) => ({ price: r(last + (k + 1) * tick), size: 10 * (k + 1) })),
    bids: Array.from({ length: n }, (_, k) => ({ price: r(last - (k + 1) * tick), size: 5 * (k + 1) })),
  };
}

describe("ladder rows", () => {
  const b = book(100, 0.01);
  const rows = ladderRows({
    book: b, tick: 0.01, qty: 1, position: { qty: 2, avg: 99.97 },
    orders: [
      { id: "b", side: "buy", qty: 1, price: 99.95, kind: "limit" },
      { id: "s", side: "sell", qty: 2, price: 100.05, kind: "limit", oco: "g" },
      { id: "far", side: "buy", qty: 1, price: 99.9551, kind: "limit" },
    ],
  });

  it("runs from the highest ask through the last price to the lowest bid", () => {
    expect(rows).toHaveLength(25);
    expect(rows[0]).toMatchObject({ priceText: "100.12", kind: "ask", size: 120, barPct: 100 });
    expect(rows[11]).toMatchObject({ priceText: "100.01", kind: "ask" });
    expect(rows[12]).toMatchObject({ priceText: "100.00", kind: "last", size: null, click: null });
    expect(rows[13]).toMatchObject({ priceText: "99.99", kind: "bid", barPct: (5 / 120) * 100 });
    expect(rows[24].priceText).toBe("99.88");
  });

  it("an ask sells at a limit and a bid buys at a limit", () => {
    const ask = rows.find((r) => r.priceText === "100.05")!;
    expect(ask.click).toEqual({ side: "sell", price: 100.05, kind: "limit", title: "Sell limit 1 @ 100.05" });
    const bid = rows.find((r) => r.priceText === "99.95")!;
    expect(bid.click).toEqual({ side: "buy", price: 99.95, kind: "limit", title: "Buy limit 1 @ 99.95" });
  });

  it("shows resting orders within half a tick in their side's cell, and the entry row", () => {
    const at = (p: string) => rows.find((r) => r.priceText === p)!;
    expect(at("99.95").bidMarkers.map((m) => [m.text, m.className, m.title])).toEqual([
      ["B1", "buy", "Cancel buy limit 1 @ 99.95"],
    ]);
    expect(at("99.96").bidMarkers.map((m) => m.id)).toEqual(["far"]);
    expect(at("100.05").askMarkers.map((m) => [m.text, m.className])).toEqual([["TP2", "tp"]]);
    expect(at("100.05").bidMarkers).toEqual([]);
    expect(rows.filter((r) => r.entry).map((r) => r.priceText)).toEqual(["99.97"]);
  });

  it("prices on a pip tick keep their decimals; an empty book still has its last row", () => {
    const fx = ladderRows({ book: book(1.085, 0.00001, 2), tick: 0.00001, qty: 0.01, step: 0.01, position: { qty: 0, avg: 0 }, orders: [] });
    expect(fx.map((r) => r.priceText)).toEqual(["1.08502", "1.08501", "1.08500", "1.08499", "1.08498"]);
    expect(fx[0].click?.title).toBe("Sell limit 0.01 @ 1.08502");
    const empty = ladderRows({ book: { last: 5, bids: [], asks: [] }, tick: 0.25, qty: 1, position: { qty: 0, avg: 0 }, orders: [] });
    expect(empty.map((r) => r.kind)).toEqual(["last"]);
  });
});

describe("ladder header", () => {
  it.each([
    [{ qty: 0, avg: 0 }, 0, undefined, null],
    [{ qty: 2, avg: 5000.25 }, 1000, undefined, { text: "LONG 2", pnl: "+$1,000", up: true }],
    [{ qty: -0.05, avg: 1.08 }, -12.4, 0.01, { text: "SHORT 0.05", pnl: "-$12", up: false }],
  ])("position %j with profit %s", (pos, pnl, step, want) => {
    expect(ladderPosition(pos, pnl, step)).toEqual(want);
  });
});

describe("a press on a level", () => {
  const ask = { side: "sell" as const, price: 100.05, kind: "limit" as const, title: "Sell limit 1 @ 100.05" };
  const bid = { side: "buy" as const, price: 99.95, kind: "limit" as const, title: "Buy limit 1 @ 99.95" };
  it.each([
    ["an ask above the market", ask, 100, { side: "sell", price: 100.05, kind: "limit" }],
    ["an ask the market rose through before the release", ask, 100.07, { side: "sell", price: 100.05, kind: "stop" }],
    ["a bid below the market", bid, 100.02, { side: "buy", price: 99.95, kind: "limit" }],
    ["a bid the market fell through", bid, 99.9, { side: "buy", price: 99.95, kind: "stop" }],
  ])("%s keeps its level's price", (_, pressed, last, want) => {
    expect(pressedOrder(pressed, last)).toEqual(want);
  });
  it("gives nothing without a press", () => {
    expect(pressedOrder(null, 100)).toBeNull();
  });
});
