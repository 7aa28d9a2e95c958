import { describe, expect, it } from "vitest";
import { BROKERS, PREVIEW_CONNECT, connectAlpaca, searchBrokers, type ConnectDeps } from "./brokers";
import type { AlpacaAccount } from "../../bridge/records";

const ACCOUNT: AlpacaAccount = { status: "ACTIVE", currency: "USD", equity: 100_000, cash: 100_000, buying_power: 200_000, paper: true };

describe("broker table and search", () => {
  it("has paper first, and paper and the brokerage as the only live ones", () => {
    expect(BROKERS[0].id).toBe("paper");
    expect(BROKERS.filter((b) => b.status === "live").map((b) => b.id)).toEqual(["paper", "alpaca"]);
  });

  it.each<[string, string[]]>([
    ["futures", ["tradovate", "amp", "ibkr", "ninjatrader", "tradestation", "optimus", "ironbeam", "tastytrade"]],
    ["  CRYPTO ", ["alpaca", "coinbase", "kraken"]],
    ["paper trading sim", ["paper"]],
    ["", BROKERS.map((b) => b.id)],
    ["zzz", []],
  ])("%j", (q, ids) => {
    expect(searchBrokers(q).map((b) => b.id)).toEqual(ids);
  });
});

function deps(over: Partial<ConnectDeps> = {}) {
  const calls: string[] = [];
  const d: ConnectDeps = {
    desktop: true,
    setCreds: async (k, s, p) => {
      calls.push(`creds ${k} ${s} ${p}`);
      return null;
    },
    account: async () => {
      calls.push("account");
      return ACCOUNT;
    },
    setBroker: (id) => calls.push(`broker ${id}`),
    ...over,
  };
  return { d, calls };
}

describe("brokerage connect", () => {
  it("stores the trimmed pair, reads the account, then switches trading to the brokerage", async () => {
    const { d, calls } = deps();
    const r = await connectAlpaca(d, " PKTEST ", " s3cret\t", true);
    expect(calls).toEqual(["creds PKTEST s3cret true", "account", "broker alpaca"]);
    expect(r).toEqual({ ok: true, text: "Connected · Paper · equity $100,000 · buying power $200,000" });
  });

  it("shows a rejection of either call verbatim and leaves the broker alone", async () => {
    const declined = "The live account was not connected: the confirmation was declined.";
    for (const over of [
      { setCreds: () => Promise.reject(declined) },
      { account: () => Promise.reject(declined) },
    ] satisfies Partial<ConnectDeps>[]) {
      const { d, calls } = deps(over);
      expect(await connectAlpaca(d, "AK", "s", false)).toEqual({ ok: false, text: declined });
      expect(calls.some((c) => c.startsWith("broker"))).toBe(false);
    }
  });

  it("in the browser preview says the desktop app is needed, sending nothing", async () => {
    const { d, calls } = deps({ desktop: false });
    expect(await connectAlpaca(d, "PK", "s", true)).toEqual({ ok: false, text: PREVIEW_CONNECT });
    expect(calls).toEqual([]);
  });
});
