// The front end's own polling. The back end has no timer of its own, so every periodic refresh is started by
// the view that shows its data and stopped with that view.
import { useEffect, useRef } from "react";

export const POLL_MS = Object.freeze({
  /** News events (`load_events`), started by the workspace shell. */
  events: 60_000,
  /** Model probe (`probe_llm`) while the AI switch is on. */
  modelProbe: 20_000,
  /** Watchlist quotes of instruments that are not streamed (run by the quote feed). */
  quotes: 6_000,
  /** Latest bar of a chart without a stream (run by its market-data source). */
  latestBar: 5_000,
  /** Calendar list (`load_calendar`) while its list view shows. */
  calendar: 1_800_000,
  /** War Room layers while the map shows. */
  aircraft: 120_000,
  weatherAlerts: 300_000,
  naturalEvents: 900_000,
});

/**
 * A poll owned by one view: runs `fn` at once and then every `ms` while `enabled`, and stops when the view goes
 * or `enabled` turns false. `fn` gets an `alive` test so late answers can be dropped.
 */
export function usePoll(fn: (alive: () => boolean) => void, ms: number, enabled = true): void {
  const ref = useRef(fn);
  ref.current = fn;
  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    const isAlive = () => alive;
    ref.current(isAlive);
    const id = setInterval(() => ref.current(isAlive), ms);
    return () => {
      alive = false;
      clearInterval(id);
    };
  }, [ms, enabled]);
}
