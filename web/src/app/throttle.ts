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
    if (ms <= 0 && s.raf) s.raf(run);
    else s.setTimeout(run, ms <= 0 ? 16 : ms);
  };
}
