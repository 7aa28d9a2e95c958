import { describe, expect, it } from "vitest";
import type { Candle } from "../../bridge/records";
import { LiveBars, type Loaded } from "./liveBars";
import { LiveMerger } from "./liveMerge";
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
    p.live.setHistory({ symbol: "ES", bars: history });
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
    p.live.setHistory({ symbol: "ES", bars: history });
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
    p.live.setHistory({ symbol: "NQ", bars: history });
    p.render();
    expect(p.live.merge("ES", bar(180, 1))).toBe("none");
    p.live.merge("NQ", bar(180, 13));
    p.render();
    expect(p.live.merge("NQ", bar(120, 99))).toBe("none");
    expect(p.live.current.bars.map((b) => b.close)).toEqual([10, 11, 12, 13]);
    expect(p.pendingRender()).toBe(false);
    expect(p.ticks).toEqual([]);
  });

  it("fills the replayed minutes between a lagging history and the live bar, without a duplicate or a lost bar", () => {
    const p = pane();
    // The vendor's history ends at 120; the stream's first live bar is 600.
    p.live.setHistory({ symbol: "ES", bars: history });
    p.render();
    expect(p.live.merge("ES", bar(600, 20))).toBe("state");
    p.render();
    // The back end's replayed minutes come in after it, oldest first; one of the history's minutes too.
    expect(p.live.merge("ES", bar(120, 99))).toBe("none");
    const results = [180, 240, 300, 360, 420, 480, 540].map((t) => p.live.merge("ES", bar(t, t / 30)));
    expect(results.every((r) => r === "filled")).toBe(true);
    p.render();
    // The same minute again, or one with fewer trades, changes nothing (no reload); a fuller one replaces it.
    expect(p.live.merge("ES", bar(300, 10))).toBe("none");
    expect(p.live.merge("ES", bar(300, 11, { volume: 0.5 }))).toBe("none");
    expect(p.live.merge("ES", bar(300, 10, { volume: 9 }))).toBe("filled");
    p.render();
    const bars = p.live.current.bars;
    expect(bars.map((b) => b.time)).toEqual([0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600]);
    expect(bars[2].close).toBe(12);
    expect(bars[5].volume).toBe(9);
    expect(bars.at(-1)!.close).toBe(20);
    // The chart is shown the fuller minute too, though only a minute in the middle changed.
    expect(p.display()).toEqual(bars);
    // The live bar goes on ticking in place.
    expect(p.live.merge("ES", bar(600, 20.5))).toBe("state");
    p.render();
    expect(p.live.merge("ES", bar(600, 21))).toBe("tick");
    expect(history.map((b) => b.close)).toEqual([10, 11, 12]);
  });

  it("a settled minute replaces the stream's count of it either way; the same bar again changes nothing", () => {
    const p = pane();
    p.live.setHistory({ symbol: "ES", bars: history });
    p.render();
    for (const t of [180, 240, 300]) p.live.merge("ES", bar(t, 13, { volume: 7 }));
    p.render();
    // The stream counted a trade of 180 twice and missed one of 240.
    expect(p.live.merge("ES", bar(180, 13, { volume: 5 }))).toBe("none");
    expect(p.live.merge("ES", bar(180, 13, { volume: 5 }), true)).toBe("filled");
    expect(p.live.merge("ES", bar(240, 13, { volume: 8 }), true)).toBe("filled");
    expect(p.live.merge("ES", bar(240, 13, { volume: 8 }), true)).toBe("none");
    expect(p.live.merge("ES", bar(240, 13.5, { volume: 8 }), true)).toBe("filled");
    // Not after the history's end: the history's own minutes stay.
    expect(p.live.merge("ES", bar(120, 99, { volume: 50 }), true)).toBe("none");
    p.render();
    expect(p.display().map((b) => [b.time, b.close, b.volume])).toEqual([[0, 10, 1], [60, 11, 1], [120, 12, 1], [180, 13, 5], [240, 13.5, 8], [300, 13, 7]]);
  });

  it("keeps the live bars that came before the history and puts those newer than its end after it", () => {
    const p = pane();
    // Replayed minutes and a live bar, all before any history answered.
    for (const t of [60, 120, 180, 240]) expect(p.live.merge("ES", bar(t, t))).toBe("none");
    p.live.setHistory({ symbol: "ES", bars: history });
    p.render();
    expect(p.live.current.bars.map((b) => [b.time, b.close])).toEqual([[0, 10], [60, 11], [120, 12], [180, 180], [240, 240]]);
    // Another symbol's bars are not kept for this one.
    p.live.merge("NQ", bar(300, 1));
    p.live.setHistory({ symbol: "ES", bars: history });
    expect(p.live.current.bars.map((b) => b.time)).toEqual([0, 60, 120]);
  });

  it("keeps a resampled newest bucket whole as ticks move its last minute", () => {
    const p = pane(5);
    p.live.setHistory({ symbol: "ES", bars: [bar(0, 10), bar(60, 11, { high: 15 })] });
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
    p.live.setHistory({ symbol: "ES", bars: history });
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
