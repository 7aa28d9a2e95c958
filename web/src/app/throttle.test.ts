import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameShare, paintInThisFrame, placeOf, throttleRepaint, type Box } from "./throttle";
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

describe("FrameShare", () => {
  // Frames run by hand: each is given its time, and returns the jobs it ran.
  function frames(start?: number) {
    const waiting: ((t: number) => void)[] = [];
    const share = new FrameShare((cb) => waiting.push(cb), 34, 20, start);
    const ran: string[] = [];
    const job = (name: string, again = false) => {
      const j = () => {
        ran.push(name);
        if (again) share.request(j);
      };
      return j;
    };
    const frame = (t: number) => {
      ran.length = 0;
      const cbs = waiting.splice(0);
      for (const cb of cbs) cb(t);
      return [...ran];
    };
    return { share, job, frame, waiting };
  }

  it("halves the jobs per frame after slow frames, yet runs every job in turn", () => {
    const f = frames(8);
    const names = "abcdefgh".split("");
    for (const n of names) f.share.request(f.job(n, true));
    expect(f.frame(0)).toEqual(names);
    // Frames of 100 ms: 4, 2, then one chart per frame, round the grid in order.
    expect(f.frame(100)).toEqual(["a", "b", "c", "d"]);
    expect(f.frame(200)).toEqual(["e", "f"]);
    const seen = [1, 2, 3, 4, 5, 6, 7, 8].map((k) => f.frame(200 + 100 * k));
    expect(seen).toEqual([["g"], ["h"], ["a"], ["b"], ["c"], ["d"], ["e"], ["f"]]);
    expect(f.share.share).toBe(1);
  });

  it("runs more per frame while frames are quick, and a job asked for twice runs once", () => {
    const f = frames(1);
    const jobs = "abcd".split("").map((n) => f.job(n, true));
    for (const j of jobs) f.share.request(j);
    f.share.request(jobs[0]);
    expect(f.frame(0)).toEqual(["a"]);
    expect(f.frame(10)).toEqual(["b", "c"]);
    expect(f.frame(20)).toEqual(["d", "a", "b"]);
    // A medium frame keeps the share.
    expect(f.frame(45)).toEqual(["c", "d", "a"]);
  });

  it("a failing job holds up no other and its error is thrown on, and an idle page measures afresh", () => {
    const f = frames(4);
    const later: (() => void)[] = [];
    vi.stubGlobal("queueMicrotask", (cb: () => void) => later.push(cb));
    f.share.request(() => {
      throw new Error("boom");
    });
    f.share.request(f.job("b"));
    expect(f.frame(0)).toEqual(["b"]);
    expect(later).toHaveLength(1);
    expect(later[0]).toThrow("boom");
    // One more frame measures the one that ran jobs; with nothing left to run it ends the chain.
    expect(f.waiting).toHaveLength(1);
    expect(f.frame(10)).toEqual([]);
    expect(f.waiting).toHaveLength(0);
    // Work asked for long after: the gap since the last frame is no slow frame.
    f.share.request(f.job("c"));
    expect(f.frame(5000)).toEqual(["c"]);
    expect(f.share.share).toBe(5);
  });

  it("measures the frame after one whose jobs all fitted in, so a grid that fits each frame still slows down", () => {
    const f = frames(8);
    const names = "abcdefgh".split("");
    const jobs = names.map((n) => f.job(n));
    // Each chart asks again only after it ran, as a live chart does with the next tick.
    for (const j of jobs) f.share.request(j);
    expect(f.frame(0)).toEqual(names);
    for (const j of jobs) f.share.request(j);
    // The charts painted in a 120 ms frame: half of them run now, the rest in the following frames.
    expect(f.frame(120)).toEqual(["a", "b", "c", "d"]);
    expect(f.frame(240)).toEqual(["e", "f"]);
    expect(f.frame(360)).toEqual(["g"]);
    expect(f.frame(480)).toEqual(["h"]);
    expect(f.share.share).toBe(1);
    // Quick frames give the share back one at a time; an empty frame after them ends the chain.
    expect(f.frame(490)).toEqual([]);
    expect(f.waiting).toHaveLength(0);
    expect(f.share.share).toBe(2);
  });

  it("keeps a frame to one part of the page: the first job waiting, then only those that fit beside it", () => {
    const waiting: ((t: number) => void)[] = [];
    // A 4 x 2 grid of 100 x 100 cells; a frame may change 25,000 square pixels.
    const share = new FrameShare((cb) => waiting.push(cb), 34, 20, 8, () => 25_000);
    const cell = (c: number, r: number): Box => ({ left: c * 100, top: r * 100, right: c * 100 + 100, bottom: r * 100 + 100 });
    const ran: string[] = [];
    const job = (name: string) => () => ran.push(name);
    const frame = (t: number) => {
      ran.length = 0;
      for (const cb of waiting.splice(0)) cb(t);
      return [...ran];
    };
    const a = job("a"), b = job("b"), c = job("c"), d = job("d"), free = job("free"), tiny = job("tiny");
    share.request(a, () => cell(0, 0));
    share.request(c, () => cell(3, 1));
    share.request(free);
    share.request(b, () => cell(1, 0));
    share.request(tiny, () => ({ left: 180, top: 90, right: 200, bottom: 100 }));
    share.request(d, () => cell(3, 0));
    // a and its neighbour b fill the part; c and d lie across the page and wait, in their order; a view whose
    // place is not known is not told apart; a small one beside the part still fits.
    expect(frame(0)).toEqual(["a", "free", "b", "tiny"]);
    expect(frame(10)).toEqual(["c", "d"]);
    expect(frame(20)).toEqual([]);
    // A first job whose place is not known leaves the part to the first one whose place is.
    share.request(free);
    share.request(c, () => cell(3, 1));
    share.request(a, () => cell(0, 0));
    share.request(d, () => cell(3, 0));
    expect(frame(5000)).toEqual(["free", "c", "d"]);
    expect(frame(5010)).toEqual(["a"]);
    // A job asked first goes ahead of those waiting, also of itself asked before, and its place sets the part.
    share.request(a, () => cell(0, 0));
    share.request(b, () => cell(1, 0));
    share.request(d, () => cell(3, 0));
    share.request(c, () => cell(3, 1), true);
    expect(frame(10_000)).toEqual(["c", "d"]);
    share.request(a, () => cell(0, 0), true);
    expect(frame(10_010)).toEqual(["a", "b"]);
  });
});

describe("paintInThisFrame", () => {
  it("runs what the jobs ask of the next frame in this one, after the promises they start, and hands back the rest", async () => {
    const next: ((t: number) => void)[] = [];
    const cancelled: number[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: (t: number) => void) => next.push(cb));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => cancelled.push(id));
    const seen: string[] = [];
    let kept: ((cb: (t: number) => void) => number) | null = null;
    const loop = (t: number) => {
      seen.push(`loop ${t}`);
      requestAnimationFrame(loop);
    };
    paintInThisFrame(() => {
      // A chart library lays out after a promise and paints in the next frame.
      void Promise.resolve().then(() => Promise.resolve()).then(() => requestAnimationFrame((t) => seen.push(`paint ${t}`)));
      requestAnimationFrame(loop);
      const id = requestAnimationFrame(() => seen.push("cancelled"));
      cancelAnimationFrame(id);
      cancelAnimationFrame(7);
      kept = requestAnimationFrame;
    }, 42);
    for (let i = 0; i < 40; i++) await Promise.resolve();
    // The loop ran once here and asked again: that goes to the next frame, as does what is asked from now on.
    expect(seen).toEqual(["loop 42", "paint 42"]);
    expect(next).toEqual([loop]);
    expect(cancelled).toEqual([7]);
    requestAnimationFrame(() => {});
    expect(next).toHaveLength(2);
    // Kept from while it stood in, it still reaches the next frame.
    kept!(() => {});
    expect(next).toHaveLength(3);
  });

  it("the place of an element is read at most every half second, and none while it is not shown", () => {
    let reads = 0;
    let size = 0;
    const el = { isConnected: true, getBoundingClientRect: () => (reads++, { left: 1, top: 2, right: 1 + size, bottom: 2 + size, width: size, height: size }) };
    const now = vi.spyOn(performance, "now");
    now.mockReturnValue(1000);
    const where = placeOf(() => el as unknown as Element);
    expect(where()).toBeNull();
    size = 10;
    now.mockReturnValue(1400);
    expect(where()).toBeNull();
    now.mockReturnValue(1501);
    expect(where()).toEqual({ left: 1, top: 2, right: 11, bottom: 12 });
    expect(reads).toBe(2);
    now.mockRestore();
  });
});

