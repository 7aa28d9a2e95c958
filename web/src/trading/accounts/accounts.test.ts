import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { SETTINGS_KEY } from "../../app/settings";
import { ACCOUNTS_KEY, AccountsStore, REPLAY_ID, balanceFromSetting, localDayKey, type AccountRules } from "./accounts";
import { MemoryStorage } from "./testkit";

let storage: MemoryStorage;
let clock: number;
let balance: unknown;

const DAY1 = new Date(2026, 0, 5, 10, 0).getTime();
const DAY2 = new Date(2026, 0, 6, 0, 0, 1).getTime();

beforeEach(() => {
  storage = new MemoryStorage();
  setStorageForTests(storage);
  clock = DAY1;
  balance = "100000";
});
afterEach(() => setStorageForTests(undefined));

function store(): AccountsStore {
  return new AccountsStore({ now: () => clock, paperBalance: () => balance });
}

/** A store whose only account has the given rules (ES has point value 50, "X" 1). */
function withRules(rules: Partial<AccountRules>): { s: AccountsStore; id: string } {
  const s = store();
  const id = s.activeId_();
  s.update(id, { rules });
  return { s, id };
}

describe("defaults and helpers", () => {
  it.each<[unknown, number]>([
    ["100000", 100_000],
    ["50000", 50_000],
    ["abc", 100_000],
    ["", 100_000],
    ["0", 100_000],
    ["-5", 100_000],
    ["Infinity", 100_000],
    [undefined, 100_000],
  ])("paperBalance %s → %s", (v, want) => {
    expect(balanceFromSetting(v)).toBe(want);
  });

  it("first start: one account Paper from the setting, active, copy on, written at the first save", () => {
    balance = "abc";
    const s = store();
    const v = s.activeView();
    expect(v.meta).toMatchObject({ name: "Paper", copy: true, rules: { startBalance: 100_000 } });
    expect(v.meta.id).toMatch(/^acct-[0-9a-z]+-1$/);
    expect(s.list()).toHaveLength(1);
    expect(storage.writes).toBe(0);
    s.setCopyMode(true);
    expect((storage.json(ACCOUNTS_KEY) as { metas: unknown[] }).metas).toHaveLength(1);
  });

  it("reads paperBalance from the stored settings by default", () => {
    storage.data.set(SETTINGS_KEY, JSON.stringify({ paperBalance: "25000" }));
    const s = new AccountsStore({ now: () => clock });
    expect(s.activeMeta().rules.startBalance).toBe(25_000);
  });

  it("local day key is unpadded local date", () => {
    expect(localDayKey(new Date(2026, 0, 5, 0, 0).getTime())).toBe("2026-1-5");
    expect(localDayKey(new Date(2026, 11, 31, 23, 59).getTime())).toBe("2026-12-31");
  });
});

describe("copy-trade", () => {
  it("fills on the active account and the copy accounts only", () => {
    const s = store();
    const paper = s.activeId_();
    s.update(paper, { copy: false });
    const b = s.add({ name: "B", rules: { startBalance: 50_000 }, copy: true });
    const c = s.add({ name: "C", rules: { startBalance: 50_000 }, copy: false });
    s.trade("ES", "buy", 1, 5000);
    expect(s.view(paper)!.summary.openPositions).toBe(1); // copy mode off: active only
    expect(s.view(b)!.summary.openPositions).toBe(0);
    s.setCopyMode(true);
    s.trade("ES", "buy", 1, 5000);
    expect([paper, b, c].map((id) => s.view(id)!.summary.openPositions)).toEqual([1, 1, 0]);
    expect(s.tradesToday(paper)).toBe(2);
    expect(s.tradesToday(b)).toBe(1);
    s.flatten("ES", 5002);
    expect([paper, b].map((id) => s.view(id)!.summary.realizedPnl)).toEqual([200, 100]);
  });

  it("during replay trades reach the Replay account alone", () => {
    const s = store();
    s.setCopyMode(true);
    s.add({ name: "B", rules: { startBalance: 1000 }, copy: true });
    s.beginReplay();
    s.trade("ES", "buy", 1, 5000);
    expect(s.list().map((v) => v.summary.openPositions)).toEqual([0, 0]);
    expect(s.active().position("ES")).toEqual({ qty: 1, avg: 5000 });
  });

  it("skips invalid trades without counting them", () => {
    const { s, id } = withRules({ maxTradesPerDay: 1 });
    s.trade("ES", "buy", 0, 5000);
    s.trade("ES", "buy", 1, NaN);
    expect(s.tradesToday(id)).toBe(0);
  });
});

describe("price sources", () => {
  it("live marks of the other source reach no account; unlabelled and own-source marks do", () => {
    const s = new AccountsStore({ now: () => clock, paperBalance: () => balance, markSource: "real" });
    s.trade("ES", "buy", 1, 5000);
    s.placeOrder("ES", "buy", 1, 4000, "limit");
    s.mark("ES", 3900, "live", "synthetic"); // a stand-in series far from the market
    expect(s.activeView().summary.equity).toBe(100_000);
    expect(s.pendingFor("ES")).toHaveLength(1);
    s.mark("ES", 5002, "live", "real");
    s.mark("ES", 5004, "live", undefined, clock);
    expect(s.activeView().summary.unrealizedPnl).toBe(200);
  });
});

describe("pending orders", () => {
  it("a buy limit fills at its own price when the market reaches it", () => {
    const s = store();
    s.mark("ES", 5000, "live", undefined, clock);
    s.placeOrder("ES", "buy", 1, 4990, "limit");
    s.mark("ES", 4992.5, "live", undefined, clock);
    expect(s.pendingFor("ES")).toHaveLength(1);
    s.mark("ES", 4985, "live", undefined, clock);
    expect(s.active().position("ES")).toEqual({ qty: 1, avg: 4990 });
    expect(s.pendingFor("ES")).toEqual([]);
  });

  it.each<[string, string, number, number[], number | null]>([
    ["buy stop triggers on equality", "stop", 101, [100, 101], 101],
    ["buy limit triggers on equality", "limit", 99, [100, 99], 99],
    ["buy stop gapped over fills at the stop", "stop", 101, [100, 103], 101],
    ["buy stop not reached", "stop", 101, [100, 100.99], null],
    ["tick-noisy equality triggers", "limit", 1.08537, [1.1, 1.0853700000000002], 1.08537],
  ])("%s", (_n, kind, price, marks, fill) => {
    const s = store();
    s.mark("EURUSD", marks[0], "live", undefined, clock);
    s.placeOrder("EURUSD", "buy", 1, price, kind as "limit" | "stop");
    for (const m of marks.slice(1)) s.mark("EURUSD", m, "live", undefined, clock);
    expect(s.active().position("EURUSD").avg).toBe(fill ?? 0);
  });

  it("a mark that fills nothing is not written once the day is recorded; a fill is", () => {
    const s = store();
    s.placeOrder("ES", "buy", 1, 4990, "limit");
    s.mark("ES", 5001, "live", undefined, clock); // the day's first touch writes its record
    const writes = storage.writes;
    const cb = vi.fn();
    s.subscribe(cb);
    s.mark("ES", 5000, "live", undefined, clock);
    s.mark("ES", 5000, "live", undefined, clock);
    expect(storage.writes).toBe(writes);
    expect(cb).toHaveBeenCalledTimes(1);
    s.mark("ES", 4990, "live", undefined, clock);
    expect(storage.writes).toBe(writes + 1);
  });

  it("cancel, update and their no-ops", () => {
    const s = store();
    const id = s.placeOrder("ES", "buy", 1, 4990, "limit")!;
    const writes = storage.writes;
    s.updateOrder(id, 4990, "limit");
    s.cancelOrder("nope");
    expect(storage.writes).toBe(writes);
    s.updateOrder(id, 5010, "stop");
    expect(s.pendingFor("ES")[0]).toMatchObject({ price: 5010, kind: "stop" });
    s.cancelOrder(id);
    expect(s.pendingFor("ES")).toEqual([]);
    expect(s.placeOrder("ES", "buy", 0, 4990, "limit")).toBeUndefined();
    expect(s.placeOrder("ES", "buy", 1, NaN, "limit")).toBeUndefined();
  });

  it("an order placed on the wrong side of the market fills at the market, not better", () => {
    const s = store();
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 5000, "live", undefined, clock);
    s.setStop("ES", 5005); // sell stop above the market
    s.mark("ES", 5000.25, "live", undefined, clock);
    expect(s.active().realized).toBe(0.25);
    s.trade("ES", "buy", 1, 5000);
    s.setTarget("ES", 4990); // sell limit below the market
    s.mark("ES", 5000, "live", undefined, clock);
    expect(s.active().realized).toBe(0.25);
    const id = s.placeOrder("ES", "buy", 1, 4995, "limit")!;
    s.updateOrder(id, 5010, "limit"); // dragged above the market, kind kept
    s.mark("ES", 5001, "live", undefined, clock);
    expect(s.active().position("ES")).toEqual({ qty: 1, avg: 5001 });
  });
});

describe("an order fills only on a price traded since it was placed", () => {
  const S = 1000;
  it.each<[string, (s: AccountsStore, id: string) => void, boolean]>([
    ["a price traded a minute before", (s) => s.mark("ES", 4980, "live", undefined, clock - 60 * S), false],
    ["a price of unknown time", (s) => s.mark("ES", 4980), false],
    ["a price traded in the second it was placed", (s) => s.mark("ES", 4980, "live", undefined, Math.floor(clock / S) * S), true],
    ["a price traded later", (s) => s.mark("ES", 4980, "live", undefined, clock + 5 * S), true],
    ["a price traded after it was placed but before it was moved there", (s, id) => {
      clock += 30 * S;
      s.updateOrder(id, 4985, "limit");
      s.mark("ES", 4980, "live", undefined, clock - 10 * S);
    }, false],
  ])("%s", (_n, act, fills) => {
    const s = store();
    s.mark("ES", 5000, "live", undefined, clock);
    const id = s.placeOrder("ES", "buy", 1, 4990, "limit")!;
    act(s, id);
    expect(s.allPending().length === 0).toBe(fills);
  });

  it("in a replay, on a later replayed bar, not on the one shown when it was placed nor an earlier one", () => {
    const s = store();
    const bar = (min: number) => Date.UTC(2025, 5, 2, 14, min);
    s.beginReplay();
    s.mark("ES", 5000, "replay", undefined, bar(10));
    s.placeOrder("ES", "buy", 1, 5000, "limit");
    s.mark("ES", 5000, "replay", undefined, bar(10)); // the same bar again
    s.mark("ES", 5005, "replay", undefined, bar(9)); // stepped back
    expect(s.pendingFor("ES")).toHaveLength(1);
    s.mark("ES", 4995, "replay", undefined, bar(11));
    expect(s.pendingFor("ES")).toEqual([]);
    expect(s.active().position("ES")).toEqual({ qty: 1, avg: 5000 });
  });
});

describe("brackets", () => {
  it("a bracketed entry attaches an OCO pair; the take-profit removes the stop", () => {
    const s = store();
    s.mark("ES", 5000, "live", undefined, clock);
    const id = s.placeOrder("ES", "buy", 1, 4990, "limit")!;
    s.setOrderBracket(id, "tp", 5010);
    s.setOrderBracket(id, "sl", 4980);
    s.mark("ES", 4990, "live", undefined, clock);
    const legs = s.pendingFor("ES");
    expect(legs.map((o) => [o.side, o.kind, o.price, o.qty])).toEqual([
      ["sell", "limit", 5010, 1],
      ["sell", "stop", 4980, 1],
    ]);
    expect(legs[0].oco).toBeDefined();
    expect(legs[0].oco).toBe(legs[1].oco);
    s.mark("ES", 5010, "live", undefined, clock);
    expect(s.active().position("ES").qty).toBe(0);
    expect(s.active().realized).toBe(20);
    expect(s.pendingFor("ES")).toEqual([]);
  });

  it("setOrderBracket clears, ignores legs and unknown ids", () => {
    const s = store();
    const id = s.placeOrder("ES", "buy", 1, 4990, "limit")!;
    s.setOrderBracket(id, "tp", 5010);
    s.setOrderBracket(id, "tp", null);
    expect(s.pendingFor("ES")[0]).not.toHaveProperty("bracketTp");
    s.trade("ES", "buy", 1, 5000);
    s.setStop("ES", 4980);
    const leg = s.bracketLeg("ES", "stop")!;
    s.setOrderBracket(leg.id, "tp", 5050);
    expect(s.bracketLeg("ES", "stop")).not.toHaveProperty("bracketTp");
    s.setOrderBracket("nope", "tp", 1);
  });

  it("legs follow the position: add resizes, closing removes", () => {
    const s = store();
    s.trade("ES", "buy", 2, 5000);
    s.placeBracket("ES", "sell", 2, 5020, 4980);
    s.trade("ES", "buy", 1, 5000);
    expect(s.pendingFor("ES").map((o) => o.qty)).toEqual([3, 3]);
    s.trade("ES", "sell", 3, 5001);
    expect(s.pendingFor("ES")).toEqual([]);
  });

  it("setTarget while flat does nothing; setStop on a long creates one sell stop; TP keeps SL", () => {
    const s = store();
    s.setTarget("ES", 5010);
    expect(s.pendingFor("ES")).toEqual([]);
    s.trade("ES", "buy", 1, 5000);
    s.setStop("ES", 4990);
    expect(s.pendingFor("ES").map((o) => [o.side, o.kind, o.price])).toEqual([["sell", "stop", 4990]]);
    s.setTarget("ES", 5010);
    s.setTarget("ES", 5020);
    expect(s.bracketLeg("ES", "limit")!.price).toBe(5020);
    expect(s.bracketLeg("ES", "stop")!.price).toBe(4990);
    expect(s.exitFor("ES")).toEqual({ side: "sell", qty: 1 });
    s.flatten("ES", 5000);
    expect(s.pendingFor("ES")).toEqual([]);
    expect(s.exitFor("ES")).toBeNull();
  });

  it("a reset account's legs cannot open a position", () => {
    const s = store();
    const id = s.activeId_();
    s.trade("ES", "buy", 1, 5000);
    s.setStop("ES", 4990);
    s.placeOrder("NQ", "buy", 1, 100, "limit");
    s.reset(id);
    expect(s.pendingFor("ES")).toEqual([]);
    expect(s.pendingFor("NQ")).toHaveLength(1); // ordinary orders stay
    s.mark("ES", 4980, "live", undefined, clock);
    expect(s.active().position("ES").qty).toBe(0);
  });

  it("a copy account flattened or reduced by copy-trade keeps no stale legs", () => {
    const s = store();
    const a = s.activeId_();
    const b = s.add({ name: "B", rules: { startBalance: 100_000 }, copy: true });
    s.setCopyMode(true);
    s.trade("ES", "buy", 2, 5000);
    s.setActive(b);
    s.setStop("ES", 4990);
    s.setActive(a);
    s.trade("ES", "sell", 1, 5001); // B now long 1
    expect(s.allPending().filter((o) => o.accountId === b).map((o) => o.qty)).toEqual([1]);
    s.flatten("ES", 5001);
    expect(s.allPending()).toEqual([]);
    s.mark("ES", 4985, "live", undefined, clock);
    expect(s.view(b)!.summary.openPositions).toBe(0);
  });

  it("a leg left without its position never opens one", () => {
    storage.data.set(
      ACCOUNTS_KEY,
      JSON.stringify({
        metas: [{ id: "a", name: "A", rules: { startBalance: 1000 }, copy: false }],
        activeId: "a",
        brokers: {},
        pending: [{ id: "l1", accountId: "a", symbol: "ES", side: "sell", qty: 1, price: 4990, kind: "stop", oco: "g" }],
      }),
    );
    const s = store();
    s.mark("ES", 4980, "live", undefined, clock);
    expect(s.active().position("ES").qty).toBe(0);
    expect(s.allPending()).toEqual([]);
  });
});

describe("accounts", () => {
  it("remove: refused for the last account; the active one hands over; its orders go", () => {
    const s = store();
    const a = s.activeId_();
    s.remove(a);
    expect(s.list()).toHaveLength(1);
    const b = s.add({ name: "B", rules: { startBalance: 1000 }, copy: false });
    expect(s.activeId_()).toBe(a); // add does not activate
    s.setActive(b);
    s.placeOrder("ES", "buy", 1, 4990, "limit");
    s.remove(b);
    expect(s.activeId_()).toBe(a);
    expect(s.allPending()).toEqual([]);
    s.mark("ES", 4980, "live", undefined, clock); // no crash, no fill
    expect(s.active().position("ES").qty).toBe(0);
  });

  it("activeLedger walks back from the balance", () => {
    const s = store();
    s.trade("ES", "buy", 1, 5000);
    s.trade("ES", "sell", 1, 5003); // +150
    s.trade("X", "buy", 50, 10);
    s.trade("X", "sell", 50, 9); // -50
    expect(s.activeView().summary.balance).toBe(100_100);
    expect(s.activeLedger().map((r) => [r.symbol, r.pnl, r.balanceAfter])).toEqual([
      ["X", -50, 100_100],
      ["ES", 150, 100_150],
    ]);
  });

  it("peak and day record roll over at local midnight", () => {
    const { s, id } = withRules({ startBalance: 1000, dailyLossLimit: 100 });
    s.trade("X", "buy", 10, 10);
    s.mark("X", 15, "live", undefined, clock); // equity 1050
    s.mark("X", 12, "live", undefined, clock); // 1020
    expect(s.view(id)!.rules[0].left).toBe(100); // day started at 1000
    clock = DAY2;
    s.mark("X", 11, "live", undefined, clock); // new day starts at 1010
    s.mark("X", 10, "live", undefined, clock); // 1000: -10 on the day
    expect(s.view(id)!.rules[0].left).toBe(90);
    s.update(id, { rules: { trailingDrawdown: 500 } });
    expect(s.view(id)!.rules[0]).toMatchObject({ key: "drawdown", left: 450 });
  });
});

describe("replay account", () => {
  it("begin and end", () => {
    const s = store();
    const paper = s.activeId_();
    balance = "25000";
    s.beginReplay();
    expect(s.isReplayActive()).toBe(true);
    expect(s.activeId_()).toBe(REPLAY_ID);
    expect(s.activeView().meta).toMatchObject({ name: "Replay", replay: true, copy: false, rules: { startBalance: 25_000 } });
    expect(s.list().map((v) => v.meta.id)).toEqual([paper]);
    s.trade("ES", "buy", 1, 5000);
    s.placeOrder("ES", "sell", 1, 5010, "limit");
    s.endReplay();
    expect(s.isReplayActive()).toBe(false);
    expect(s.activeId_()).toBe(paper);
    const stored = storage.json(ACCOUNTS_KEY) as { metas: { id: string }[]; brokers: Record<string, unknown> };
    expect(stored.metas.map((m) => m.id)).toEqual([paper]);
    expect(Object.keys(stored.brokers)).toEqual([paper]);
    s.beginReplay();
    expect(s.active().position("ES").qty).toBe(0);
    expect(s.pendingFor("ES")).toEqual([]);
    s.beginReplay(); // already in replay: still returns to paper
    s.endReplay();
    expect(s.activeId_()).toBe(paper);
  });

  it("a reload during replay activates the first listed account and drops the Replay orders", () => {
    const s = store();
    const paper = s.activeId_();
    s.beginReplay();
    s.placeOrder("ES", "buy", 1, 4990, "limit");
    const t = store();
    expect(t.activeId_()).toBe(paper);
    expect(t.allPending()).toEqual([]);
    t.mark("ES", 4980, "live", undefined, clock);
    expect(t.active().position("ES").qty).toBe(0);
  });

  it("replayed prices reach only the Replay account; live prices only the real ones", () => {
    const { s, id } = withRules({ startBalance: 50_000, dailyLossLimit: 500, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    s.placeOrder("NQ", "buy", 1, 100, "limit");
    s.beginReplay();
    s.placeOrder("NQ", "buy", 1, 90, "limit");
    s.mark("ES", 4000, "replay", undefined, clock);
    s.mark("NQ", 50, "replay", undefined, clock);
    expect(s.isLocked(id)).toBeNull();
    expect(s.view(id)!.summary.unrealizedPnl).toBe(0);
    expect(s.active().position("NQ")).toEqual({ qty: 1, avg: 90 });
    s.mark("NQ", 100, "live", undefined, clock); // live
    const real = s.allPending().filter((o) => o.accountId === id);
    expect(real).toEqual([]);
    expect(s.view(id)!.summary.openPositions).toBe(2);
    expect(s.active().markOf("NQ")).toBe(90);
    s.endReplay();
    s.mark("ES", 4000, "replay", undefined, clock); // no replay running: ignored
    expect(s.isLocked(id)).toBeNull();
  });
});
