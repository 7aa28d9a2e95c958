import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import type { Instrument } from "../../app/catalogue";
import { startHeldMarks } from "./heldMarks";
import { accountsFixture, type AccountsFixture } from "./testkit";

let f: AccountsFixture;
beforeEach(() => {
  f = accountsFixture();
});
afterEach(() => setStorageForTests(undefined));

function quotes() {
  const map = new Map<string, number>();
  const subs = new Set<() => void>();
  return {
    set(key: string, last: number) {
      map.set(key, last);
      for (const cb of subs) cb();
    },
    quote: (key: string) => (map.has(key) ? { last: map.get(key)! } : undefined),
    subscribe: (cb: () => void) => {
      subs.add(cb);
      return () => subs.delete(cb);
    },
  };
}

describe("held symbols are marked from the quote feed", () => {
  it("a restored position with no chart is marked and its loss rule locks; the feed follows the holdings", () => {
    const { s, id } = f.withRules({ startBalance: 50_000, dailyLossLimit: 500, lockOnLoss: true });
    s.trade("ES", "buy", 1, 5000);
    s.trade("AAPL", "buy", 10, 190);
    const restored = f.store();
    const q = quotes();
    const watched: string[][] = [];
    const stop = startHeldMarks({
      heldSymbols: () => restored.heldSymbols(),
      subscribeAccounts: (cb) => restored.subscribe(cb),
      mark: (sym, p, scope, source) => restored.mark(sym, p, scope, source),
      watchHeld: (list: readonly Instrument[]) => watched.push(list.map((i) => i.dbSymbol)),
      quote: q.quote,
      subscribeQuotes: q.subscribe,
    });
    expect(watched).toEqual([["ES.v.0", "stock:AAPL"]]);
    q.set("stock:AAPL", 191);
    expect(restored.view(id)!.summary.unrealizedPnl).toBe(10);
    q.set("ES.v.0", 4990); // -500 on ES, +10 on AAPL
    q.set("stock:AAPL", 190);
    expect(restored.isLocked(id)).toEqual({ reason: "daily-loss" });
    expect(restored.heldSymbols()).toEqual([]);
    expect(watched.at(-1)).toEqual([]);
    stop();
    expect(watched.at(-1)).toEqual([]);
  });
});
