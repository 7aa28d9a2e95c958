import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { findInstrument, type Instrument } from "../app/catalogue";
import { hitToInstrument, localHits, mergeResults, readHits, RemoteSearch, SEARCH_DEBOUNCE_MS } from "./symbolSearch";

const hit = (symbol: string, name: string, kind = "Stock") => hitToInstrument({ symbol, name, kind });

describe("search merge", () => {
  it.each<[string, string, Instrument[], string[], string]>([
    ["catalogue record wins over the service's hit", "AAPL", [hit("AAPL", "Apple Inc.")], ["AAPL:Apple"], "Stock"],
    ["the service's hit replaces the ad-hoc entry", "xom", [hit("XOM", "Exxon Mobil Corporation", "Stock")], ["XOM:Exxon Mobil Corporation"], "Stock"],
    ["the ETF kind becomes the group", "xle", [hit("XLE", "Energy Select Sector SPDR", "ETF")], ["XLE:Energy Select Sector SPDR"], "ETF"],
    ["with the service failing the ad-hoc entry is offered", "xom", [], ["XOM:XOM"], "Stock"],
  ])("%s", (_what, query, remote, expected, group) => {
    const out = mergeResults(localHits(query), remote);
    expect(out.map((i) => `${i.symbol}:${i.name}`)).toEqual(expected);
    expect(out[0].group).toBe(group);
    expect(out[0].dbSymbol).toBe(`stock:${out[0].symbol}`);
  });

  it("catalogue first, then remote, then the local rest; each symbol once; at most 12", () => {
    const local = localHits("e");
    const remote = Array.from({ length: 10 }, (_, i) => hit(`E${String.fromCharCode(65 + i)}`, `Remote ${i}`));
    remote.unshift(hit("ES", "Eversource"));
    const out = mergeResults(local, remote);
    expect(out).toHaveLength(12);
    const catalogue = local.filter((i) => i.name !== i.symbol);
    expect(catalogue.length).toBe(8);
    expect(out.slice(0, 8)).toEqual(catalogue);
    expect(out.filter((i) => i.symbol === "ES")).toEqual([findInstrument("ES")]);
    expect(out.slice(8).map((i) => i.symbol)).toEqual(remote.slice(1, 5).map((i) => i.symbol));
  });

  it("a remote hit becomes a stock instrument", () => {
    expect(hitToInstrument({ symbol: "XOM", name: "Exxon", kind: "Stock" })).toEqual({
      symbol: "XOM", name: "Exxon", dbSymbol: "stock:XOM", group: "Stock", tick: 0.01, pv: 1, unit: "share",
    });
    expect(readHits([{ symbol: "A", name: "a", kind: "ETF" }, { symbol: 3 }, null, { symbol: "", name: "", kind: "" }])).toHaveLength(1);
    expect(readHits({ quotes: [] })).toEqual([]);
  });
});

describe("remote search", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const calls: { q: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    const got: Instrument[][] = [];
    const rs = new RemoteSearch(
      (q) => new Promise((resolve, reject) => calls.push({ q, resolve, reject })),
      (h) => got.push(h),
    );
    return { calls, got, rs };
  }

  it("three letters typed within the debounce send one call, for the whole query", async () => {
    const { calls, rs } = setup();
    rs.setQuery("x");
    await vi.advanceTimersByTimeAsync(100);
    rs.setQuery("xo");
    await vi.advanceTimersByTimeAsync(100);
    rs.setQuery("xom ");
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 1);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.q)).toEqual(["xom"]);
  });

  it("an answer that arrives after a newer query is dropped", async () => {
    const { calls, got, rs } = setup();
    rs.setQuery("xo");
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    rs.setQuery("xom");
    calls[0].resolve([{ symbol: "XOM", name: "stale", kind: "Stock" }]);
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    calls[1].resolve([{ symbol: "XOM", name: "Exxon", kind: "Stock" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(got.flat().map((i) => i.name)).toEqual(["Exxon"]);
  });

  it("a failure or a blank query empties the remote list; cancel drops an answer on its way", async () => {
    const { calls, got, rs } = setup();
    rs.setQuery("ab");
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    calls[0].reject("error sending request");
    await vi.advanceTimersByTimeAsync(0);
    expect(got).toEqual([[]]);
    rs.setQuery("  ");
    expect(got).toEqual([[], []]);
    rs.setQuery("cd");
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    rs.cancel();
    calls[1].resolve([{ symbol: "CD", name: "x", kind: "Stock" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(got).toHaveLength(2);
    expect(calls).toHaveLength(2);
  });

  it("in preview mode nothing is sent", async () => {
    const got: Instrument[][] = [];
    const rs = new RemoteSearch(null, (h) => got.push(h));
    rs.setQuery("xom");
    await vi.advanceTimersByTimeAsync(1000);
    expect(got).toEqual([[]]);
  });
});
