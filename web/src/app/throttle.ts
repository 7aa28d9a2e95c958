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

/**
 * Jobs that each make a chart paint, sharing the animation frames: a frame runs only as many as the frames keep
 * up with (half as many after a slow frame, one more after a quick one, never none), the others wait their turn
 * in the order asked. A grid of live charts then paints each chart less often instead of stalling the page.
 * A chart paints in the frame after its job, so the time from a frame with jobs to the next one tells.
 */
export class FrameShare {
  private readonly queue = new Set<() => void>();
  private perFrame: number;
  private last = NaN;
  private scheduled = false;

  constructor(
    private readonly raf: (cb: (t: number) => void) => unknown,
    private readonly slowMs = 34,
    private readonly quickMs = 20,
    start = 8,
  ) {
    this.perFrame = start;
  }

  /** Queues `job` for a coming frame; a job already waiting keeps its place. */
  request(job: () => void): void {
    this.queue.add(job);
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
    const jobs: (() => void)[] = [];
    for (const j of this.queue) {
      if (jobs.length >= this.perFrame) break;
      jobs.push(j);
    }
    for (const j of jobs) this.queue.delete(j);
    for (const j of jobs) {
      try {
        j();
      } catch (e) {
        // One failing chart must not hold up the others; the error still reaches the page's error handler.
        queueMicrotask(() => {
          throw e;
        });
      }
    }
    // A frame that ran jobs is followed by one more, which measures it (the charts paint in that next frame) even
    // when every job fitted in; a frame with nothing to run ends the chain, so an idle page starts afresh.
    this.last = jobs.length > 0 ? t : NaN;
    if ((jobs.length > 0 || this.queue.size > 0) && !this.scheduled) {
      this.scheduled = true;
      this.raf(this.frame);
    }
  };
}

let charts: FrameShare | null = null;

/**
 * `throttleRepaint` for a live view's repaint (a chart, the quotes' views): at the "every frame" rate the live
 * views of the page share the frames (`FrameShare`); the slower rates keep their timers.
 */
export function throttleChartRepaint(fn: () => void, delay: () => number = () => repaintDelay()): () => void {
  return coalesce(fn, delay, (raf, run) => {
    charts ??= new FrameShare((cb) => raf(() => cb(performance.now())));
    charts.request(run);
  });
}
