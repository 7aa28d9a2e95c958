import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { AccountsStore } from "../accounts/accounts";
import { ActiveBroker, AlpacaAdapter, NOT_TRADABLE, POLL_MS, orderFromBroker, positionFromBroker } from "./activeBroker";
import type { AlpacaOrder, AlpacaPosition } from "../../bridge/records";
import type { BrokerageApi, PlaceOrderArgs } from "./brokerage";
import { subscribeNotices, type Notice } from "../alerts/notices";
import { MemoryStorage } from "../accounts/testkit";

function fakeApi() {
  const calls: [string, unknown?][] = [];
  const state = {
    positions: [] as AlpacaPosition[],
    orders: [] as AlpacaOrder[],
    paperMode: true,
    fail: new Set<string>(),
  };
  const answer = <T>(name: string, value: T, arg?: unknown): Promise<T> => {
    calls.push(arg === undefined ? [name] : [name, arg]);
    return state.fail.has(name) ? Promise.reject(`${name} refused`) : Promise.resolve(value);
  };
  const api: BrokerageApi = {
    connected: () => answer("connected", true),
    account: () => answer("account", { status: "ACTIVE", currency: "USD", equity: 1, cash: 1, buying_power: 1, paper: true }),
    positions: () => answer("positions", state.positions),
    quote: (s) => answer("quote", { symbol: s, last: 1, bid: 1, ask: 1, change: 0, change_pct: 0 }, s),
    status: () => answer("status", { paper_connected: true, live_connected: true, paper_mode: state.paperMode }),
    setMode: (p) => answer("setMode", null, p),
    placeOrder: (a: PlaceOrderArgs) => answer("placeOrder", { id: "o1", symbol: a.symbol, side: a.side, qty: a.qty, order_type: a.orderType, status: "accepted", filled_qty: 0, limit_price: a.limitPrice, live: false }, a),
    orders: () => answer("orders", state.orders),
    cancelOrder: (id) => answer("cancelOrder", null, id),
    closePosition: (s) => answer("closePosition", null, s),
  };
  const sent = () => calls.filter(([n]) => n !== "positions" && n !== "orders" && n !== "status");
  return { api, calls, state, sent };
}

let setting: unknown;
let warn: ReturnType<typeof vi.fn<(...args: unknown[]) => void>>;
let confirm: ReturnType<typeof vi.fn<(text: string) => Promise<boolean>>>;
let notices: Notice[];
let offNotices: () => void;

function setup() {
  const f = fakeApi();
  const accounts = new AccountsStore({ now: () => Date.UTC(2026, 0, 5, 12), paperBalance: () => "100000" });
  const adapter = new AlpacaAdapter({ api: f.api, warn, confirm });
  const broker = new ActiveBroker({ accounts, adapters: { alpaca: adapter }, brokerSetting: () => setting });
  return { ...f, accounts, adapter, broker };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  setStorageForTests(new MemoryStorage());
  setting = "paper";
  warn = vi.fn<(...args: unknown[]) => void>();
  confirm = vi.fn<(text: string) => Promise<boolean>>(() => Promise.resolve(true));
  notices = [];
  offNotices = subscribeNotices((n) => notices.push(n));
});
afterEach(() => {
  offNotices();
  vi.useRealTimers();
  setStorageForTests(undefined);
});

describe("routing", () => {
  it.each(["paper", "unknown", undefined, 5])("setting %s trades on paper", async (v) => {
    setting = v;
    const t = setup();
    t.broker.trade("AAPL", "buy", 10, 180);
    await flush();
    expect(t.broker.currentAdapter()).toBeNull();
    expect(t.broker.position("AAPL")).toEqual({ qty: 10, avg: 180 });
    expect(t.sent()).toEqual([]);
  });

  it("alpaca: a market order with the exact arguments, the price not sent, then a refresh", async () => {
    setting = "alpaca";
    const t = setup();
    t.broker.trade("AAPL", "buy", 10, 123.45);
    await flush();
    expect(t.calls).toEqual([
      ["placeOrder", { symbol: "AAPL", side: "buy", qty: 10, orderType: "market", limitPrice: null, tif: "day" }],
      ["positions"],
      ["orders"],
    ]);
    expect(t.accounts.active().position("AAPL").qty).toBe(0);
  });

  it("alpaca: limit orders are gtc; stop orders send nothing and warn", async () => {
    setting = "alpaca";
    const t = setup();
    t.broker.placeOrder("AAPL", "sell", 5, 190, "limit");
    t.broker.placeOrder("AAPL", "buy", 5, 190, "stop");
    await flush();
    expect(t.sent()).toEqual([["placeOrder", { symbol: "AAPL", side: "sell", qty: 5, orderType: "limit", limitPrice: 190, tif: "gtc" }]]);
    expect(warn).toHaveBeenCalledWith("[activeBroker] stop orders is not wired for alpaca yet — no action taken.");
  });

  it.each<[string, (b: ActiveBroker) => void, string]>([
    ["updateOrder", (b) => b.updateOrder("x", 1, "limit"), "drag-to-reprice (order replace)"],
    ["placeBracket", (b) => b.placeBracket("AAPL", "sell", 1, 200, 150), "brackets"],
    ["setTarget", (b) => b.setTarget("AAPL", 200), "take-profit"],
    ["setStop", (b) => b.setStop("AAPL", 150), "stop-loss"],
    ["setOrderBracket", (b) => b.setOrderBracket("x", "tp", 200), "order bracket"],
  ])("alpaca: %s is not supported", async (_n, op, name) => {
    setting = "alpaca";
    const t = setup();
    op(t.broker);
    await flush();
    expect(t.sent()).toEqual([]);
    expect(warn).toHaveBeenCalledWith(`[activeBroker] ${name} is not wired for alpaca yet — no action taken.`);
    expect(notices).toEqual([]);
  });

  it("alpaca and replay running: trades fill on the Replay paper account", async () => {
    setting = "alpaca";
    const t = setup();
    t.accounts.beginReplay();
    t.broker.trade("AAPL", "buy", 10, 180);
    t.broker.mark("AAPL", 185, "replay");
    await flush();
    expect(t.sent()).toEqual([]);
    expect(t.accounts.activeMeta().name).toBe("Replay");
    expect(t.broker.position("AAPL")).toEqual({ qty: 10, avg: 180 });
    expect(t.broker.unrealized("AAPL", 185)).toBe(50);
    t.accounts.endReplay();
    expect(t.broker.currentAdapter()).not.toBeNull();
  });

  it("alpaca: marks leave the paper accounts untouched", () => {
    setting = "alpaca";
    const t = setup();
    setting = "paper";
    t.broker.placeOrder("ES", "buy", 1, 4990, "limit");
    setting = "alpaca";
    const at = Date.UTC(2026, 0, 5, 12);
    t.broker.mark("ES", 4980, "live", undefined, at);
    expect(t.accounts.active().position("ES").qty).toBe(0);
    expect(t.accounts.active().markOf("ES")).toBeUndefined();
    setting = "paper";
    t.broker.mark("ES", 4980, "live", undefined, at);
    expect(t.accounts.active().position("ES").qty).toBe(1);
  });

  it("paper: every operation reaches the accounts store", () => {
    const t = setup();
    t.broker.trade("ES", "buy", 1, 5000);
    t.broker.setStop("ES", 4990);
    t.broker.setTarget("ES", 5010);
    expect(t.broker.pendingFor("ES").map((o) => o.kind)).toEqual(["limit", "stop"]);
    t.broker.placeOrder("NQ", "buy", 1, 100, "limit");
    const id = t.broker.pendingFor("NQ")[0].id;
    t.broker.setOrderBracket(id, "tp", 110);
    t.broker.updateOrder(id, 101, "limit");
    expect(t.broker.pendingFor("NQ")[0]).toMatchObject({ price: 101, bracketTp: 110 });
    t.broker.cancelOrder(id);
    expect(t.broker.pendingFor("NQ")).toEqual([]);
    t.broker.placeBracket("ES", "sell", 1, 5020, null);
    expect(t.broker.pendingFor("ES").map((o) => o.price)).toEqual([5020]);
    t.broker.flatten("ES", 5004);
    expect(t.broker.position("ES").qty).toBe(0);
    expect(t.accounts.active().realized).toBe(4);
  });
});

describe("failures", () => {
  it("a rejected market order warns and posts a notice with the rejection text", async () => {
    setting = "alpaca";
    const t = setup();
    t.state.fail.add("placeOrder");
    t.broker.trade("AAPL", "buy", 10, 1);
    await flush();
    expect(warn).toHaveBeenCalledWith("[activeBroker] alpaca market order failed:", "placeOrder refused");
    expect(notices).toEqual([{ title: "market order failed", text: "placeOrder refused" }]);
    expect(t.calls.map(([n]) => n)).toEqual(["placeOrder"]); // no refresh after a failure
  });

  it.each<[string, (b: ActiveBroker) => void, string, string]>([
    ["limit order", (b) => b.placeOrder("AAPL", "buy", 1, 100, "limit"), "placeOrder", "limit order failed"],
    ["cancel", (b) => b.cancelOrder("o9"), "cancelOrder", "cancel failed"],
    ["flatten", (b) => b.flatten("AAPL", 1), "closePosition", "flatten failed"],
  ])("a failed %s is announced", async (_n, op, cmd, title) => {
    setting = "alpaca";
    const t = setup();
    t.state.fail.add(cmd);
    op(t.broker);
    await flush();
    expect(notices).toEqual([{ title, text: `${cmd} refused` }]);
  });

  it("futures and forex symbols never reach the stock brokerage and read flat", async () => {
    setting = "alpaca";
    const t = setup();
    t.state.positions = [{ symbol: "CL", qty: 100, side: "long", avg_entry: 60, current_price: 61, market_value: 0, unrealized_pl: 0, unrealized_plpc: 0 }];
    await t.adapter.refresh();
    expect(t.broker.position("CL")).toEqual({ qty: 0, avg: 0 });
    t.broker.trade("CL", "buy", 1, 70);
    t.broker.placeOrder("EURUSD", "buy", 1, 1.08, "limit");
    t.broker.flatten("ES", 5000);
    await flush();
    expect(t.sent()).toEqual([]);
    expect(notices).toEqual([
      { title: "market order failed", text: NOT_TRADABLE },
      { title: "limit order failed", text: NOT_TRADABLE },
      { title: "flatten failed", text: NOT_TRADABLE },
    ]);
  });

  it("open profit counts shares at the brokerage, the instrument's point value on paper", () => {
    const t = setup();
    expect(t.broker.pointValue(50)).toBe(50);
    setting = "alpaca";
    expect(t.broker.pointValue(50)).toBe(1);
  });
});

describe("live flatten", () => {
  it("asks first in live mode: no sends nothing, yes closes", async () => {
    setting = "alpaca";
    const t = setup();
    t.state.paperMode = false;
    confirm.mockResolvedValueOnce(false);
    t.broker.flatten("AAPL", 1);
    await flush();
    expect(confirm).toHaveBeenCalledWith("Close your entire AAPL position at market? This places a real-money order.");
    expect(t.sent()).toEqual([]);
    t.broker.flatten("AAPL", 1);
    await flush();
    expect(t.sent()).toEqual([["closePosition", "AAPL"]]);
  });

  it("paper mode closes without asking; an unknown mode asks", async () => {
    setting = "alpaca";
    const t = setup();
    t.broker.flatten("AAPL", 1);
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(t.sent()).toEqual([["closePosition", "AAPL"]]);
    t.state.fail.add("status");
    confirm.mockResolvedValueOnce(false);
    t.broker.flatten("AAPL", 1);
    await flush();
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(t.sent()).toHaveLength(1);
  });
});

describe("mapping", () => {
  it.each<[Partial<AlpacaPosition>, { qty: number; avg: number }]>([
    [{ side: "short", qty: 5, avg_entry: 180 }, { qty: -5, avg: 180 }],
    [{ side: "short", qty: -5, avg_entry: 180 }, { qty: -5, avg: 180 }],
    [{ side: "long", qty: 3, avg_entry: 10.5 }, { qty: 3, avg: 10.5 }],
  ])("position %o", (p, want) => {
    expect(positionFromBroker(p as AlpacaPosition)).toEqual(want);
  });

  it.each<[Partial<AlpacaOrder>, object]>([
    [{ order_type: "limit", limit_price: null, side: "buy" }, { kind: "limit", price: 0, side: "buy" }],
    [{ order_type: "limit", limit_price: 99.5, side: "sell" }, { kind: "limit", price: 99.5, side: "sell" }],
    [{ order_type: "market", limit_price: null, side: "buy" }, { kind: "stop", price: 0 }],
    [{ order_type: "stop", limit_price: null, side: "short" }, { kind: "stop", side: "buy" }],
  ])("order %o", (o, want) => {
    expect(orderFromBroker({ id: "x", symbol: "AAPL", qty: 1, status: "new", filled_qty: 0, live: false, ...o } as AlpacaOrder)).toMatchObject({
      id: "x",
      accountId: "alpaca",
      symbol: "AAPL",
      qty: 1,
      ...want,
    });
  });

  it("cached positions and orders answer the facade", async () => {
    setting = "alpaca";
    const t = setup();
    t.state.positions = [{ symbol: "AAPL", qty: 5, side: "short", avg_entry: 180, current_price: 0, market_value: 0, unrealized_pl: 0, unrealized_plpc: 0 }];
    t.state.orders = [{ id: "o1", symbol: "AAPL", side: "buy", qty: 2, order_type: "limit", status: "new", filled_qty: 0, limit_price: 170, live: false }];
    await t.adapter.refresh();
    expect(t.broker.position("AAPL")).toEqual({ qty: -5, avg: 180 });
    expect(t.broker.unrealized("AAPL", 175)).toBe(25);
    expect(t.broker.pendingFor("AAPL")).toEqual([{ id: "o1", accountId: "alpaca", symbol: "AAPL", side: "buy", qty: 2, price: 170, kind: "limit" }]);
    t.state.fail.add("orders");
    t.state.positions = [];
    await t.adapter.refresh();
    expect(t.broker.position("AAPL").qty).toBe(-5); // failed refresh keeps the last good copy
  });

  it("a late answer of an older refresh does not overwrite a newer one", async () => {
    const t = setup();
    let releaseOld: (v: AlpacaPosition[]) => void = () => {};
    const old = new Promise<AlpacaPosition[]>((r) => (releaseOld = r));
    const positions = vi.spyOn(t.api, "positions");
    positions.mockReturnValueOnce(old);
    const first = t.adapter.refresh();
    t.state.positions = [{ symbol: "AAPL", qty: 1, side: "long", avg_entry: 2, current_price: 0, market_value: 0, unrealized_pl: 0, unrealized_plpc: 0 }];
    await t.adapter.refresh();
    releaseOld([]);
    await first;
    expect(t.adapter.position("AAPL").qty).toBe(1);
  });
});

describe("polling", () => {
  it("runs only while something watches and the brokerage is in force", async () => {
    setting = "alpaca";
    const t = setup();
    const refreshes = () => t.calls.filter(([n]) => n === "positions").length;
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    expect(refreshes()).toBe(0);
    const w1 = vi.fn();
    const off1 = t.broker.subscribe(w1);
    await flush();
    expect(refreshes()).toBe(1);
    expect(w1).toHaveBeenCalledTimes(1); // the refresh's answer
    const off2 = t.broker.subscribe(() => {});
    await flush();
    expect(refreshes()).toBe(1); // one timer page-wide
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(refreshes()).toBe(2);
    off1();
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(refreshes()).toBe(3);
    off2();
    expect(t.broker.isPolling()).toBe(false);
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    expect(refreshes()).toBe(3);
  });

  it("switching to paper stops the timer at the next refreshActiveBroker, which calls every watcher", async () => {
    setting = "alpaca";
    const t = setup();
    const w = vi.fn();
    t.broker.subscribe(w);
    await flush();
    expect(t.broker.isPolling()).toBe(true);
    setting = "paper";
    w.mockClear();
    t.broker.refreshActiveBroker();
    expect(t.broker.isPolling()).toBe(false);
    expect(w).toHaveBeenCalledTimes(1);
    const before = t.calls.length;
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    expect(t.calls.length).toBe(before);
    setting = "alpaca";
    t.broker.refreshActiveBroker();
    expect(t.broker.isPolling()).toBe(true);
  });

  it("replay stops the brokerage polling at the next polling step", async () => {
    setting = "alpaca";
    const t = setup();
    t.broker.subscribe(() => {});
    t.accounts.beginReplay();
    t.broker.refreshActiveBroker();
    expect(t.broker.isPolling()).toBe(false);
  });

  it("watchers also hear paper changes, until they unsubscribe", () => {
    const t = setup();
    const w = vi.fn();
    const off = t.broker.subscribe(w);
    t.broker.trade("ES", "buy", 1, 5000);
    expect(w).toHaveBeenCalledTimes(1);
    off();
    off();
    t.broker.trade("ES", "buy", 1, 5000);
    expect(w).toHaveBeenCalledTimes(1);
  });
});
