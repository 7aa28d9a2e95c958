// The live quote feed of the watchlist: futures trades by the back end's stream, the rest by polling.
import type { Instrument } from "../app/catalogue";
import { invoke, isDesktop, listen } from "../app/ipc";
import { setQuote } from "./quotes";
import type { Candle, TradeTick } from "./types";

export const WATCH_POLL_MS = 6_000;

let watched: Instrument[] = [];
const streamSet = new Set<string>();
let lastStreamRequest = "";
let listenersInstalled = false;
let pollTimer: ReturnType<typeof setInterval> | null = null;
let pollInFlight = false;
const streamStatus = new Map<string, string>();

export function isTick(t: unknown): t is TradeTick {
  if (typeof t !== "object" || t === null) return false;
  const x = t as Record<string, unknown>;
  return typeof x.symbol === "string" && typeof x.price === "number" && typeof x.time === "number"
    && (typeof x.size === "number" || x.size == null);
}

export function isCandle(b: unknown): b is Candle {
  if (typeof b !== "object" || b === null) return false;
  const x = b as Record<string, unknown>;
  return ["time", "open", "high", "low", "close", "volume"].every((k) => typeof x[k] === "number" && Number.isFinite(x[k]));
}

function ensureListeners(): void {
  if (listenersInstalled || !isDesktop) return;
  listenersInstalled = true;
  const ok = () => {};
  listen<TradeTick>("databento-trade", (t) => {
    if (isTick(t)) setQuote(t.symbol, t.price);
  }).catch(ok);
  listen<TradeTick>("alpaca-trade", (t) => {
    if (isTick(t)) setQuote(`stock:${t.symbol}`, t.price);
  }).catch(ok);
  // Remembered page-wide so a chart that subscribes after the stream came up does not poll forever.
  for (const ev of ["databento-stream"]) {
    listen<string>(ev, (p) => {
      streamStatus.set(ev, String(p));
    }).catch(ok);
  }
}

/** The last payload seen on a stream status event in this page, if any. */
export function lastStreamStatus(event: string): string | undefined {
  return streamStatus.get(event);
}

function requestStream(): void {
  if (streamSet.size === 0) return;
  const sorted = [...streamSet].sort();
  const text = sorted.join(",");
  if (text === lastStreamRequest) return;
  lastStreamRequest = text;
  invoke("databento_stream_start", { symbols: sorted }).catch(() => {
    // Forget a request that did not go through so the next call sends it again.
    if (lastStreamRequest === text) lastStreamRequest = "";
  });
}

function addFutures(keys: string[]): void {
  let grew = false;
  for (const k of keys) {
    if (k.includes(":") || streamSet.has(k)) continue;
    streamSet.add(k);
    grew = true;
  }
  if (grew) ensureListeners();
  requestStream();
}

/** Adds one futures key to the stream set (keys with ":" are not streamed). */
export function addStreamSymbol(key: string): void {
  if (!isDesktop || key.includes(":")) return;
  addFutures([key]);
}

function pollRound(list: Instrument[]): void {
  if (pollInFlight) return;
  pollInFlight = true;
  Promise.allSettled(list.map((inst) =>
    invoke<Candle | null>("latest_bar", { symbol: inst.dbSymbol }).then((bar) => {
      if (isCandle(bar) && bar.close > 0) setQuote(inst.dbSymbol, bar.close);
    }),
  )).finally(() => {
    pollInFlight = false;
  });
}

/** Replaces the watched list: futures join the stream set, the rest are polled every 6 s. */
export function watchInstruments(list: readonly Instrument[]): void {
  if (!isDesktop) return;
  watched = list.slice();
  ensureListeners();
  addFutures(watched.map((i) => i.dbSymbol));
  if (pollTimer !== null) {
    clearInterval(pollTimer);
    pollTimer = null;
  }
  const polled = watched.filter((i) => i.dbSymbol.includes(":"));
  if (polled.length === 0) return;
  pollRound(polled);
  pollTimer = setInterval(() => pollRound(polled), WATCH_POLL_MS);
}

export const LiveQuoteFeed = Object.freeze({ watchInstruments, addStreamSymbol });

export function streamSymbols(): string[] {
  return [...streamSet].sort();
}

export function resetFeedForTests(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  pollInFlight = false;
  watched = [];
  streamSet.clear();
  lastStreamRequest = "";
  listenersInstalled = false;
  streamStatus.clear();
}
