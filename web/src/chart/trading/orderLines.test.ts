import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import type { Candle } from "../../bridge/records";
import { AccountsStore } from "../../trading/accounts/accounts";
import { ActiveBroker } from "../../trading/brokerage/activeBroker";
import { accountsFixture, MemoryStorage } from "../../trading/accounts/testkit";
import { LiveBars } from "../library/liveBars";
import {
  applyRelease, dragPreview, linesKey, NO_PREVIEW, openPnlText, planLines, releaseAction, watchLines, type DragTarget, type LineOrder,
  type LinesInput,
} from "./orderLines";

beforeEach(() => setStorageForTests(new MemoryStorage()));
afterEach(() => setStorageForTests(undefined));

const FLAT = { qty: 0, avg: 0 };
const base: LinesInput = { orders: [], position: FLAT, current: 100, tick: 0.25, pv: 1, paper: true, preview: NO_PREVIEW };
const buyLimit: LineOrder = { id: "o1", side: "buy", qty: 1, price: 99, kind: "limit" };

/** Drags `target` to each raw price in turn and returns the release. */
function drag(target: DragTarget, prices: number[], newestClose = 100) {
  let p = NO_PREVIEW;
  for (const raw of prices) p = dragPreview(target, raw, 0.25, newestClose, p);
  return { preview: p, release: releaseAction(target, p) };
}

describe("lines", () => {
  it("labels orders, legs and the position, with the tick's decimals", () => {
    const lines = planLines({
      ...base,
      tick: 0.25, pv: 50, current: 5010.25,
      position: { qty: 2, avg: 5000.25 },
      orders: [
        { ...buyLimit, price: 4990 },
        { id: "t", side: "sell", qty: 2, price: 5020, kind: "limit", oco: "g" },
        { id: "s", side: "sell", qty: 2, price: 4980.5, kind: "stop", oco: "g" },
      ],
    });
    expect(lines.map((l) => [l.className, l.label, l.tag])).toEqual([
      ["oline buy", "BUY LIMIT 1", "4990.00"],
      ["oline tp", "TP 2", "5020.00"],
      ["oline sl", "SL 2", "4980.50"],
      ["posline long", "LONG 2 @ 5000.25", ""],
    ]);
    const pos = lines[3];
    expect(pos.pnl).toEqual({ text: "+$1000", up: true });
    expect(pos.button?.title).toBe("Close position (flatten at market)");
    // both legs exist: the position offers no grip
    expect(pos.grips).toEqual([]);
  });

  it.each([
    [1000, "+$1000", true],
    [-1234.6, "-$1235", false],
    [-0.4, "+$0", true],
    [12345678, "+$12345678", true],
  ])("open profit %s reads %s", (amount, text, up) => {
    expect(openPnlText(amount)).toEqual({ text, up });
  });

  it("a short position loses as the price rises", () => {
    const [pos] = planLines({ ...base, position: { qty: -3, avg: 100 }, current: 101, pv: 10 });
    expect(pos.label).toBe("SHORT 3 @ 100.00");
    expect(pos.pnl).toEqual({ text: "-$30", up: false });
    expect(pos.grips.map((g) => g.which)).toEqual(["tp", "sl"]);
  });

  it("an order bracket shows as a ghost line and takes its grip away; clearing it is the ghost's button", () => {
    const lines = planLines({ ...base, orders: [{ ...buyLimit, bracketTp: 102 }] });
    expect(lines[0].grips.map((g) => g.which)).toEqual(["sl"]);
    const g = lines[1];
    expect([g.className, g.label, g.tag]).toEqual(["oline tp ghost", "TP", "102.00"]);
    expect(g.button).toEqual({ title: "Clear", action: { op: "clearBracket", id: "o1", which: "tp" } });
    expect(g.drag).toEqual({ type: "bracket", target: "o1", which: "tp" });
  });

  it("with the brokerage there are no drag handles, grips or ghosts, but the cancel button stays", () => {
    const lines = planLines({ ...base, paper: false, position: { qty: 1, avg: 99 }, orders: [{ ...buyLimit, bracketTp: 102 }] });
    expect(lines.map((l) => l.className)).toEqual(["oline buy", "posline long"]);
    expect(lines.every((l) => l.grips.length === 0 && l.drag === null)).toBe(true);
    expect(lines[0].button?.action).toEqual({ op: "cancel", id: "o1" });
  });
});

describe("dragging", () => {
  const order: DragTarget = { type: "order", id: "o1", side: "buy", kind: "limit", leg: null };

  it("a buy limit dragged above the market becomes a buy stop, on the tick", () => {
    const { preview, release } = drag(order, [99.6, 100.9, 101.1]);
    expect(release).toEqual({ op: "updateOrder", id: "o1", price: 101, kind: "stop" });
    const [line] = planLines({ ...base, orders: [buyLimit], preview });
    expect([line.label, line.tag, line.price]).toEqual(["BUY STOP 1", "101.00", 101]);
  });

  it("a press without a move changes nothing", () => {
    expect(releaseAction(order, NO_PREVIEW)).toBeNull();
  });

  it("without bars the price itself decides the kind", () => {
    expect(drag(order, [105], 0).release).toMatchObject({ kind: "limit" });
  });

  it("snaps without float noise on a fine tick", () => {
    const fx: DragTarget = { type: "bracket", target: "pos", which: "tp" };
    expect(dragPreview(fx, 1.085371, 0.00001, 1.09, NO_PREVIEW).bracket?.price).toBe(1.08537);
  });

  it("a leg keeps its kind and moves the pair's take-profit, keeping the stop-loss", () => {
    const s = new AccountsStore();
    s.trade("ES", "buy", 1, 100);
    s.mark("ES", 100);
    s.setStop("ES", 98);
    s.setTarget("ES", 103);
    const tp = s.pendingFor("ES").find((o) => o.kind === "limit")!;
    const { release } = drag({ type: "order", id: tp.id, side: "sell", kind: "limit", leg: "tp" }, [99.1, 104.1]);
    expect(release).toEqual({ op: "setTarget", price: 104 });
    applyRelease(release!, "ES", s);
    expect(s.pendingFor("ES").map((o) => [o.kind, o.price]).sort()).toEqual([["limit", 104], ["stop", 98]]);
  });

  it("grips set the position's brackets and an order's", () => {
    const s = new AccountsStore();
    s.trade("ES", "buy", 1, 100);
    const id = s.placeOrder("ES", "buy", 1, 97, "limit")!;
    applyRelease(drag({ type: "bracket", target: "pos", which: "sl" }, [96.9]).release!, "ES", s);
    applyRelease(drag({ type: "bracket", target: id, which: "tp" }, [99.4]).release!, "ES", s);
    const legs = s.pendingFor("ES").filter((o) => o.oco);
    expect(legs.map((o) => [o.side, o.kind, o.price])).toEqual([["sell", "stop", 97]]);
    expect(s.pendingFor("ES").find((o) => o.id === id)?.bracketTp).toBe(99.5);
    // while a position grip is dragged, one ghost without a clear button follows it
    const { preview } = drag({ type: "bracket", target: "pos", which: "tp" }, [103]);
    const ghost = planLines({ ...base, position: { qty: 1, avg: 100 }, preview }).find((l) => l.key === "g:pos:tp");
    expect([ghost?.price, ghost?.button]).toEqual([103, null]);
  });

  it("a stop dragged through the market fills at the market, not at the better dragged price", () => {
    const s = new AccountsStore();
    s.trade("ES", "buy", 1, 100);
    s.mark("ES", 100);
    s.setStop("ES", 98);
    const sl = s.pendingFor("ES").find((o) => o.oco)!;
    const { release } = drag({ type: "order", id: sl.id, side: "sell", kind: "stop", leg: "sl" }, [105]);
    applyRelease(release!, "ES", s);
    s.mark("ES", 100, "live", undefined, Date.now());
    expect(s.active().position("ES").qty).toBe(0);
    expect(s.active().realized).toBe(0);
  });
});

describe("the trading layer's watch", () => {
  function setup() {
    const accounts = accountsFixture().store();
    const broker = new ActiveBroker({ accounts, brokerSetting: () => "paper" });
    // The chart's live bars, rendered at once: each price after the first moves the newest bar in place.
    const live: LiveBars = new LiveBars({ setState: (d) => live.markRendered(d), refresh: () => {} });
    const bar = (close: number): Candle => ({ time: 0, open: 5000, high: 5000, low: 5000, close, volume: 1 });
    live.replace({ symbol: "ES", bars: [bar(5000)] });
    live.merge("ES", bar(5000));
    const price = (close: number) => expect(live.merge("ES", bar(close))).toBe("tick");
    // The view: lines drawn at each redraw from the broker and the chart's live price.
    const plan = () => planLines({
      orders: broker.pendingFor("ES"), position: broker.position("ES"), current: live.current.bars[0].close, tick: 0.25,
      pv: broker.pointValue(50), paper: true, preview: NO_PREVIEW,
    });
    let drawn = linesKey(plan());
    let redraws = 0;
    const stop = watchLines([(cb) => broker.subscribe(cb), live.subscribe], plan, () => drawn, () => {
      redraws++;
      drawn = linesKey(plan());
    });
    return { accounts, broker, price, stop, redraws: () => redraws, drawn: () => drawn };
  }

  it("is not redrawn by marks and trades of another symbol, nor by ticks while nothing is drawn", () => {
    const { accounts, broker, price, redraws } = setup();
    accounts.trade("NQ", "buy", 1, 18000);
    broker.mark("NQ", 18050, "live", "real");
    broker.mark("ES", 5001, "live", "real");
    price(5001);
    price(5002);
    expect(redraws()).toBe(0);
  });

  it("is redrawn for its own orders, and for ticks that change the open profit only while a position is open", () => {
    const { accounts, broker, price, redraws, drawn } = setup();
    accounts.placeOrder("ES", "buy", 1, 4990, "limit");
    expect(redraws()).toBe(1);
    price(5001); // an order line has no profit: the tick changes nothing drawn
    expect(redraws()).toBe(1);
    broker.trade("ES", "buy", 1, 5000);
    expect(redraws()).toBe(2);
    price(5002);
    expect(redraws()).toBe(3);
    expect(drawn()).toContain("+$100");
    price(5002); // the same price again
    broker.mark("NQ", 18000, "live", "real");
    expect(redraws()).toBe(3);
  });

  it("stops being told once stopped", () => {
    const { accounts, price, stop, redraws } = setup();
    stop();
    accounts.placeOrder("ES", "buy", 1, 4990, "limit");
    price(5003);
    expect(redraws()).toBe(0);
  });
});
