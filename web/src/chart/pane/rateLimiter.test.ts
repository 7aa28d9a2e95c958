import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RateLimiter } from "./rateLimiter";

describe("redraw nudge", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs at most once per 100 ms, putting off a request inside the gap", () => {
    let now = 1000;
    let runs = 0;
    const r = new RateLimiter(() => runs++, 100, () => now);
    r.request();
    expect(runs).toBe(1);
    now = 1040;
    r.request();
    r.request();
    expect(runs).toBe(1);
    now = 1100;
    vi.advanceTimersByTime(60);
    expect(runs).toBe(2);
    now = 1300;
    r.request();
    expect(runs).toBe(3);
  });
});
