// Paces live repaints by the update-rate setting: at most one run per frame, per 200 ms or per 600 ms.
import { repaintDelay } from "./settings";

type Scheduler = {
  raf?: (cb: () => void) => unknown;
  setTimeout: (cb: () => void, ms: number) => unknown;
};

function pageScheduler(): Scheduler {
  const g = globalThis as { requestAnimationFrame?: (cb: () => void) => unknown };
  return {
    raf: typeof g.requestAnimationFrame === "function" ? (cb) => g.requestAnimationFrame!(cb) : undefined,
    setTimeout: (cb, ms) => globalThis.setTimeout(cb, ms),
  };
}

/** A trigger that coalesces calls into one run of `fn`; calls made during a run schedule the next one. */
export function throttleRepaint(fn: () => void, delay: () => number = () => repaintDelay()): () => void {
  return coalesce(fn, delay, (raf, run) => raf(run));
}

function coalesce(fn: () => void, delay: () => number, onFrame: (raf: NonNullable<Scheduler["raf"]>, run: () => void) => void): () => void {
  let pending = false;
  const run = () => {
    pending = false;
    fn();
  };
  return () => {
    if (pending) return;
    pending = true;
    const ms = delay();
    const s = pageScheduler();
    if (ms <= 0 && s.raf) onFrame(s.raf, run);
    else s.setTimeout(run, ms <= 0 ? 16 : ms);
  };
}

/** Where on the page a job draws, in viewport pixels. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
/** Tells where a job draws now; null or undefined when not known. */
export type Where = () => Box | null | undefined;

const areaOf = (b: Box) => Math.max(0, b.right - b.left) * Math.max(0, b.bottom - b.top);
const unite = (a: Box, b: Box): Box => ({
  left: Math.min(a.left, b.left), top: Math.min(a.top, b.top), right: Math.max(a.right, b.right), bottom: Math.max(a.bottom, b.bottom),
});

/**
 * Jobs that each make a live view paint (a chart, the watchlist, the tape, the ladder), sharing the animation
 * frames: a frame runs only as many as the frames keep up with (half as many after a slow frame, one more after
 * a quick one, never none), the others wait their turn in the order asked. A frame also keeps to one part of the
 * page: after the first job waiting, it takes only jobs whose views lie, together with those already taken,
 * within `budget` square pixels. Without compositing the engine hands each frame over as one fresh image as
 * large as the box around everything that changed in it, and filling that image costs more than the drawing:
 * a frame that changes two charts at opposite corners costs about the whole window.
 */
export class FrameShare {
  private queue = new Map<() => void, Where | undefined>();
  private perFrame: number;
  private last = NaN;
  private scheduled = false;

  constructor(
    private readonly raf: (cb: (t: number) => void) => unknown,
    private readonly slowMs = 34,
    private readonly quickMs = 20,
    start = 8,
    private readonly budget: () => number = () => Infinity,
    private readonly run: (jobs: () => void, t: number) => void = (jobs) => jobs(),
  ) {
    this.perFrame = start;
  }

  /**
   * Queues `job` for a coming frame, drawing where `where` says; a job already waiting keeps its place. A `first`
   * job goes ahead of those waiting: the next frame starts with it (a motion that must keep its pace).
   */
  request(job: () => void, where?: Where, first = false): void {
    if (first) this.queue = new Map([[job, where], ...[...this.queue].filter(([j]) => j !== job)]);
    else if (!this.queue.has(job)) this.queue.set(job, where);
    if (!this.scheduled) {
      this.scheduled = true;
      this.raf(this.frame);
    }
  }

  /** How many jobs the next frame runs. */
  get share(): number {
    return this.perFrame;
  }

  private readonly frame = (t: number): void => {
    this.scheduled = false;
    if (!Number.isNaN(this.last)) {
      const took = t - this.last;
      if (took > this.slowMs) this.perFrame = Math.max(1, Math.floor(this.perFrame / 2));
      else if (took < this.quickMs) this.perFrame = Math.min(this.perFrame + 1, 64);
    }
    const jobs = this.pick();
    for (const j of jobs) this.queue.delete(j);
    // A frame that ran jobs is followed by one more, which measures it (the views paint in it) even when every
    // job fitted in; a frame with nothing to run ends the chain, so an idle page starts afresh.
    this.last = jobs.length > 0 ? t : NaN;
    if ((jobs.length > 0 || this.queue.size > 0) && !this.scheduled) {
      this.scheduled = true;
      this.raf(this.frame);
    }
    if (jobs.length === 0) return;
    this.run(() => {
      for (const j of jobs) {
        try {
          j();
        } catch (e) {
          // One failing view must not hold up the others; the error still reaches the page's error handler.
          queueMicrotask(() => {
            throw e;
          });
        }
      }
    }, t);
  };

  /** The first job waiting and the first whose place is known, then those that keep the frame within the budget, in the order asked. */
  private pick(): (() => void)[] {
    const jobs: (() => void)[] = [];
    const budget = this.budget();
    let box: Box | null = null;
    for (const [j, where] of this.queue) {
      if (jobs.length >= this.perFrame) break;
      const b = where?.() ?? null;
      // A view whose place is not known is taken as before: it is not told apart.
      if (!b || !box) {
        jobs.push(j);
        box ??= b;
        continue;
      }
      const u = unite(box, b);
      if (areaOf(u) > budget) continue;
      jobs.push(j);
      box = u;
    }
    return jobs;
  }
}

// Below any id a browser hands out, so a cancel of one is never a real frame's.
const HELD_ID = -1_000_000;

/**
 * Runs `jobs` so that what they ask of the next animation frame (the chart library lays a chart out some promise
 * steps later and paints its canvases in the next frame) is done in this frame instead, for up to `hops` promise
 * steps: the views a frame's jobs change are then painted in the same frame, and the frame's part of the page
 * holds. A callback that asks again after it ran, and what is left at the end, go to the next frame as asked.
 */
export function paintInThisFrame(jobs: () => void, t: number, hops = 32): void {
  const g = globalThis as {
    requestAnimationFrame?: (cb: (t: number) => void) => number;
    cancelAnimationFrame?: (id: number) => void;
  };
  const realRaf = g.requestAnimationFrame;
  const realCaf = g.cancelAnimationFrame;
  if (typeof realRaf !== "function" || typeof realCaf !== "function") {
    jobs();
    return;
  }
  const held = new Map<number, (t: number) => void>();
  const ran = new Set<(t: number) => void>();
  let next = HELD_ID;
  let hop = 0;
  let open = true;
  // Code that kept hold of these while they stood in (a module loaded meanwhile, say) is served as usual after.
  g.requestAnimationFrame = (cb) => {
    if (!open || ran.has(cb)) return realRaf.call(globalThis, cb);
    held.set(--next, cb);
    return next;
  };
  g.cancelAnimationFrame = (id) => {
    if (!held.delete(id)) realCaf.call(globalThis, id);
  };
  const close = () => {
    open = false;
    g.requestAnimationFrame = realRaf;
    g.cancelAnimationFrame = realCaf;
    for (const cb of held.values()) realRaf.call(globalThis, cb);
    held.clear();
  };
  const drain = () => {
    if (held.size > 0) {
      const batch = [...held.values()];
      held.clear();
      for (const cb of batch) {
        ran.add(cb);
        try {
          cb(t);
        } catch (e) {
          queueMicrotask(() => {
            throw e;
          });
        }
      }
    }
    if (++hop >= hops) close();
    else queueMicrotask(drain);
  };
  try {
    jobs();
  } finally {
    queueMicrotask(drain);
  }
}

let charts: FrameShare | null = null;
// A frame's part of the page: a tenth of the window, a cell of an eight-chart grid and a small view beside it (a
// fifth, three cells, held 40-45 frames a second where a tenth held 50 on a machine without a GPU).
const FRAME_PART = 0.1;

function pageShare(raf: NonNullable<Scheduler["raf"]>): FrameShare {
  const g = globalThis as { innerWidth?: number; innerHeight?: number };
  charts ??= new FrameShare(
    (cb) => raf(() => cb(performance.now())),
    34,
    20,
    8,
    () => (g.innerWidth && g.innerHeight ? g.innerWidth * g.innerHeight * FRAME_PART : Infinity),
    paintInThisFrame,
  );
  return charts;
}

/**
 * `throttleRepaint` for a live view's repaint (a chart, the quotes' views, the book's): at the "every frame"
 * rate the live views of the page share the frames (`FrameShare`), each drawing where `where` says; the slower
 * rates keep their timers.
 */
export function throttleChartRepaint(fn: () => void, delay: () => number = () => repaintDelay(), where?: Where): () => void {
  return coalesce(fn, delay, (raf, run) => pageShare(raf).request(run, where));
}

/**
 * Runs `job` first in the next of the frames the live views share, whatever the rate: a motion of its own (the
 * tape's) then takes a frame the views beside it keep to, instead of joining its strip to every frame.
 */
export function requestFirstTurn(job: () => void, where?: Where): void {
  const raf = pageScheduler().raf;
  if (raf) pageShare(raf).request(job, where, true);
  else globalThis.setTimeout(job, 16);
}

/** `cb` behind a `throttleChartRepaint` trigger of its own; after `stop`, a run still waiting calls nothing. */
export function pacedCall(cb: () => void, delay?: () => number, where?: Where): { call: () => void; stop: () => void } {
  let on = true;
  const call = throttleChartRepaint(() => {
    if (on) cb();
  }, delay, where);
  return { call, stop: () => { on = false; } };
}

/**
 * Where an element is, for `throttleChartRepaint`: read at most every half second, since reading it may make
 * the engine lay the page out at once, and a view seldom moves.
 */
export function placeOf(el: () => Element | null | undefined, maxAgeMs = 500): Where {
  let box: Box | null = null;
  let at = -Infinity;
  return () => {
    const now = performance.now();
    if (now - at < maxAgeMs) return box;
    at = now;
    const e = el();
    const r = e && e.isConnected ? e.getBoundingClientRect() : null;
    box = r && r.width > 0 && r.height > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
    return box;
  };
}
