import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DemoData, PREVIEW_NOTE, demoAnalysis, demoBars, demoBasePrice, demoBook, demoCalendar, demoChatReply,
  demoEvents, demoFlights, demoForecast, demoLiveBars, fnv1a, generateSeries, mulberry32,
} from "./demo";
import type { Candle } from "../bridge/records";

const NOW = 1_700_000_030; // 2023-11-14T22:13:50Z

afterEach(() => vi.useRealTimers());

describe("hash and generator", () => {
  it.each([["", 2166136261], ["a", 0xe40c292c], ["foobar", 0xbf9cf968], ["CL", 2195334682]])("fnv1a(%j)", (t, h) => {
    expect(fnv1a(t)).toBe(h);
  });
  it("hashes UTF-16 code units", () => {
    expect(fnv1a("€")).toBe(Math.imul(2166136261 ^ 0x20ac, 16777619) >>> 0);
  });
  it("mulberry32 follows the published algorithm", () => {
    const r = mulberry32(42);
    expect([r(), r(), r()]).toEqual([0.6011037519201636, 0.44829055899754167, 0.8524657934904099]);
    const a = mulberry32(7), b = mulberry32(7);
    for (let i = 0; i < 100; i++) expect(a()).toBe(b());
  });
  it("base prices", () => {
    expect(demoBasePrice("CL")).toBe(1106.82);
    expect(demoBasePrice("ES")).toBe(1395.45);
    for (const t of ["A", "ZZZZZ", "6J", "EURUSD", "x".repeat(40)]) {
      const p = demoBasePrice(t);
      expect(p).toBeGreaterThanOrEqual(20);
      expect(p).toBeLessThanOrEqual(1999.99);
    }
  });
});

describe("generateSeries", () => {
  const s = generateSeries(42, 75, DemoData.scriptedEvents, NOW);

  it("makes 5,760 bars 60 s apart, the last in the current minute", () => {
    expect(s.candles).toHaveLength(5760);
    expect(s.candles[5759].time).toBe(Math.floor(NOW / 60) * 60);
    for (let i = 1; i < s.candles.length; i++) expect(s.candles[i].time - s.candles[i - 1].time).toBe(60);
  });

  it("draws move, spread, high, low, volume in that order (bar 0 recomputed by hand)", () => {
    const r = mulberry32(42);
    const v = 75 * 0.0015;
    const move = (r() - 0.5) * v;
    const close = Math.round((75 + move) * 100) / 100;
    const spread = Math.abs(move) + r() * v * 0.6;
    const high = Math.round((Math.max(75, close) + spread * r()) * 100) / 100;
    const low = Math.round((Math.min(75, close) - spread * r()) * 100) / 100;
    const volume = Math.round(800 + r() * 1200);
    expect(s.candles[0]).toEqual({ time: NOW - (NOW % 60) - 5759 * 60, open: 75, high, low, close, volume });
    expect(s.candles[0]).toEqual({ time: 1699654440, open: 75, high: 75.05, low: 74.97, close: 75.01, volume: 1010 });
    expect(s.candles[5759]).toEqual({ time: 1699999980, open: 75.37, high: 75.41, low: 75.29, close: 75.32, volume: 1816 });
  });

  it("places the scripted events and keeps every bar consistent", () => {
    expect(s.events.map((e) => e.id)).toEqual(["evt-5399", "evt-5519", "evt-5639", "evt-5709", "evt-5747"]);
    for (const e of s.events) {
      const i = Number(e.id.slice(4));
      expect(e.time).toBe(s.candles[i].time);
      expect(s.candles[i].volume).toBeGreaterThanOrEqual(4800);
      expect(e).toMatchObject({ instrument: null, reason: null, url: null, summary: null });
    }
    expect(s.events[1]).toMatchObject({ title: "Tanker seized near Strait of Hormuz", category: "geopolitics", quality: "minute", source: "wire report" });
    for (let i = 0; i < s.candles.length; i++) {
      const c = s.candles[i];
      expect(c.high).toBeGreaterThanOrEqual(Math.max(c.open, c.close));
      expect(c.low).toBeLessThanOrEqual(Math.min(c.open, c.close));
      for (const x of [c.open, c.high, c.low, c.close]) expect(Math.round(x * 100) / 100).toBe(x);
      if (i > 0) expect(c.open).toBe(s.candles[i - 1].close);
    }
  });

  it("is reproducible for a seed", () => {
    expect(generateSeries(42, 75, DemoData.scriptedEvents, NOW)).toEqual(s);
    expect(generateSeries(43, 75, [], NOW).candles[0]).not.toEqual(s.candles[0]);
  });
});

describe("demoBars", () => {
  it("is made once per ticker and lasts the page", () => {
    vi.useFakeTimers({ now: NOW * 1000 });
    const a = demoBars("ZQTEST");
    vi.setSystemTime((NOW + 3600) * 1000);
    expect(demoBars("ZQTEST")).toBe(a);
    expect(a[a.length - 1].time).toBe(Math.floor(NOW / 60) * 60);
    expect(a[0].open).toBe(demoBasePrice("ZQTEST"));
    expect(generateSeries(fnv1a("ZQTEST"), demoBasePrice("ZQTEST"), [], NOW).candles).toEqual(a);
  });
});

describe("demoBook", () => {
  it("has 12 levels a side around the price, identical sizes at every call", () => {
    const b = demoBook(100, 0.25);
    expect(b.last).toBe(100);
    expect(b.asks.map((l) => l.price)).toEqual(Array.from({ length: 12 }, (_, k) => 100 + (k + 1) * 0.25));
    expect(b.bids.map((l) => l.price)).toEqual(Array.from({ length: 12 }, (_, k) => 100 - (k + 1) * 0.25));
    const r = mulberry32(99);
    expect([b.asks[0].size, b.bids[0].size, b.asks[1].size]).toEqual([0, 0, 0].map(() => Math.round(20 + r() * 200)));
    expect(demoBook(55, 0.01).asks.map((l) => l.size)).toEqual(b.asks.map((l) => l.size));
  });
  it("rounds to the tick's decimals, exponent form included; default tick 0.01", () => {
    const b = demoBook(0.0066123456, 5e-7);
    expect(b.last).toBe(0.0066123);
    expect(b.asks[0].price).toBe(0.0066128);
    expect(demoBook(10.123).last).toBe(10.12);
    expect(demoBook(10).asks[0].price).toBe(10.01);
  });
});

describe("demoLiveBars", () => {
  it("moves the last bar every second and never advances its time", () => {
    vi.useFakeTimers({ now: NOW * 1000 });
    const last = demoBars("LIVEX")[5759];
    const got: Candle[] = [];
    const stop = demoLiveBars("LIVEX", (b) => got.push(b));
    vi.advanceTimersByTime(999);
    expect(got).toHaveLength(0);
    vi.advanceTimersByTime(5001);
    expect(got).toHaveLength(6);
    for (const b of got) {
      expect(b.time).toBe(last.time);
      expect(b.high).toBeGreaterThanOrEqual(b.close);
      expect(b.low).toBeLessThanOrEqual(b.close);
    }
    expect(got[0]).not.toBe(got[1]);
    stop();
    vi.advanceTimersByTime(5000);
    expect(got).toHaveLength(6);
    expect(demoBars("LIVEX")[5759]).toEqual(last);
  });
});

describe("demoForecast", () => {
  const bars: Candle[] = [
    { time: 600, open: 10, high: 11, low: 9, close: 10, volume: 5 },
    { time: 660, open: 10, high: 10.5, low: 9.5, close: 10.2, volume: 7 },
  ];
  it("fewer than two bars give nothing", () => {
    expect(demoForecast([], 5)).toEqual([]);
    expect(demoForecast(bars.slice(1), 5)).toEqual([]);
  });
  it("continues from the last bar with the Park-Miller generator", () => {
    const f = demoForecast(bars, 4);
    expect(f.map((b) => b.time)).toEqual([720, 780, 840, 900]);
    expect(f.every((b) => b.volume === 7)).toBe(true);
    let st = 10200;
    const r = () => (st = (st * 16807) % 2147483647) / 2147483647;
    const c0 = Math.round((10.2 + (r() - 0.5) * 1 * 0.8) * 1e6) / 1e6;
    expect(f[0].open).toBe(10.2);
    expect(f[0].close).toBe(c0);
    expect(f[0].high).toBe(Math.max(10.2, c0) + r() * 0.4);
    expect(f[0].low).toBe(Math.min(10.2, c0) - r() * 0.4);
    expect(f[1].open).toBe(c0);
    expect(demoForecast(bars, 4)).toEqual(f);
  });
  it("survives a flat bar, a zero close, a negative close and a zero step", () => {
    const flat = [bars[0], { ...bars[1], high: 0, low: 0, close: 0 }];
    const f = demoForecast(flat, 3);
    expect(f).toHaveLength(3);
    for (const b of f) expect(Number.isFinite(b.close)).toBe(true);
    const neg = demoForecast([bars[0], { ...bars[1], close: -3.5 }], 2);
    expect(neg.every((b) => Number.isFinite(b.close))).toBe(true);
    const same = demoForecast([bars[1], bars[1]], 3).map((b) => b.time);
    expect(new Set(same).size).toBe(3);
  });
});

describe("service answers", () => {
  it("events are the scripted five, calendar and flights fixed", () => {
    expect(demoEvents().map((e) => e.id)).toEqual(["evt-5399", "evt-5519", "evt-5639", "evt-5709", "evt-5747"]);
    const now = Math.floor(Date.now() / 1000);
    const last = Math.floor(now / 60) * 60;
    expect(demoEvents()[4].time).toBeLessThanOrEqual(last - 12 * 60);
    const cal = demoCalendar(1000);
    expect(cal.map((c) => c.time - 1000)).toEqual([-10800, 7200, 100800, 100800, 190800, 194400, 277200]);
    expect(cal[1]).toEqual({ time: 8200, currency: "USD", title: "Crude Oil Inventories", impact: "Medium", forecast: "-1.2M", previous: "0.6M" });
    const fl = demoFlights();
    expect(fl).toHaveLength(8);
    expect(fl.every((f) => !f.on_ground)).toBe(true);
    expect(fl[6]).toEqual({ icao24: "0a7b21", callsign: "N512SR", lat: 34.1, lon: -118.3, heading: 200, altitude: 2400, velocity: 75, on_ground: false, category: "other" });
  });
  it("analysis texts carry the preview note", () => {
    const a = demoAnalysis("CL · Crude Oil (WTI)");
    expect(a.contract).toBe("CL · Crude Oil (WTI)");
    expect(a.analysts.map((x) => x.role)).toEqual(["Fundamentals Analyst", "Sentiment Analyst", "News / Macro Analyst", "Technical Analyst"]);
    for (const t of [...a.analysts.map((x) => x.text), a.bull, a.bear, a.decision, a.risk]) expect(t.endsWith(` ${PREVIEW_NOTE}`)).toBe(true);
  });
  it("chat reply quotes the last user message cut to 80 characters", () => {
    const long = "  " + "x".repeat(100) + " ";
    expect(demoChatReply([{ role: "user", content: "first" }, { role: "assistant", content: "a" }, { role: "user", content: long }]))
      .toContain(`about "${"x".repeat(80)}" through`);
    expect(demoChatReply([{ role: "system", content: "s" }])).toContain("reason about your question through the desk's lenses");
    expect(demoChatReply([])).toBe("I'm the tickvane desk agent, but no local model is connected. Run one (Download & run in Local AI, or point to your own server) and I'll reason about your question through the desk's lenses: fundamentals, technicals, macro, and risk. Nothing you ask leaves this machine.");
  });
});
