// Preview mode: no shell bridge on the page, so nothing reaches a back end.
import { afterEach, describe, expect, it, vi } from "vitest";
import { findInstrument } from "../app/catalogue";
import { isDesktop } from "../app/ipc";
import { demoBars, demoEvents } from "./demo";
import { watchInstruments } from "./feed";
import { getQuote } from "./quotes";
import {
  isSynthetic, loadEvents, loadForecast, ollamaAvailable, probeKronos, probeModel, pullModel, runBundledModel, runtimeStatus,
  sendChat,
} from "./services";
import { MarketDataSource, loadDelta } from "./source";
import { getStatus } from "./status";
import type { Candle } from "../bridge/records";

afterEach(() => vi.useRealTimers());

describe("preview mode", () => {
  it("is preview in a plain page", () => {
    expect(isDesktop).toBe(false);
  });

  it("history is synthetic with status sim; live bars move the last synthetic bar", async () => {
    vi.useFakeTimers();
    const src = new MarketDataSource(findInstrument("CL")!);
    expect(await src.loadHistory()).toBe(demoBars("CL"));
    expect(getStatus().data).toBe("sim");
    const got: Candle[] = [];
    const off = src.subscribe((b) => got.push(b));
    await vi.advanceTimersByTimeAsync(3000);
    expect(got).toHaveLength(3);
    expect(got[0].time).toBe(demoBars("CL").at(-1)!.time);
    expect(src.lastPrice).toBe(got[2].close);
    off();
    expect(await loadDelta("CL.v.0")).toEqual([]);
  });

  it("services answer their preview values", async () => {
    expect((await loadEvents()).map((e) => e.id)).toEqual(demoEvents().map((e) => e.id));
    expect(isSynthetic(await loadEvents())).toBe(true);
    expect(await probeKronos()).toBe("Desktop app only");
    expect(await ollamaAvailable()).toBe(false);
    expect(await runtimeStatus()).toEqual({ installed: false, running_model: null, download_pct: null });
    expect(await probeModel()).toBe(false);
    expect(getStatus().model).toBe("off");
    await expect(pullModel("m")).rejects.toBe("Desktop app only");
    await expect(runBundledModel("a/b", "Q4_K_M")).rejects.toBe("Desktop app only");
    expect(await sendChat([])).toContain("your question");
    const bars = demoBars("ES").slice(-50);
    const f = await loadForecast(bars, 12);
    expect(f.real).toBe(false);
    expect(f.candles).toHaveLength(12);
    expect((await loadForecast(bars.slice(-1), 12)).candles).toEqual([]);
    watchInstruments([findInstrument("AAPL")!]);
    expect(getQuote("stock:AAPL")).toBeUndefined();
  });
});
