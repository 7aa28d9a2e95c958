import { beforeEach, afterEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { PEAK_SAVE_MS } from "./accounts";
import { accountsFixture, DAY2, type AccountsFixture } from "./testkit";

let f: AccountsFixture;
beforeEach(() => {
  f = accountsFixture();
});
afterEach(() => setStorageForTests(undefined));

describe("trade cap", () => {
  it("the third trade of the day does nothing; the next day trading works again", () => {
    const { s, id } = f.withRules({ maxTradesPerDay: 2 });
    s.trade("ES", "buy", 1, 5000);
    s.trade("ES", "buy", 1, 5000);
    expect(s.canTrade(id)).toBe(false);
    s.trade("ES", "buy", 1, 5000);
    expect(s.active().position("ES").qty).toBe(2);
    f.clock = DAY2;
    expect(s.tradesToday(id)).toBe(0);
    s.mark("ES", 5001, "live", undefined, f.clock);
    s.trade("ES", "buy", 1, 5000);
    expect(s.active().position("ES").qty).toBe(3);
    expect(s.tradesToday(id)).toBe(1);
  });

  it("a pending entry at the cap is dropped unfilled", () => {
    const { s, id } = f.withRules({ maxTradesPerDay: 1 });
    s.trade("X", "buy", 1, 100);
    s.placeOrder("NQ", "buy", 1, 99, "limit");
    s.mark("NQ", 100, "live", undefined, f.clock);
    s.mark("NQ", 98, "live", undefined, f.clock);
    expect(s.active().position("NQ").qty).toBe(0);
    expect(s.pendingFor("NQ")).toEqual([]);
    expect(s.tradesToday(id)).toBe(1);
  });

  it("a stop-loss that triggers at the cap still closes the position", () => {
    const { s } = f.withRules({ maxTradesPerDay: 1 });
    s.trade("ES", "buy", 2, 5000);
    s.setStop("ES", 4990);
    s.mark("ES", 4995, "live", undefined, f.clock);
    s.mark("ES", 4990, "live", undefined, f.clock);
    expect(s.active().position("ES").qty).toBe(0);
    expect(s.active().realized).toBe(-20);
    expect(s.pendingFor("ES")).toEqual([]);
  });

  it("an ordinary protective stop at the cap closes but does not reverse", () => {
    const { s } = f.withRules({ maxTradesPerDay: 1 });
    s.trade("ES", "buy", 1, 5000);
    s.placeOrder("ES", "sell", 3, 4990, "stop");
    s.mark("ES", 4995, "live", undefined, f.clock);
    s.mark("ES", 4989, "live", undefined, f.clock);
    expect(s.active().position("ES").qty).toBe(0);
  });
});

describe("rules lock the account", () => {
  it("daily loss at exactly the limit flattens at the mark, clears pending, locks, blocks trades", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, dailyLossLimit: 500, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    s.placeOrder("NQ", "buy", 1, 100, "limit");
    s.mark("ES", 4990.25); // -487.50: one tick inside
    expect(s.isLocked(id)).toBeNull();
    expect(s.view(id)!.rules[0]).toMatchObject({ key: "daily", left: 12.5, state: "warn" });
    s.mark("ES", 4990); // -500: at the limit
    expect(s.isLocked(id)).toEqual({ reason: "daily-loss" });
    expect(s.active().position("ES").qty).toBe(0);
    expect(s.active().realized).toBe(-10);
    expect(s.pendingFor("NQ")).toEqual([]);
    expect(s.canTrade(id)).toBe(false);
    s.trade("ES", "buy", 1, 4990);
    expect(s.active().position("ES").qty).toBe(0);
    expect(s.view(id)!.rules[0].state).toBe("breach");
    f.clock = DAY2;
    s.mark("ES", 4991);
    expect(s.isLocked(id)).toBeNull();
    s.trade("ES", "buy", 1, 4991);
    expect(s.active().position("ES").qty).toBe(1);
  });

  it("a lock set by a price is stored at once and survives a reload", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, dailyLossLimit: 500, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 5000.25);
    const writes = f.storage.writes;
    s.mark("ES", 4999.75);
    expect(f.storage.writes).toBe(writes); // nothing happened: memory only
    s.mark("ES", 4980);
    const t = f.store();
    expect(t.isLocked(id)).toEqual({ reason: "daily-loss" });
    expect(t.active().position("ES").qty).toBe(0);
    expect(t.active().realized).toBe(-20);
  });

  it("reset clears the lock and the count", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, dailyLossLimit: 500, lockOnLoss: true, maxTradesPerDay: 5 });
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 4980);
    expect(s.isLocked(id)).not.toBeNull();
    s.reset(id);
    expect(s.isLocked(id)).toBeNull();
    expect(s.tradesToday(id)).toBe(0);
    expect(s.view(id)!.summary.balance).toBe(50_000);
  });

  it("trailing drawdown counts from the highest equity, open profit included; equality breaches", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, trailingDrawdown: 2500, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 5020); // equity 51,000
    s.mark("ES", 4970.25); // 48,512.50: one tick inside
    expect(s.isLocked(id)).toBeNull();
    s.mark("ES", 4970); // 48,500
    expect(s.isLocked(id)).toEqual({ reason: "drawdown" });
  });

  it("dollar amounts with float noise still breach at the limit", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, dailyLossLimit: 500, lockOnLoss: true });
    s.trade("CL", "buy", 1, 70.1);
    s.mark("CL", 69.6); // exactly -500 dollars, computed through 0.1-ish prices
    expect(s.isLocked(id)).toEqual({ reason: "daily-loss" });
  });

  it("profit target locks and locks again on the next day's first touch", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, profitTarget: 3000, lockOnTarget: true });
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 5059.75);
    expect(s.isLocked(id)).toBeNull();
    s.mark("ES", 5060);
    expect(s.isLocked(id)).toEqual({ reason: "target" });
    expect(s.view(id)!.summary.equity).toBe(53_000);
    f.clock = DAY2;
    s.mark("ES", 5061);
    expect(s.isLocked(id)).toEqual({ reason: "target" });
  });

  it("rules without their lock flag never lock", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, dailyLossLimit: 500, profitTarget: 100 });
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 4900);
    s.mark("ES", 5100);
    expect(s.isLocked(id)).toBeNull();
  });

  it("editing the start balance does not lock on a drawdown that never happened", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, trailingDrawdown: 2500, dailyLossLimit: 1000, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 5001);
    s.update(id, { rules: { startBalance: 40_000 } });
    expect(s.view(id)!.rules.map((g) => g.left)).toEqual([2500, 1000]);
    s.mark("ES", 5002);
    expect(s.isLocked(id)).toBeNull();
    expect(s.view(id)!.summary.equity).toBe(40_100);
  });
});

describe("gauges", () => {
  it.each<[number, number, string]>([
    [2100, 400, "warn"],
    [2000, 500, "ok"],
    [2500, 0, "breach"],
  ])("drawdown used %s → %s left, %s", (used, left, state) => {
    const { s, id } = f.withRules({ startBalance: 50_000, trailingDrawdown: 2500 });
    s.trade("X", "sell", used, 1);
    s.mark("X", 2);
    expect(s.view(id)!.rules).toEqual([{ key: "drawdown", label: "Drawdown", left, limit: 2500, state }]);
  });

  it("a winning day leaves the full daily limit; a loss of 850 of 1000 warns", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, dailyLossLimit: 1000, profitTarget: 3000 });
    s.trade("X", "buy", 100, 10);
    s.mark("X", 15);
    expect(s.view(id)!.rules).toEqual([
      { key: "daily", label: "Daily loss", left: 1000, limit: 1000, state: "ok" },
      { key: "target", label: "Target", left: 2500, limit: 3000, state: "ok" },
    ]);
    s.mark("X", 1.5);
    expect(s.view(id)!.rules[0]).toMatchObject({ left: 150, state: "warn" });
  });

  it("a rule switched off by update disappears; update ignores unknown ids", () => {
    const { s, id } = f.withRules({ trailingDrawdown: 2500, dailyLossLimit: 500 });
    s.update(id, { rules: { trailingDrawdown: undefined } });
    expect(s.view(id)!.rules.map((g) => g.key)).toEqual(["daily"]);
    expect(s.activeMeta().rules).not.toHaveProperty("trailingDrawdown");
    s.update("nope", { name: "x" });
    expect(s.view("nope")).toBeNull();
  });
});


describe("rule state survives a reload", () => {
  it("the day record made by a mark is written, so a reload keeps counting the day's loss", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, dailyLossLimit: 1000, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    f.clock = DAY2;
    s.mark("ES", 5000.25); // the new day starts at 50,012.50
    s.mark("ES", 4988); // -612.50
    const t = f.store();
    t.mark("ES", 4980); // -400 more: -1,012.50 on the day
    expect(t.isLocked(id)).toEqual({ reason: "daily-loss" });
  });

  it("a risen peak is written at the next mark after the pause, or at once by flush", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, trailingDrawdown: 1000, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 5030); // peak 51,500, in memory
    f.clock += PEAK_SAVE_MS;
    s.mark("ES", 5029);
    const t = f.store();
    t.mark("ES", 5010); // 1,000 under the stored peak
    expect(t.isLocked(id)).toEqual({ reason: "drawdown" });
  });

  it("flush writes a risen peak at once (the page is going away)", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, trailingDrawdown: 1000, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    s.mark("ES", 5030);
    s.flush();
    // unmarked after the reload, equity reads 50,000: 1,500 under the 51,500 peak
    expect(f.store().view(id)!.rules[0]).toMatchObject({ key: "drawdown", left: -500, state: "breach" });
  });
});
