import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { throttleRepaint } from "./throttle";
import { resetSettingsForTests, update } from "./settings";
import { setStorageForTests } from "./storage";

beforeEach(() => {
  vi.useFakeTimers();
  setStorageForTests(null);
  resetSettingsForTests();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  setStorageForTests(undefined);
});

describe("throttleRepaint", () => {
  it.each([["slow", 600], ["normal", 200]])("%s: a burst of 50 calls gives one run, %i ms after the first", (rate, ms) => {
    update({ dataRate: rate });
    const fn = vi.fn();
    const t = throttleRepaint(fn);
    for (let i = 0; i < 50; i++) {
      t();
      vi.advanceTimersByTime(ms / 50 - 1);
    }
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(ms - 50 * (ms / 50 - 1) - 1);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("fast: next animation frame when available, else 16 ms", () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
    const fn = vi.fn();
    const t = throttleRepaint(fn);
    t(); t(); t();
    expect(frames).toHaveLength(1);
    frames[0]();
    expect(fn).toHaveBeenCalledTimes(1);
    vi.unstubAllGlobals();

    const g = vi.fn();
    const t2 = throttleRepaint(g);
    t2(); t2();
    vi.advanceTimersByTime(15);
    expect(g).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(g).toHaveBeenCalledTimes(1);
  });

  it("a call made during a run schedules the next; a changed rate applies at the next scheduling", () => {
    update({ dataRate: "normal" });
    let t: () => void = () => {};
    let runs = 0;
    t = throttleRepaint(() => {
      runs++;
      if (runs === 1) { update({ dataRate: "slow" }); t(); }
    });
    t();
    vi.advanceTimersByTime(200);
    expect(runs).toBe(1);
    vi.advanceTimersByTime(599);
    expect(runs).toBe(1);
    vi.advanceTimersByTime(1);
    expect(runs).toBe(2);
  });
});
