import { describe, expect, it } from "vitest";
import type { Candle } from "../market/types";
import { LiveBars, type Loaded } from "./liveBars";
import { LiveMerger } from "./paneLogic";
import { DisplayBars } from "./resample";

const bar = (time: number, close: number, extra: Partial<Candle> = {}): Candle => ({
  time, open: close, high: close, low: close, close, volume: 1, ...extra,
});

/** A pane as React would run it: each state change is a render that reads the display bars afresh. */
function pane(interval = 1) {
  const shaper = new DisplayBars();
  const renders: Loaded[] = [];
  let display: readonly Candle[] = [];
  let pending: Loaded | null = null;
  const ticks: number[] = [];
  const live = new LiveBars({
    setState: (d) => {
      pending = d;
    },
    refresh: (bars) => {
      display = shaper.update(bars, interval);
    },
  });
  live.subscribe(() => ticks.push(display[display.length - 1].close));
  const render = () => {
    if (!pending) return false;
    const d = pending;
    pending = null;
    renders.push(d);
    display = shaper.update(d.bars, interval);
    live.markRendered(d);
    return true;
  };
  return { live, renders, ticks, render, display: () => display, pendingRender: () => pending !== null };
}

describe("live bars outside React state", () => {
  const history = [bar(0, 10), bar(60, 11), bar(120, 12)];

  it("renders for a history, the first merge into it and a new bar, and moves the newest bar in place otherwise", () => {
    const p = pane();
    p.live.replace({ symbol: "ES", bars: history });
    p.render();
    // The first live bar copies the history (the cache's array is never written to).
    expect(p.live.merge("ES", bar(120, 12.5))).toBe("state");
    p.render();
    expect(history[2].close).toBe(12);
    const shown = p.display();
    for (const c of [12.75, 13, 12.25]) expect(p.live.merge("ES", bar(120, c))).toBe("tick");
    expect(p.renders).toHaveLength(2);
    expect(p.ticks).toEqual([12.75, 13, 12.25]);
    expect(p.display()).toBe(shown);
    expect(p.live.current.bars[2].close).toBe(12.25);
    expect(p.live.merge("ES", bar(180, 12.5))).toBe("state");
    p.render();
    expect(p.renders).toHaveLength(3);
    expect(p.display().map((b) => b.close)).toEqual([10, 11, 12.25, 12.5]);
  });

  it("leaves a tick to a render already asked for, which shows it", () => {
    const p = pane();
    p.live.replace({ symbol: "ES", bars: history });
    p.render();
    p.live.merge("ES", bar(120, 12.5));
    p.render();
    expect(p.live.merge("ES", bar(180, 13))).toBe("state");
    expect(p.live.merge("ES", bar(180, 13.5))).toBe("pending");
    expect(p.ticks).toEqual([]);
    p.render();
    expect(p.display().at(-1)!.close).toBe(13.5);
    expect(p.live.merge("ES", bar(180, 14))).toBe("tick");
    expect(p.ticks).toEqual([14]);
  });

  it("ignores bars of another symbol, older bars and bars before any history", () => {
    const p = pane();
    expect(p.live.merge("ES", bar(0, 1))).toBe("none");
    p.live.replace({ symbol: "NQ", bars: history });
    p.render();
    expect(p.live.merge("ES", bar(180, 1))).toBe("none");
    p.live.merge("NQ", bar(180, 13));
    p.render();
    expect(p.live.merge("NQ", bar(120, 99))).toBe("none");
    expect(p.live.current.bars.map((b) => b.close)).toEqual([10, 11, 12, 13]);
    expect(p.pendingRender()).toBe(false);
    expect(p.ticks).toEqual([]);
  });

  it("keeps a resampled newest bucket whole as ticks move its last minute", () => {
    const p = pane(5);
    p.live.replace({ symbol: "ES", bars: [bar(0, 10), bar(60, 11, { high: 15 })] });
    p.render();
    p.live.merge("ES", bar(60, 11));
    p.render();
    p.live.merge("ES", bar(60, 16, { high: 16, low: 9, volume: 7 }));
    p.live.merge("ES", bar(60, 14, { high: 16, low: 9, volume: 8 }));
    expect(p.display()).toHaveLength(1);
    expect(p.display()[0]).toMatchObject({ time: 0, open: 10, high: 16, low: 9, close: 14, volume: 9 });
    expect(p.renders).toHaveLength(2);
  });

  it("a finished minute flushed by the next is never lost between renders", () => {
    const p = pane();
    p.live.replace({ symbol: "ES", bars: history });
    p.render();
    const merger = new LiveMerger({ merge: (b) => p.live.merge("ES", b), check: () => {}, schedule: () => {} });
    merger.push(bar(180, 13));
    merger.flush();
    merger.push(bar(180, 13.25));
    merger.push(bar(240, 14)); // flushes 13.25 at once, with the render for 180 still pending
    merger.flush();
    p.render();
    expect(p.live.current.bars.slice(3).map((b) => [b.time, b.close])).toEqual([[180, 13.25], [240, 14]]);
    expect(p.display().slice(3).map((b) => b.close)).toEqual([13.25, 14]);
  });
});
