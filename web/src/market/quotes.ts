// The page-wide quote store read by the watchlist and the ticker tape.
import { useCallback, useSyncExternalStore } from "react";
import { pacedCall, type Where } from "../app/throttle";

export interface Quote {
  last: number;
  prev: number;
  /** The first price seen in this page's life. */
  ref: number;
  /** When `last` traded, or was polled, in epoch ms; unknown for a price given without a time. */
  at?: number;
}

const quotes = new Map<string, Quote>();
// Each listener with its own paced trigger.
const listeners = new Map<() => void, () => void>();
let version = 0;

// The watchlist and the ticker tape take their turn in the frames the live charts share, each where it lies on
// the page: redrawing them costs a frame more than a chart does, and done in every frame beside the charts it
// held each frame far too long.
function notify(): void {
  // A trigger only queues its run, so the listeners cannot change while they are walked.
  for (const t of listeners.values()) t();
}

/** A new price for `key`, traded (or polled) at `at` (epoch ms). */
export function setQuote(key: string, price: number, at?: number): void {
  if (typeof price !== "number" || !(price > 0) || !Number.isFinite(price)) return;
  const t = typeof at === "number" && Number.isFinite(at) ? at : undefined;
  const q = quotes.get(key);
  if (!q) quotes.set(key, { last: price, prev: price, ref: price, at: t });
  else if (q.last === price) {
    // The same price traded again: nothing to show, but the paper accounts take it as a newer mark.
    if (t !== undefined && (q.at === undefined || t > q.at)) {
      quotes.set(key, { ...q, at: t });
      notify();
    }
    return;
  } else quotes.set(key, { last: price, prev: q.last, ref: q.ref, at: t });
  version++;
  notify();
}

export function getQuote(key: string): Quote | undefined {
  return quotes.get(key);
}

/** Percent change since the first price of the page; null when unknown. */
export function quoteChangePct(key: string): number | null {
  const q = quotes.get(key);
  if (!q || !(q.ref > 0)) return null;
  return ((q.last - q.ref) / q.ref) * 100;
}

/** `cb` is called, paced by the repaint throttle, after quotes changed; `where` tells where its view draws. */
export function subscribeQuotes(cb: () => void, where?: Where): () => void {
  const paced = pacedCall(cb, undefined, where);
  listeners.set(cb, paced.call);
  return () => {
    paced.stop();
    if (listeners.get(cb) === paced.call) listeners.delete(cb);
  };
}

export function quotesVersion(): number {
  return version;
}

/** For a view: re-renders on every (throttled) quote change; returns the version counter. */
export function useQuotesVersion(): number {
  return useSyncExternalStore(subscribeQuotes, quotesVersion, quotesVersion);
}

/** What the quotes of `keys` are now: equal while none of them changed. */
export function quotesKey(keys: readonly string[]): string {
  let out = "";
  for (const k of keys) {
    const q = quotes.get(k);
    out += q ? `${q.last},${q.ref};` : ";";
  }
  return out;
}

/**
 * For a view of some symbols: re-renders only when one of their (throttled) quotes changes; `where` (kept
 * from the first render) tells where the view draws.
 */
export function useQuotesOf(keys: readonly string[], where?: Where): string {
  const subscribe = useCallback((cb: () => void) => subscribeQuotes(cb, where), [where]);
  return useSyncExternalStore(subscribe, () => quotesKey(keys), () => quotesKey(keys));
}

export const QuoteStore = Object.freeze({ setQuote, getQuote, quoteChangePct, subscribeQuotes, version: quotesVersion });

/** Tests start over with an empty store. */
export function resetQuotesForTests(): void {
  quotes.clear();
  listeners.clear();
  version = 0;
}
