// A resting order fills only on a price traded after it was placed. The futures feed sends the trades of the
// 90 s before every connection again, as fresh events: fed to the page one per frame, so that each one marks,
// the trades from before an order was placed must fill nothing, whichever way they reach the accounts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../app/ipc", async () => (await import("../../app/fakeIpc")).fakeIpcModule());

import { fake } from "../../app/fakeIpc";
import { findInstrument } from "../../app/catalogue";
import { setStorageForTests } from "../../app/storage";
import { resetFeedForTests, watchHeldInstruments } from "../../market/feed";
import { getQuote, resetQuotesForTests, subscribeQuotes } from "../../market/quotes";
import { MarketDataSource, resetSourcesForTests } from "../../market/source";
import { resetHealthForTests } from "../../market/streamHealth";
import { ACCOUNTS_KEY, type AccountsStore } from "./accounts";
import { startHeldMarks } from "./heldMarks";
import { accountsFixture, type AccountsFixture, DAY1 } from "./testkit";

const CL = findInstrument("CL")!;
/** When the orders are placed (epoch ms, late in a minute, as the trades before it partly share its minute). */
const PLACED = DAY1 + 45_000;
const P = PLACED / 1000;

/** The market before the order: 66.10 up to 66.30 between 60 and 30 s before, then 66.20-66.22. */
const BEFORE: [number, number][] = [
  [P - 60, 66.1], [P - 55, 66.14], [P - 50, 66.17], [P - 45, 66.22], [P - 40, 66.26], [P - 35, 66.3], [P - 30, 66.24],
  [P - 20, 66.22], [P - 10, 66.21], [P - 2, 66.2],
];
/** After placing, before the connection drops: never reaching either order. */
const AFTER: [number, number][] = [[P + 2, 66.21], [P + 5, 66.22], [P + 8, 66.2]];

let f: AccountsFixture;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(PLACED - 90_000);
  fake.reset();
  resetFeedForTests();
  resetSourcesForTests();
  resetQuotesForTests();
  resetHealthForTests();
  fake.on("databento_stream_start", () => null);
  fake.on("databento_recent_bars", () => []);
  fake.on("latest_bar", () => null);
  f = accountsFixture();
  f.clock = PLACED - 90_000;
});
afterEach(() => {
  vi.useRealTimers();
  setStorageForTests(undefined);
});

/** One trade event per frame, the page's clock at `now` (seconds) meanwhile, or at each trade's time. */
async function trades(list: [number, number][], now?: number) {
  for (const [time, price] of list) {
    vi.setSystemTime((now ?? time) * 1000);
    f.clock = (now ?? time) * 1000;
    fake.emit("databento-trade", { symbol: "CL.v.0", price, size: 1, time });
    await vi.advanceTimersByTimeAsync(20);
  }
}

/** The ways a trade reaches the accounts; each returns its stop. */
const paths: [string, (s: AccountsStore) => () => void][] = [
  ["the chart's live bar", (s) => new MarketDataSource(CL).subscribe((bar, kind, at) => {
    if (kind === "trade" || kind === "quote") s.mark("CL", bar.close, "live", "real", at);
  })],
  ["the quotes of a held symbol", (s) => startHeldMarks({
    heldSymbols: () => s.heldSymbols(),
    subscribeAccounts: (cb) => s.subscribe(cb),
    mark: (sym, p, scope, source, at) => s.mark(sym, p, scope, source, at),
    watchHeld: watchHeldInstruments,
    quote: getQuote,
    subscribeQuotes,
  })],
];

describe("a reconnect's replayed trades fill no order placed after them", () => {
  it.each(paths)("through %s", async (_, start) => {
    const s = f.store();
    // Long 1 before any of it, so the symbol is held and its quotes mark the account too.
    s.trade("CL", "buy", 1, 66.3);
    const stop = start(s);
    await vi.advanceTimersByTimeAsync(20);
    fake.emit("databento-stream", "up");
    await trades(BEFORE);

    vi.setSystemTime(PLACED);
    f.clock = PLACED;
    const buy = s.placeOrder("CL", "buy", 2, 66.18, "limit")!;
    const sell = s.placeOrder("CL", "sell", 2, 66.24, "limit")!;
    await trades(AFTER);
    expect(s.allPending().map((o) => o.id)).toEqual([buy, sell]);

    // The connection drops and opens again 10 s after the order: the 90 s before it come once more.
    fake.emit("databento-stream", "down");
    fake.emit("databento-stream", "up");
    await trades([...BEFORE, ...AFTER], P + 10);
    expect(s.allPending().map((o) => o.id)).toEqual([buy, sell]);
    expect(s.active().position("CL")).toEqual({ qty: 1, avg: 66.3 });

    // New trades through each price fill it there.
    await trades([[P + 12, 66.18]]);
    expect(s.allPending().map((o) => o.id)).toEqual([sell]);
    expect(s.active().position("CL")).toEqual({ qty: 3, avg: 66.22 });
    await trades([[P + 13, 66.25]]);
    expect(s.allPending()).toEqual([]);
    expect(s.active().position("CL")).toEqual({ qty: 1, avg: 66.22 });
    expect(s.active().getLedger().map((e) => [e.qty, e.points])).toEqual([[2, expect.closeTo(0.04, 9)]]);
    stop();
  });
});

describe("the same price traded again", () => {
  it("after a replay that ended at it, marks a held symbol anew and fills", async () => {
    const s = f.store();
    s.trade("CL", "buy", 1, 66.1);
    const stop = paths[1][1](s);
    await vi.advanceTimersByTimeAsync(20);
    vi.setSystemTime(PLACED);
    f.clock = PLACED;
    s.placeOrder("CL", "sell", 1, 66.2, "limit");
    fake.emit("databento-stream", "up");
    await trades(BEFORE, P + 10); // ends at 66.20, two seconds before the order
    expect(s.allPending()).toHaveLength(1);
    await trades([[P + 12, 66.2]]);
    expect(s.allPending()).toEqual([]);
    expect(s.active().position("CL").qty).toBe(0);
    stop();
  });
});

describe("a restart's replayed trades fill no order stored before them", () => {
  it.each([
    ["stored with the time it was placed", (o: Record<string, unknown>) => o],
    ["stored before orders kept a time: it counts from the load", (o: Record<string, unknown>) => {
      delete o.at;
      return o;
    }],
  ])("an order %s", async (_, stored) => {
    vi.setSystemTime(PLACED);
    f.clock = PLACED;
    const before = f.store();
    before.placeOrder("CL", "buy", 2, 66.18, "limit");
    const rec = f.storage.json(ACCOUNTS_KEY) as { pending: Record<string, unknown>[] };
    f.storage.setItem(ACCOUNTS_KEY, JSON.stringify({ ...rec, pending: rec.pending.map(stored) }));

    // The program starts again 20 s later; its first connection sends the 90 s before it.
    vi.setSystemTime(PLACED + 20_000);
    f.clock = PLACED + 20_000;
    const s = f.store();
    const stop = paths[0][1](s);
    await vi.advanceTimersByTimeAsync(20);
    fake.emit("databento-stream", "up");
    await trades([...BEFORE, ...AFTER], P + 21);
    expect(s.allPending()).toHaveLength(1);
    expect(s.active().position("CL").qty).toBe(0);

    await trades([[P + 22, 66.17]]);
    expect(s.allPending()).toEqual([]);
    expect(s.active().position("CL")).toEqual({ qty: 2, avg: 66.18 });
    stop();
  });
});
