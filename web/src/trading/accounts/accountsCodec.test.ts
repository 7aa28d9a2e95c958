import { beforeEach, afterEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { ACCOUNTS_KEY } from "./accountsCodec";
import { accountsFixture, type AccountsFixture } from "./testkit";

let f: AccountsFixture;
beforeEach(() => {
  f = accountsFixture();
});
afterEach(() => setStorageForTests(undefined));

describe("persistence", () => {
  it("round-trips through a new store", () => {
    const s = f.store();
    const a = s.activeId_();
    const b = s.add({ name: "Eval 1", firm: "Desk", rules: { startBalance: 50_000, trailingDrawdown: 2500, lockOnLoss: true, maxTradesPerDay: 9 }, copy: true });
    s.setCopyMode(true);
    s.trade("ES", "buy", 2, 5000);
    s.trade("ES", "sell", 1, 5004);
    s.mark("ES", 5010);
    s.setStop("ES", 4990);
    const o = s.placeOrder("NQ", "sell", 1, 20_000, "limit")!;
    s.setOrderBracket(o, "sl", 20_100);
    s.setActive(b);
    const t = f.store();
    expect(t.activeId_()).toBe(b);
    expect(t.isCopyMode()).toBe(true);
    expect(t.list().map((v) => v.meta)).toEqual(s.list().map((v) => v.meta));
    expect(t.allPending()).toEqual(s.allPending());
    expect(t.view(a)!.summary.balance).toBe(s.view(a)!.summary.balance);
    // marks are not stored: B's open profit of 500 reads 0 until a new price arrives
    expect(t.view(b)!.rules).toEqual([{ key: "drawdown", label: "Drawdown", left: 2000, limit: 2500, state: "ok" }]);
    expect(t.tradesToday(a)).toBe(2);
    expect(t.active().getLedger()).toEqual(s.active().getLedger());
    expect(t.view(a)!.summary.unrealizedPnl).toBe(0);
  });

  it.each([["not json"], ["null"], ['{"metas": []}'], ['{"metas": 5}'], ["[1,2]"]])("unusable record %s gives the default account", (text) => {
    f.storage.data.set(ACCOUNTS_KEY, text);
    const s = f.store();
    expect(s.list().map((v) => v.meta.name)).toEqual(["Paper"]);
  });

  it("failing storage: default account, store keeps working from memory", () => {
    f.storage.failReads = true;
    f.storage.failWrites = true;
    const s = f.store();
    s.trade("ES", "buy", 1, 5000);
    expect(s.active().position("ES").qty).toBe(1);
  });

  it("bad stored entries are dropped one by one, the rest kept", () => {
    f.storage.data.set(
      ACCOUNTS_KEY,
      JSON.stringify({
        metas: [
          { id: "a", name: "A", rules: { startBalance: 1000, trailingDrawdown: "x", dailyLossLimit: 50, lockOnLoss: "yes" }, copy: true },
          { name: "no id", rules: { startBalance: 1 } },
          { id: "b", name: 7, rules: { startBalance: -4 } },
          { id: "a", name: "duplicate", rules: { startBalance: 1 } },
          { id: "replay", name: "Replay", rules: { startBalance: 1 }, replay: true },
          null,
        ],
        activeId: "zzz",
        copyMode: "yes",
        brokers: { a: { positions: [["ES", { qty: 1, avg: 5000 }]] }, b: "garbage" },
        peak: [["a", 1200], ["b", "high"], ["ghost", 5]],
        day: [["a", { date: "2026-1-5", equity: 990 }], ["b", { date: 5, equity: 1 }]],
        locked: [["a", { reason: "drawdown" }], ["b", { reason: "bored" }]],
        trades: [["a", { date: "2026-1-5", count: 3 }], ["b", { date: "2026-1-5", count: -1 }]],
        pending: [
          { id: "p1", accountId: "a", symbol: "ES", side: "buy", qty: 1, price: 4990, kind: "limit", bracketTp: "x" },
          { id: "p2", accountId: "ghost", symbol: "ES", side: "buy", qty: 1, price: 4990, kind: "limit" },
          { id: "p3", accountId: "a", symbol: "ES", side: "hold", qty: 1, price: 4990, kind: "limit" },
          { id: "p4", accountId: "a", symbol: "ES", side: "buy", qty: 0, price: 4990, kind: "limit" },
          { id: "p5", accountId: "b", symbol: "ES", side: "sell", qty: 1, price: 5010, kind: "stop" },
          { id: "p6", accountId: "replay", symbol: "ES", side: "sell", qty: 1, price: 5010, kind: "stop" },
        ],
      }),
    );
    const s = f.store();
    expect(s.list().map((v) => [v.meta.id, v.meta.name, v.meta.rules])).toEqual([
      ["a", "A", { startBalance: 1000, dailyLossLimit: 50 }],
      ["b", "Paper", { startBalance: 100_000 }],
    ]);
    expect(s.activeId_()).toBe("a");
    expect(s.isCopyMode()).toBe(false);
    expect(s.active().position("ES")).toEqual({ qty: 1, avg: 5000 });
    expect(s.isLocked("a")).toEqual({ reason: "drawdown" });
    expect(s.isLocked("b")).toBeNull();
    expect(s.tradesToday("a")).toBe(3);
    expect(s.tradesToday("b")).toBe(0);
    expect(s.view("a")!.rules[0].left).toBe(50); // up 10 on a day that started at 990
    expect(s.allPending().map((o) => o.id)).toEqual(["p1", "p5"]);
    expect(s.allPending()[0]).not.toHaveProperty("bracketTp");
  });
});
