// Whether the live feeds the charts depend on are up. The back end reports each feed on its status event ("up";
// anything else is down) and keeps retrying; meanwhile a chart on the market's history stops moving, so the chart
// and the top bar must say its prices are stale rather than look live.
import { useSyncExternalStore } from "react";

export interface StreamHealth {
  /** The last report of each status event. */
  readonly reported: Readonly<Record<string, "up" | "down">>;
  /** Status event → symbol key → live subscriptions that take their prices from that feed. */
  readonly users: Readonly<Record<string, Readonly<Record<string, number>>>>;
  /** Symbol key → whether its last history load gave the market's bars (synthetic bars are not stale prices). */
  readonly real: Readonly<Record<string, boolean>>;
}

export type HealthAction =
  | { type: "report"; event: string; payload: unknown }
  | { type: "use"; event: string; key: string }
  | { type: "release"; event: string; key: string }
  | { type: "history"; key: string; real: boolean };

export const EMPTY_HEALTH: StreamHealth = Object.freeze({ reported: {}, users: {}, real: {} });

/** The next state; the same object when nothing changed, so listeners run only on a change. */
export function healthReducer(s: StreamHealth, a: HealthAction): StreamHealth {
  switch (a.type) {
    case "report": {
      const state = a.payload === "up" ? "up" : "down";
      if (s.reported[a.event] === state) return s;
      return { ...s, reported: { ...s.reported, [a.event]: state } };
    }
    case "use":
    case "release": {
      const keys = s.users[a.event] ?? {};
      const n = (keys[a.key] ?? 0) + (a.type === "use" ? 1 : -1);
      if (n < 0) return s;
      const next = { ...keys };
      if (n === 0) delete next[a.key];
      else next[a.key] = n;
      return { ...s, users: { ...s.users, [a.event]: next } };
    }
    case "history":
      if (s.real[a.key] === a.real) return s;
      return { ...s, real: { ...s.real, [a.key]: a.real } };
  }
}

function downFor(s: StreamHealth, event: string, key: string): boolean {
  return s.reported[event] === "down" && (s.users[event]?.[key] ?? 0) > 0 && s.real[key] === true;
}

/** True while a feed that a live subscription of this key depends on reports down. */
export function feedDownFor(s: StreamHealth, key: string): boolean {
  return Object.keys(s.users).some((ev) => downFor(s, ev, key));
}

/** The status events reported down that some subscription on the market's history depends on, sorted. */
export function downFeeds(s: StreamHealth): string[] {
  return Object.keys(s.users).filter((ev) => Object.keys(s.users[ev]).some((k) => downFor(s, ev, k))).sort();
}

const FEED_NAMES: Readonly<Record<string, string>> = Object.freeze({ "databento-stream": "futures", "alpaca-stream": "stock" });

/** "The futures feed is down…" for the tooltips of the chart and the status pill. */
export function feedDownText(events: readonly string[]): string {
  const names = events.map((e) => FEED_NAMES[e] ?? e);
  if (names.length > 1) return `The ${names.join(" and ")} feeds are down: prices are stale until they reconnect`;
  return `The ${names[0] ?? "live"} feed is down: prices are stale until it reconnects`;
}

// ---- the page-wide store ----

let health: StreamHealth = EMPTY_HEALTH;
const listeners = new Set<() => void>();

export function dispatchHealth(a: HealthAction): void {
  const next = healthReducer(health, a);
  if (next === health) return;
  health = next;
  for (const l of [...listeners]) l();
}

export function getHealth(): StreamHealth {
  return health;
}

export function subscribeHealth(cb: () => void): () => void {
  listeners.add(cb);
  return () => {
    listeners.delete(cb);
  };
}

/** Counts one subscription of `key` on the feed of `event`; returns the removal, which acts once. */
export function holdFeed(event: string, key: string): () => void {
  dispatchHealth({ type: "use", event, key });
  let done = false;
  return () => {
    if (done) return;
    done = true;
    dispatchHealth({ type: "release", event, key });
  };
}

export function useHealth(): StreamHealth {
  return useSyncExternalStore(subscribeHealth, getHealth, getHealth);
}

export function resetHealthForTests(): void {
  health = EMPTY_HEALTH;
  listeners.clear();
}
