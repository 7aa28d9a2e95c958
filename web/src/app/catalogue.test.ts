import { describe, expect, it } from "vitest";
import {
  CATEGORY_COLORS, DEFAULT_INSTRUMENT, InstrumentCatalogue, findInstrument, formatPnl, formatQty,
  pointValue, searchInstruments, tickDecimals,
} from "./catalogue";

describe("catalogue", () => {
  it("holds 46 unique records in order", () => {
    expect(InstrumentCatalogue).toHaveLength(46);
    expect(new Set(InstrumentCatalogue.map((r) => r.symbol)).size).toBe(46);
    expect(InstrumentCatalogue[0].symbol).toBe("ES");
    expect(InstrumentCatalogue[45].symbol).toBe("USDCAD");
    const futures = InstrumentCatalogue.filter((r) => !r.unit);
    expect(futures).toHaveLength(34);
    for (const f of futures) expect(f.dbSymbol).toBe(`${f.symbol}.v.0`);
    expect(InstrumentCatalogue.filter((r) => r.unit === "share")).toHaveLength(7);
    const fx = InstrumentCatalogue.filter((r) => r.unit === "lot");
    expect(fx.map((r) => r.step)).toEqual([0.01, 0.01, 0.01, 0.01, 0.01]);
    expect(DEFAULT_INSTRUMENT.symbol).toBe("CL");
    expect(findInstrument("6J")).toMatchObject({ tick: 0.0000005, pv: 12_500_000 });
    expect(Object.keys(CATEGORY_COLORS)).toHaveLength(9);
  });

  it.each([
    ["aapl", "AAPL", "stock:AAPL", true],
    ["cl", "CL", "CL.v.0", true],
    ["GOOGL", "GOOGL", "stock:GOOGL", false],
    ["x", "X", "stock:X", false],
  ])("findInstrument(%s)", (text, symbol, db, inCatalogue) => {
    const r = findInstrument(text)!;
    expect(r.symbol).toBe(symbol);
    expect(r.dbSymbol).toBe(db);
    expect(InstrumentCatalogue.includes(r)).toBe(inCatalogue);
    if (!inCatalogue) expect(r).toEqual({ symbol, name: symbol, dbSymbol: db, group: "Stock", tick: 0.01, pv: 1, unit: "share" });
  });

  it.each(["brk.b", "ABCDEF", "", " AAPL", "AB1", "ÄBC"])("findInstrument(%j) finds nothing", (t) => {
    expect(findInstrument(t)).toBeUndefined();
  });

  it.each([
    ["gold", ["GC", "MGC", "GOLD"]],
    ["es", ["ES", "6J", "BTC", "ETH", "MES", "TSLA"]],
    ["6", ["6A", "6B", "6C", "6E", "6J"]],
    ["xom", ["XOM"]],
    ["micro", ["MBT", "MCL", "MES", "MGC", "MNQ", "MSFT", "MICRO"]],
    ["aa", ["AAPL", "AA"]],
    ["  ", []],
    ["", []],
  ])("searchInstruments(%j)", (q, expected) => {
    expect(searchInstruments(q).map((r) => r.symbol)).toEqual(expected);
  });

  it("search keeps the limit and may add the ad-hoc entry beyond it", () => {
    expect(searchInstruments("m", 3).map((r) => r.symbol)).toEqual(["MBT", "MCL", "MES", "M"]);
  });

  it.each([
    [5e-7, 7], [0.0000005, 7], [1.5e-7, 8], [0.00005, 5], [0.015625, 6], [0.25, 2], [1, 0], [5, 0],
    [0, 2], [-0.25, 2], [NaN, 2], [Infinity, 2],
  ])("tickDecimals(%s) = %i", (tick, d) => {
    expect(tickDecimals(tick)).toBe(d);
  });

  it("formats quantities and P&L", () => {
    expect(formatQty(0.05, 0.01)).toBe("0.05");
    expect(formatQty(3)).toBe("3");
    expect(formatQty(3, 1)).toBe("3");
    const g = (n: number) => n.toLocaleString(undefined, { maximumFractionDigits: 0 });
    expect(formatPnl(1250)).toBe(`+$${g(1250)}`);
    expect(formatPnl(-80)).toBe("-$80");
    expect(formatPnl(0)).toBe("+$0");
    expect(formatPnl(-0)).toBe("+$0");
    expect(formatPnl(-0.4)).toBe("+$0");
    expect(formatPnl(-0.6)).toBe("-$1");
    expect(formatPnl(NaN)).toBe("+$0");
  });

  it("point value is 1 when unknown", () => {
    expect(pointValue("ES")).toBe(50);
    expect(pointValue("brk.b")).toBe(1);
    expect(pointValue("XOM")).toBe(1);
  });
});
