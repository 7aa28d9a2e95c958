import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../app/ipc", async () => (await import("../app/fakeIpc")).fakeIpcModule());

import { fake } from "../app/fakeIpc";
import { findInstrument } from "../app/catalogue";
import { addStreamSymbol, resetFeedForTests, streamSymbols, watchHeldInstruments, watchInstruments } from "./feed";
import { getQuote, quoteChangePct, quotesKey, quotesVersion, resetQuotesForTests, setQuote, subscribeQuotes } from "./quotes";

const list = (...s: string[]) => s.map((x) => findInstrument(x)!);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  resetFeedForTests();
  resetQuotesForTests();
});
afterEach(() => {
  resetFeedForTests();
  vi.useRealTimers();
});

describe("quote store", () => {
  it("ignores non-positive prices, notifies once per real change, paced by the throttle", async () => {
    const seen: number[] = [];
    const off = subscribeQuotes(() => seen.push(quotesVersion()));
    setQuote("CL.v.0", 0);
    setQuote("CL.v.0", -1);
    setQuote("CL.v.0", NaN);
    expect(getQuote("CL.v.0")).toBeUndefined();
    setQuote("CL.v.0", 70);
    expect(getQuote("CL.v.0")).toEqual({ last: 70, prev: 70, ref: 70 });
    expect(quoteChangePct("CL.v.0")).toBe(0);
    await vi.advanceTimersByTimeAsync(20);
    setQuote("CL.v.0", 70);
    await vi.advanceTimersByTimeAsync(20);
    expect(seen).toEqual([1]);
    setQuote("CL.v.0", 71.4);
    setQuote("CL.v.0", 77);
    expect(getQuote("CL.v.0")).toEqual({ last: 77, prev: 71.4, ref: 70 });
    expect(quoteChangePct("CL.v.0")).toBeCloseTo(10);
    await vi.advanceTimersByTimeAsync(20);
    expect(seen).toEqual([1, 3]);
    expect(quoteChangePct("nope")).toBeNull();
    off();
  });

  it("the key of some symbols' quotes changes with their prices only", () => {
    const keys = ["CL.v.0", "ES.v.0", "none"];
    const k0 = quotesKey(keys);
    setQuote("NQ.v.0", 18000);
    expect(quotesKey(keys)).toBe(k0);
    setQuote("CL.v.0", 70);
    const k1 = quotesKey(keys);
    expect(k1).not.toBe(k0);
    setQuote("CL.v.0", 70);
    setQuote("NQ.v.0", 18001);
    expect(quotesKey(keys)).toBe(k1);
    setQuote("ES.v.0", 5000);
    expect(quotesKey(keys)).not.toBe(k1);
    expect(quotesKey(["ES.v.0", "CL.v.0"])).not.toBe(quotesKey(["CL.v.0", "ES.v.0"]));
  });
});

describe("watchInstruments", () => {
  it("streams the futures once, widens the set, never shrinks it, and polls the rest every 6 s", async () => {
    fake.on("databento_stream_start", () => null);
    fake.on("latest_bar", (a) => ({ time: 60, open: 1, high: 1, low: 1, close: a.symbol === "stock:AAPL" ? 190 : 0, volume: 1 }));
    watchInstruments(list("CL", "ES", "AAPL", "EURUSD"));
    await flush();
    expect(fake.callsOf("databento_stream_start")).toEqual([{ symbols: ["CL.v.0", "ES.v.0"] }]);
    expect(fake.callsOf("latest_bar").map((a) => a.symbol)).toEqual(["stock:AAPL", "fx:EURUSD"]);
    expect(getQuote("stock:AAPL")?.last).toBe(190);
    expect(getQuote("fx:EURUSD")).toBeUndefined();

    watchInstruments(list("CL", "ES", "AAPL", "EURUSD"));
    await flush();
    expect(fake.callsOf("databento_stream_start")).toHaveLength(1);

    watchInstruments(list("NQ"));
    await flush();
    expect(fake.callsOf("databento_stream_start").at(-1)).toEqual({ symbols: ["CL.v.0", "ES.v.0", "NQ.v.0"] });
    const polls = fake.callsOf("latest_bar").length;
    await vi.advanceTimersByTimeAsync(12000);
    expect(fake.callsOf("latest_bar")).toHaveLength(polls);

    watchInstruments(list("AAPL"));
    await flush();
    await vi.advanceTimersByTimeAsync(12000);
    expect(fake.callsOf("latest_bar")).toHaveLength(polls + 3);
    expect(streamSymbols()).toEqual(["CL.v.0", "ES.v.0", "NQ.v.0"]);
  });

  it("a symbol added while a poll is out is asked at once; a key is never asked twice at a time", async () => {
    const answers = new Map<string, (b: unknown) => void>();
    fake.on("latest_bar", (a) => new Promise((resolve) => answers.set(a.symbol as string, resolve)));
    watchInstruments(list("AAPL"));
    await flush();
    watchInstruments(list("AAPL", "MSFT"));
    await flush();
    expect(fake.callsOf("latest_bar").map((a) => a.symbol)).toEqual(["stock:AAPL", "stock:MSFT"]);
    answers.get("stock:MSFT")!({ time: 60, open: 1, high: 1, low: 1, close: 410, volume: 1 });
    await flush();
    expect(getQuote("stock:MSFT")?.last).toBe(410);
  });

  it("held instruments are quoted with the watched ones, each once", async () => {
    fake.on("databento_stream_start", () => null);
    fake.on("latest_bar", () => null);
    watchInstruments(list("AAPL"));
    watchHeldInstruments(list("AAPL", "EURUSD", "GC"));
    await flush();
    expect(fake.callsOf("latest_bar").map((a) => a.symbol)).toEqual(["stock:AAPL", "fx:EURUSD"]);
    expect(streamSymbols()).toEqual(["GC.v.0"]);
    watchInstruments([]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(fake.callsOf("latest_bar").map((a) => a.symbol).slice(-2)).toEqual(["stock:AAPL", "fx:EURUSD"]);
  });

  it("sets quotes from both trade events", async () => {
    fake.on("databento_stream_start", () => null);
    watchInstruments(list("CL"));
    await flush();
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 71.2, size: 1, time: 1 });
    fake.emit("alpaca-trade", { symbol: "AAPL", price: 190.5, size: 1, time: 1 });
    fake.emit("alpaca-trade", { nonsense: true });
    expect(getQuote("CL.v.0")?.last).toBe(71.2);
    expect(getQuote("stock:AAPL")?.last).toBe(190.5);
  });

  it("sends a failed stream request again at the next call", async () => {
    let fail = true;
    fake.on("databento_stream_start", () => { if (fail) throw "down"; return null; });
    addStreamSymbol("CL.v.0");
    await flush();
    fail = false;
    addStreamSymbol("CL.v.0");
    addStreamSymbol("stock:AAPL");
    await flush();
    expect(fake.callsOf("databento_stream_start")).toEqual([{ symbols: ["CL.v.0"] }, { symbols: ["CL.v.0"] }]);
  });
});
