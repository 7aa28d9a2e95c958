import { afterEach, describe, expect, it, vi } from "vitest";
import { setStorageForTests } from "../../app/storage";
import type { AlpacaOrder, AlpacaPosition, AlpacaStatus } from "../../bridge/records";
import type { BrokerageApi } from "./brokerage";
import {
  POSITIONS_POLL_MS, PositionsController, badgeTexts, canReview, closeQuestion, estimateLine, ledgerRows, openPl, orderResultText, orderTypeText,
  placeArgs, positionRow, reviewLabel, ticketEstimate, ticketLimit, ticketQty, type PanelState,
} from "./positions";
import { accountsFixture } from "../accounts/testkit";

const AAPL: AlpacaPosition = {
  symbol: "AAPL", qty: 10, side: "long", avg_entry: 150.5, current_price: 152.35, market_value: 1523.5, unrealized_pl: 18.5, unrealized_plpc: 0.0123,
};
const ORDER: AlpacaOrder = { id: "o-1", symbol: "AAPL", side: "buy", qty: 5, order_type: "limit", status: "accepted", filled_qty: 0, limit_price: 149.5, live: false };

function fakeApi(status: AlpacaStatus) {
  const calls: string[] = [];
  let fail: string | null = null;
  const api: BrokerageApi = {
    connected: async () => true,
    account: async () => {
      calls.push("account");
      if (fail) throw fail;
      return { status: "ACTIVE", currency: "USD", equity: 100_000, cash: 1, buying_power: 2, paper: status.paper_mode };
    },
    positions: async () => (calls.push("positions"), [AAPL]),
    orders: async () => (calls.push("orders"), [ORDER]),
    quote: async () => {
      throw "unused";
    },
    status: async () => (calls.push("status"), { ...status }),
    setMode: async (p) => {
      calls.push(`mode ${p}`);
      status.paper_mode = p;
      return null;
    },
    placeOrder: async () => {
      throw "unused";
    },
    cancelOrder: async (id) => (calls.push(`cancel ${id}`), null),
    closePosition: async (s) => (calls.push(`close ${s}`), null),
  };
  return { api, calls, failWith: (t: string | null) => (fail = t) };
}

function panel(status: AlpacaStatus, answer = false) {
  const f = fakeApi(status);
  const asked: string[] = [];
  const states: PanelState[] = [];
  let picker = 0;
  const c = new PositionsController({
    api: f.api,
    confirm: async (t) => (asked.push(t), answer),
    openPicker: () => picker++,
    onChange: (s) => states.push(s),
  });
  return { c, ...f, asked, states, picker: () => picker };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const LIVE: AlpacaStatus = { paper_connected: true, live_connected: true, paper_mode: false };
const PAPER_ONLY: AlpacaStatus = { paper_connected: true, live_connected: false, paper_mode: true };

describe("positions panel", () => {
  it("loads status and all three lists, polls every 8 s, and drops answers after it closed", async () => {
    vi.useFakeTimers();
    try {
      const p = panel({ ...PAPER_ONLY });
      p.c.start();
      await vi.advanceTimersByTimeAsync(0);
      expect(p.c.get()).toMatchObject({ status: PAPER_ONLY, positions: [AAPL], orders: [ORDER], error: null });
      expect(p.c.get().account?.equity).toBe(100_000);
      p.calls.length = 0;
      await vi.advanceTimersByTimeAsync(POSITIONS_POLL_MS);
      expect(p.calls.sort()).toEqual(["account", "orders", "positions"]);
      p.failWith("Alpaca 500: busy");
      await vi.advanceTimersByTimeAsync(POSITIONS_POLL_MS);
      expect(p.c.get()).toMatchObject({ error: "Alpaca 500: busy", positions: [AAPL] });
      p.failWith(null);
      p.c.stop();
      const seen = p.states.length;
      await vi.advanceTimersByTimeAsync(POSITIONS_POLL_MS * 3);
      expect(p.states.length).toBe(seen);
    } finally {
      vi.useRealTimers();
    }
  });

  it("in live mode asks before closing: no sends nothing and leaves no busy mark, yes closes and refreshes", async () => {
    for (const answer of [false, true]) {
      const p = panel({ ...LIVE }, answer);
      p.c.start();
      await flush();
      p.calls.length = 0;
      await p.c.closePosition("AAPL");
      expect(p.asked).toEqual([closeQuestion("AAPL")]);
      expect(closeQuestion("AAPL")).toBe("Close your entire AAPL position at market? This places a real-money order.");
      expect(p.calls.filter((x) => !["account", "positions", "orders"].includes(x))).toEqual(answer ? ["close AAPL"] : []);
      expect(p.calls.includes("account")).toBe(answer);
      expect(p.c.get().busy.size).toBe(0);
      p.c.stop();
    }
  });

  it("in paper mode closes without asking, marking the position busy meanwhile", async () => {
    const p = panel({ ...PAPER_ONLY });
    p.c.start();
    await flush();
    const closing = p.c.closePosition("AAPL");
    expect([...p.c.get().busy]).toEqual(["p:AAPL"]);
    await closing;
    expect([p.asked, p.calls.includes("close AAPL"), p.c.get().busy.size]).toEqual([[], true, 0]);
    await p.c.cancelOrder("o-1");
    expect(p.calls.includes("cancel o-1")).toBe(true);
    p.c.stop();
  });

  it("switching to a mode without its key pair opens the picker and changes nothing", async () => {
    const p = panel({ ...PAPER_ONLY });
    p.c.start();
    await flush();
    await p.c.setMode("live");
    await p.c.setMode("paper");
    expect([p.picker(), p.calls.some((x) => x.startsWith("mode"))]).toEqual([1, false]);
    const q = panel({ ...LIVE });
    q.c.start();
    await flush();
    await q.c.setMode("paper");
    expect(q.calls.filter((x) => x.startsWith("mode") || x === "status")).toEqual(["status", "mode true", "status"]);
    expect(q.c.get().status?.paper_mode).toBe(true);
    p.c.stop();
    q.c.stop();
  });

  it("formats rows, orders and the open profit", () => {
    expect(positionRow(AAPL)).toEqual({ symbol: "AAPL", sideMark: "L", qty: "10", avg: "150.50", last: "152.35", pl: "$18.50", plClass: "up", pct: "+1.23%" });
    expect(positionRow({ ...AAPL, side: "short", unrealized_pl: -2, unrealized_plpc: -0.005 })).toMatchObject({ sideMark: "S", pl: "-$2.00", plClass: "down", pct: "-0.50%" });
    expect([orderTypeText(ORDER), orderTypeText({ ...ORDER, order_type: "market", limit_price: null })]).toEqual(["limit 149.50", "market"]);
    expect(openPl([AAPL, { ...AAPL, unrealized_pl: -20 }])).toBeCloseTo(-1.5);
  });
});

describe("order ticket", () => {
  it.each<[string, "market" | "limit", string, number | null, boolean, string]>([
    ["abc", "market", "", 187.5, false, "Last 187.50"],
    ["10", "market", "", 187.5, true, "Last 187.50 · Est $1,875.00"],
    ["10", "market", "", null, true, ""],
    ["-3", "market", "", 187.5, false, "Last 187.50"],
    ["10", "limit", "", 187.5, false, "Last 187.50 · Est $1,875.00"],
    ["10", "limit", "x", null, false, ""],
    ["2", "limit", "180", 187.5, true, "Last 187.50 · Est $360.00"],
  ])("qty %j %s limit %j last %s", (qText, type, lText, last, reviewable, line) => {
    const q = ticketQty(qText);
    const l = ticketLimit(lText);
    expect(canReview(q, type, l, false)).toBe(reviewable);
    expect(estimateLine(last, ticketEstimate(q, type, l, last))).toBe(line);
  });

  it("never reviews while placing; labels, arguments and the result line", () => {
    expect(canReview(1, "market", 0, true)).toBe(false);
    expect([reviewLabel("buy", 10, "AAPL"), reviewLabel("sell", 0, "AAPL")]).toEqual(["Review Buy 10 AAPL", "Review Sell AAPL"]);
    expect(placeArgs("AAPL", "buy", 10, "market", 0)).toEqual({ symbol: "AAPL", side: "buy", qty: 10, orderType: "market", limitPrice: null, tif: "day" });
    expect(placeArgs("AAPL", "sell", 1, "limit", 190)).toMatchObject({ orderType: "limit", limitPrice: 190, tif: "day" });
    expect(orderResultText({ ...ORDER, qty: 10, status: "accepted" })).toBe("BUY 10 AAPL · accepted · paper");
    expect(orderResultText({ ...ORDER, side: "sell", live: true })).toBe("SELL 5 AAPL · accepted · LIVE");
  });
});

describe("paper ledger and quote badge", () => {
  afterEach(() => setStorageForTests(undefined));

  it("shows the newest 100 of 250 closing fills", () => {
    const f = accountsFixture();
    const s = f.store();
    for (let i = 0; i < 250; i++) {
      f.clock += 60_000;
      s.trade("X", "buy", 1, 100);
      s.trade("X", "sell", 1, 100 + i);
    }
    const all = s.activeLedger();
    expect(all).toHaveLength(250);
    const shown = ledgerRows(all);
    expect(shown).toHaveLength(100);
    expect([shown[0].pnl, shown[99].pnl]).toEqual([249, 150]);
  });

  it("shows a quote only with a last price, bid × ask only when both are known", () => {
    expect(badgeTexts(null)).toBeNull();
    expect(badgeTexts({ symbol: "AAPL", last: 0, bid: 1, ask: 2, change: 0, change_pct: 0 })).toBeNull();
    expect(badgeTexts({ symbol: "AAPL", last: 187.5, bid: 187.49, ask: 187.51, change: -1.2, change_pct: -0.64 })).toEqual({
      symbol: "AAPL", last: "187.50", change: "▼ 1.20 (-0.64%)", changeClass: "down", bidAsk: "187.49 × 187.51",
    });
    expect(badgeTexts({ symbol: "AAPL", last: 187.5, bid: 0, ask: 187.51, change: 0, change_pct: 0 })).toMatchObject({ change: "▲ 0.00 (+0.00%)", changeClass: "up", bidAsk: null });
  });
});
