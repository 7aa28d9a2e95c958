import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../app/ipc", async () => (await import("../app/fakeIpc")).fakeIpcModule());

import { fake } from "../app/fakeIpc";
import { findInstrument } from "../app/catalogue";
import { demoBars } from "./demo";
import { resetFeedForTests } from "./feed";
import { MarketDataSource, historyCacheKeys, loadDelta, peekHistory, resetSourcesForTests } from "./source";
import { getStatus, resetStatusForTests } from "./status";
import { downFeeds, feedDownFor, getHealth, resetHealthForTests } from "./streamHealth";
import type { Candle } from "../bridge/records";

const inst = (s: string) => findInstrument(s)!;
const bar = (time: number, close: number, volume = 1): Candle => ({ time, open: close, high: close, low: close, close, volume });
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  fake.reset();
  resetFeedForTests();
  resetSourcesForTests();
  resetStatusForTests();
  resetHealthForTests();
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  warn.mockRestore();
});

describe("loadHistory", () => {
  it("caches a good answer, then falls back to it on failure with status sim and the warning", async () => {
    const src = new MarketDataSource(inst("ES"));
    expect(src.symbol).toBe("ES · E-mini S&P 500");
    const bars = [bar(60, 10), bar(120, 11)];
    fake.on("load_history", () => bars);
    expect(await src.loadHistory()).toEqual(bars);
    expect(fake.callsOf("load_history")).toEqual([{ symbol: "ES.v.0" }]);
    expect(getStatus().data).toBe("live");
    expect(peekHistory("ES.v.0")).toEqual(bars);
    expect(src.lastPrice).toBe(11);

    fake.on("load_history", () => { throw new Error("HTTP status server error (502 Bad Gateway)"); });
    expect(await new MarketDataSource(inst("ES")).loadHistory()).toEqual(bars);
    expect(getStatus().data).toBe("sim");
    expect(warn).toHaveBeenCalledWith("load_history fell back to synthetic:", "HTTP status server error (502 Bad Gateway)");

    // Every load asks the back end; the cache is only the fall-back.
    fake.on("load_history", () => [bar(60, 12)]);
    expect(await src.loadHistory()).toEqual([bar(60, 12)]);
    expect(fake.callsOf("load_history")).toHaveLength(3);
  });

  it("falls back to synthetic bars when nothing was cached; an empty answer falls back silently", async () => {
    fake.on("load_history", () => []);
    const src = new MarketDataSource(inst("GC"));
    const got = await src.loadHistory();
    expect(got).toBe(demoBars("GC"));
    expect(getStatus().data).toBe("sim");
    expect(warn).not.toHaveBeenCalled();
    fake.on("load_history", () => { throw "boom"; });
    expect(await new MarketDataSource(inst("XOM")).loadHistory()).toBe(demoBars("XOM"));
    expect(peekHistory("stock:XOM")).toBeUndefined();
  });

  it("keeps at most 16 symbols, oldest stored dropped first, a re-stored key made newest", async () => {
    fake.on("load_history", (a) => [bar(60, String(a.symbol).length)]);
    const syms = ["ES", "MES", "NQ", "MNQ", "YM", "RTY", "CL", "MCL", "BZ", "NG", "RB", "HO", "GC", "MGC", "SI", "HG"];
    for (const s of syms) await new MarketDataSource(inst(s)).loadHistory();
    await new MarketDataSource(inst("ES")).loadHistory();
    await new MarketDataSource(inst("PL")).loadHistory();
    const keys = historyCacheKeys();
    expect(keys).toHaveLength(16);
    expect(keys).not.toContain("MES.v.0");
    expect(keys.slice(-2)).toEqual(["ES.v.0", "PL.v.0"]);
    peekHistory("NQ.v.0");
    expect(historyCacheKeys()[0]).toBe("NQ.v.0");
  });
});

describe("loadBook", () => {
  it("centres on the demo close before any price, then on the last price with the instrument's tick", async () => {
    const src = new MarketDataSource(inst("6J"));
    const demo = demoBars("6J");
    expect((await src.loadBook()).last).toBe(demo[demo.length - 1].close);
    fake.on("load_history", () => [bar(60, 0.0066123)]);
    await src.loadHistory();
    const book = await src.loadBook();
    expect(book.last).toBe(0.0066123);
    expect(book.asks[0].price).toBe(0.0066128);
  });
});

describe("price sources", () => {
  it("history, book and live bars say whether their prices are the market's or synthetic", async () => {
    const src = new MarketDataSource(inst("CL"));
    fake.on("load_history", () => []);
    await src.loadHistory();
    expect(src.historySource).toBe("synthetic");
    expect((await src.loadBook()).source).toBe("synthetic");
    fake.on("load_history", () => [bar(60, 71)]);
    await src.loadHistory();
    expect(src.historySource).toBe("real");
    fake.on("load_history", () => { throw "down"; });
    await src.loadHistory(); // the last good answer is still the market's
    expect(src.historySource).toBe("real");
    expect((await src.loadBook()).source).toBe("real");
    expect(src.liveSource).toBe("real");
  });

  it("a real tick in the minute of a synthetic bar starts a bar of its own", async () => {
    const src = new MarketDataSource(inst("CL"));
    fake.on("load_history", () => []);
    const demo = await src.loadHistory();
    const m = demo[demo.length - 1].time;
    fake.on("databento_recent_bars", () => []);
    fake.on("databento_stream_start", () => null);
    fake.on("latest_bar", () => null);
    const got: Candle[] = [];
    const stop = src.subscribe((b) => got.push(b));
    await flush();
    vi.useFakeTimers();
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 64, size: 2, time: m + 5 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(got.at(-1)).toEqual({ time: m, open: 64, high: 64, low: 64, close: 64, volume: 2 });
    stop();
  });
});

describe("loadDelta", () => {
  it("asks once within 6 hours, again after, and returns the stale bars on failure", async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const d1 = [{ time: 60, delta: 5 }];
    fake.on("load_delta", () => d1);
    expect(await loadDelta("CL.v.0")).toEqual(d1);
    expect(await loadDelta("CL.v.0")).toEqual(d1);
    expect(fake.callsOf("load_delta")).toHaveLength(1);
    vi.setSystemTime(1_700_000_000_000 + 21_600_000);
    fake.on("load_delta", () => { throw "no key"; });
    expect(await loadDelta("CL.v.0")).toEqual(d1);
    expect(fake.callsOf("load_delta")).toHaveLength(2);
    expect(warn).toHaveBeenCalledWith("load_delta failed:", "no key");
    expect(await loadDelta("NG.v.0")).toEqual([]);
  });
});

describe("live bars: polling venues", () => {
  it("forex polls latest_bar at once and every 5 s, listens to nothing, and stops on unsubscribe", async () => {
    vi.useFakeTimers();
    let n = 0;
    fake.on("latest_bar", () => bar(60, 1.1 + 0.01 * n++));
    const got: Candle[] = [];
    const src = new MarketDataSource(inst("EURUSD"));
    const off = src.subscribe((b) => got.push(b));
    await flush();
    expect(got).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(got).toHaveLength(2);
    expect(fake.callsOf("latest_bar")[0]).toEqual({ symbol: "fx:EURUSD" });
    expect(fake.listeners.size).toBe(0);
    expect(src.lastPrice).toBe(got[1].close);
    off();
    await vi.advanceTimersByTimeAsync(20000);
    expect(got).toHaveLength(2);
  });

  it("a stock without Alpaca polls every 5 s and never listens to trades", async () => {
    vi.useFakeTimers();
    fake.on("alpaca_connected", () => false);
    fake.on("latest_bar", () => bar(60, 190));
    const off = new MarketDataSource(inst("AAPL")).subscribe(() => {});
    await flush();
    await vi.advanceTimersByTimeAsync(10000);
    expect(fake.callsOf("latest_bar")).toHaveLength(3);
    expect(fake.listenerCount("alpaca-trade")).toBe(0);
    expect(fake.callsOf("alpaca_stream_start")).toHaveLength(0);
    off();
  });

  it("does not pile up polls behind a slow answer", async () => {
    vi.useFakeTimers();
    fake.on("latest_bar", () => new Promise(() => {}));
    const off = new MarketDataSource(inst("EURUSD")).subscribe(() => {});
    await vi.advanceTimersByTimeAsync(30000);
    expect(fake.callsOf("latest_bar")).toHaveLength(1);
    off();
  });
});

describe("live bars: stock stream", () => {
  it("polls until alpaca-stream says up, builds bars from AAPL ticks, resumes on down, stops the stream on unsubscribe", async () => {
    vi.useFakeTimers();
    fake.on("alpaca_connected", () => true);
    fake.on("alpaca_stream_start", () => null);
    fake.on("alpaca_stream_stop", () => null);
    fake.on("latest_bar", () => bar(600, 190));
    const got: Candle[] = [];
    const off = new MarketDataSource(inst("AAPL")).subscribe((b) => got.push({ ...b }));
    await flush();
    expect(fake.callsOf("alpaca_stream_start")).toEqual([{ symbol: "stock:AAPL" }]);
    expect(fake.callsOf("latest_bar")).toHaveLength(1);
    fake.emit("alpaca-stream", "up");
    await vi.advanceTimersByTimeAsync(20000);
    expect(fake.callsOf("latest_bar")).toHaveLength(1);
    got.length = 0;
    fake.emit("alpaca-trade", { symbol: "AAPL", price: 191, size: 3, time: 660 });
    fake.emit("alpaca-trade", { symbol: "NVDA", price: 500, size: 1, time: 661 });
    fake.emit("alpaca-trade", { symbol: "AAPL", price: 0, size: 1, time: 662 });
    await vi.advanceTimersByTimeAsync(20);
    expect(got).toEqual([{ time: 660, open: 191, high: 191, low: 191, close: 191, volume: 3 }]);
    fake.emit("alpaca-stream", "down");
    await flush();
    expect(fake.callsOf("latest_bar")).toHaveLength(2);
    off();
    expect(fake.callsOf("alpaca_stream_stop")).toHaveLength(1);
    expect(fake.listenerCount("alpaca-trade")).toBe(0);
    expect(fake.listenerCount("alpaca-stream")).toBe(1); // the page-wide feed status listener stays
  });

  it("a second stock chart takes the stream without freezing the first, and only the last of a ticker stops it", async () => {
    vi.useFakeTimers();
    fake.on("alpaca_connected", () => true);
    fake.on("alpaca_stream_start", () => null);
    fake.on("alpaca_stream_stop", () => null);
    fake.on("latest_bar", (a) => bar(600, a.symbol === "stock:AAPL" ? 190 : 500));
    const aapl: Candle[] = [];
    const offA = new MarketDataSource(inst("AAPL")).subscribe((b) => aapl.push(b));
    await flush();
    fake.emit("alpaca-stream", "up");
    const pollsA = () => fake.callsOf("latest_bar").filter((a) => a.symbol === "stock:AAPL").length;
    const before = pollsA();
    await vi.advanceTimersByTimeAsync(10000);
    expect(pollsA()).toBe(before);

    const offN = new MarketDataSource(inst("NVDA")).subscribe(() => {});
    await flush();
    // The NVDA stream replaced AAPL's: the AAPL chart polls again and ignores NVDA's "up".
    fake.emit("alpaca-stream", "up");
    await vi.advanceTimersByTimeAsync(10000);
    expect(pollsA()).toBeGreaterThanOrEqual(before + 2);

    offA();
    expect(fake.callsOf("alpaca_stream_stop")).toHaveLength(0);
    offN();
    expect(fake.callsOf("alpaca_stream_stop")).toHaveLength(1);
  });
});

describe("live bars: futures stream", () => {
  it("hands out the finished minute at once, starts the next, ignores late ticks; backlog first", async () => {
    vi.useFakeTimers();
    fake.on("databento_stream_start", () => null);
    fake.on("databento_recent_bars", () => [bar(37740, 70), bar(37800, 71)]);
    fake.on("latest_bar", () => null);
    const got: Candle[] = [];
    const src = new MarketDataSource(inst("CL"));
    const off = src.subscribe((b) => got.push({ ...b }));
    await flush();
    expect(fake.callsOf("databento_stream_start")).toEqual([{ symbols: ["CL.v.0"] }]);
    expect(fake.callsOf("databento_recent_bars")).toEqual([{ symbol: "CL.v.0" }]);
    expect(got.map((b) => b.time)).toEqual([37740, 37800]);
    fake.emit("databento-stream", "up");
    await flush();
    got.length = 0;
    const t1030 = 37800; // 10:30:00 UTC on day 0
    // The back end folds each trade before it sends it.
    fake.on("databento_recent_bars", () => [bar(37740, 70), { time: t1030, open: 71, high: 72, low: 71, close: 72, volume: 3 }]);
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 72, size: 2, time: t1030 + 59 });
    // The 10:30 bar was already known from the backlog: the stream continues it rather than restarting it.
    await vi.advanceTimersByTimeAsync(20);
    expect(got.at(-1)).toEqual({ time: t1030, open: 71, high: 72, low: 71, close: 72, volume: 3 });
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 73, size: 1, time: t1030 + 60 });
    expect(got.at(-1)).toEqual({ time: t1030, open: 71, high: 72, low: 71, close: 72, volume: 3 });
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 60, size: 9, time: t1030 + 40 });
    fake.emit("databento-trade", { symbol: "ES.v.0", price: 5000, size: 9, time: t1030 + 61 });
    await vi.advanceTimersByTimeAsync(20);
    expect(got.at(-1)).toEqual({ time: t1030 + 60, open: 73, high: 73, low: 73, close: 73, volume: 1 });
    expect(got.some((b) => b.low === 60 || b.close === 5000)).toBe(false);
    off();
    expect(fake.listenerCount("databento-trade")).toBe(1); // the watch-list quote listener stays
    expect(fake.callsOf("databento_stream_start")).toHaveLength(1);
  });

  it("reads the replayed minutes again at \"up\", at the first fresh trade and once more later, as history", async () => {
    vi.useFakeTimers();
    fake.on("databento_stream_start", () => null);
    fake.on("latest_bar", () => bar(600, 50));
    // At subscribe the feed has replayed nothing yet.
    fake.on("databento_recent_bars", () => []);
    const got: [number, number, string][] = [];
    const src = new MarketDataSource(inst("CL"));
    const off = src.subscribe((b, kind) => got.push([b.time, b.close, kind]));
    await flush();
    // Before the feed is up, the futures' latest bar is the vendor's lagging history.
    expect(got).toEqual([[600, 50, "history"]]);
    expect((await src.loadBook()).live).toBe(false);
    got.length = 0;
    fake.emit("databento-stream", "up");
    await flush();
    expect(fake.callsOf("databento_recent_bars")).toHaveLength(2);
    // The replay is folded in; the first fresh trade says so.
    fake.on("databento_recent_bars", () => [bar(660, 60, 5), bar(720, 61, 6), { time: 780, open: 61, high: 62.5, low: 61, close: 62, volume: 9 }]);
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 62, size: 1, time: 790 });
    await flush();
    await vi.advanceTimersByTimeAsync(50);
    expect(fake.callsOf("databento_recent_bars")).toHaveLength(3);
    // The minutes before the back end's newest are settled: every trade of theirs is in.
    expect(got.filter(([, , k]) => k !== "trade")).toEqual([[660, 60, "settled"], [720, 61, "settled"], [780, 62, "history"]]);
    expect(got.at(-1)).toEqual([780, 62, "trade"]);
    // The bar in progress goes on from the back end's bar of its minute, its range and volume included.
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 62.25, size: 2, time: 795 });
    await vi.advanceTimersByTimeAsync(50);
    expect(got.at(-1)).toEqual([780, 62.25, "trade"]);
    // A later trade asks nothing; the settling read comes once, 3 s after "up".
    expect(fake.callsOf("databento_recent_bars")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(3000);
    expect(fake.callsOf("databento_recent_bars")).toHaveLength(4);
    // Older minutes handed out after the newest leave the last price where the market is.
    expect(src.lastPrice).toBe(62.25);
    expect((await src.loadBook()).live).toBe(true);
    off();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.callsOf("databento_recent_bars")).toHaveLength(4);
  });

  it("a trade counted twice across a reconnection is set right once its minute has ended, from the settled bar", async () => {
    vi.useFakeTimers();
    fake.on("databento_stream_start", () => null);
    fake.on("latest_bar", () => null);
    fake.on("databento_recent_bars", () => [bar(660, 60, 4)]);
    const got: [number, number, string][] = [];
    const src = new MarketDataSource(inst("CL"));
    const off = src.subscribe((b, kind) => got.push([b.time, b.volume, kind]));
    await flush();
    // The answer to the read at "up" already holds the trade of size 2 at 730, whose event comes after it.
    fake.on("databento_recent_bars", () => [bar(660, 60, 4), bar(720, 61, 5)]);
    fake.emit("databento-stream", "up");
    await flush();
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 61, size: 2, time: 730 });
    await flush();
    await vi.advanceTimersByTimeAsync(3050);
    expect(fake.callsOf("databento_recent_bars")).toHaveLength(4);
    // The older minute is settled; the stream's bar of 720 counts the trade twice.
    expect(got.filter(([, , k]) => k === "settled").map(([t, v]) => [t, v])).toContainEqual([660, 4]);
    expect(got.filter(([t, , k]) => t === 720 && k === "trade").at(-1)).toEqual([720, 7, "trade"]);
    got.length = 0;
    // The next minute's first trade ends 720: the back end's bar of it is read once more and stands for it; the
    // new bar in progress is the stream's.
    fake.on("databento_recent_bars", () => [bar(660, 60, 4), bar(720, 61, 5), bar(780, 62, 1)]);
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 62, size: 1, time: 785 });
    await flush();
    expect(fake.callsOf("databento_recent_bars")).toHaveLength(5);
    expect(got.filter(([, , k]) => k !== "trade").map(([t, v, k]) => [t, v, k])).toEqual([[660, 4, "settled"], [720, 5, "settled"]]);
    // Later minutes ask nothing more until the next reconnection.
    fake.emit("databento-trade", { symbol: "CL.v.0", price: 62, size: 1, time: 845 });
    await flush();
    expect(fake.callsOf("databento_recent_bars")).toHaveLength(5);
    await vi.advanceTimersByTimeAsync(50);
    expect(got.at(-1)).toEqual([840, 1, "trade"]);
    off();
  });

  it("a forex pair's polled latest bar is its quote", async () => {
    vi.useFakeTimers();
    fake.on("latest_bar", () => bar(600, 1.08));
    const kinds: string[] = [];
    const off = new MarketDataSource(inst("EURUSD")).subscribe((_, kind) => kinds.push(kind));
    await flush();
    expect(kinds).toEqual(["quote"]);
    off();
  });

  it("a chart opened on a stream already up does not poll", async () => {
    vi.useFakeTimers();
    fake.on("databento_stream_start", () => null);
    fake.on("databento_recent_bars", () => []);
    fake.on("latest_bar", () => bar(60, 1));
    const off1 = new MarketDataSource(inst("CL")).subscribe(() => {});
    await flush();
    fake.emit("databento-stream", "up");
    const polls = fake.callsOf("latest_bar").length;
    const off2 = new MarketDataSource(inst("CL")).subscribe(() => {});
    await flush();
    await vi.advanceTimersByTimeAsync(15000);
    expect(fake.callsOf("latest_bar")).toHaveLength(polls);
    off1();
    off2();
  });

  it("a subscription ended while its listeners install removes them and delivers nothing", async () => {
    vi.useFakeTimers();
    let open!: () => void;
    fake.listenGate = new Promise<void>((r) => (open = r));
    fake.on("databento_stream_start", () => null);
    fake.on("databento_recent_bars", () => [bar(60, 1)]);
    fake.on("latest_bar", () => bar(60, 1));
    const got: Candle[] = [];
    const off = new MarketDataSource(inst("NG")).subscribe((b) => got.push(b));
    await flush();
    off();
    open();
    await flush();
    await vi.advanceTimersByTimeAsync(10000);
    expect(got).toEqual([]);
    expect(fake.callsOf("latest_bar")).toHaveLength(0);
    // only the page-wide quote listeners remain; none of the chart's
    expect(fake.listenerCount("databento-trade")).toBe(1);
  });
});

describe("live bars: a feed that goes down", () => {
  const down = (key: string) => feedDownFor(getHealth(), key);

  it("a futures chart on the market's history is stale while its feed is down, live again on up, and no longer its concern once closed", async () => {
    vi.useFakeTimers();
    fake.on("load_history", () => [bar(60, 70)]);
    fake.on("databento_stream_start", () => null);
    fake.on("databento_recent_bars", () => []);
    fake.on("latest_bar", () => null);
    const src = new MarketDataSource(inst("CL"));
    await src.loadHistory();
    const off = src.subscribe(() => {});
    await flush();
    fake.emit("databento-stream", "down");
    expect([down("CL.v.0"), down("ES.v.0")]).toEqual([true, false]);
    expect(downFeeds(getHealth())).toEqual(["databento-stream"]);
    fake.emit("databento-stream", "up");
    expect([down("CL.v.0"), downFeeds(getHealth())]).toEqual([false, []]);
    fake.emit("databento-stream", "down");
    off();
    expect([down("CL.v.0"), downFeeds(getHealth())]).toEqual([false, []]);
  });

  it("a chart on synthetic bars is not called stale: it never showed market prices", async () => {
    vi.useFakeTimers();
    fake.on("load_history", () => {
      throw new Error("no key");
    });
    fake.on("databento_stream_start", () => null);
    fake.on("databento_recent_bars", () => []);
    fake.on("latest_bar", () => null);
    const src = new MarketDataSource(inst("CL"));
    await src.loadHistory();
    const off = src.subscribe(() => {});
    await flush();
    fake.emit("databento-stream", "down");
    expect([down("CL.v.0"), downFeeds(getHealth())]).toEqual([false, []]);
    off();
  });

  it("a stock chart whose stream another ticker took polls and does not hang on that stream's state", async () => {
    vi.useFakeTimers();
    fake.on("load_history", () => [bar(60, 100)]);
    fake.on("alpaca_connected", () => true);
    fake.on("alpaca_stream_start", () => null);
    fake.on("alpaca_stream_stop", () => null);
    fake.on("latest_bar", () => null);
    const aapl = new MarketDataSource(inst("AAPL"));
    const nvda = new MarketDataSource(inst("NVDA"));
    await aapl.loadHistory();
    await nvda.loadHistory();
    const offA = aapl.subscribe(() => {});
    await flush();
    fake.emit("alpaca-stream", "down");
    expect(down("stock:AAPL")).toBe(true);
    const offN = nvda.subscribe(() => {});
    await flush();
    expect([down("stock:AAPL"), down("stock:NVDA")]).toEqual([false, true]);
    fake.emit("alpaca-stream", "up");
    expect(down("stock:NVDA")).toBe(false);
    offA();
    offN();
  });
});
