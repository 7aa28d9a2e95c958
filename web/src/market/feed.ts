// The live quote feed of the watchlist: futures trades by the back end's stream, the rest by polling.
import type { Instrument } from "../app/catalogue";
import { isDesktop, listen } from "../app/ipc";
import { invoke } from "../app/backend";
import { setQuote } from "./quotes";
import { dispatchHealth, getHealth } from "./streamHealth";
import type { Candle, TradeTick } from "../bridge/records";
import { command } from "../bridge/commands";

export const WATCH_POLL_MS = 6_000;

let watched: Instrument[] = [];
/** Instruments the paper accounts hold, quoted like the watchlist so their positions get prices. */
let held: Instrument[] = [];
const streamSet = new Set<string>();
let lastStreamRequest = "";
let listenersInstalled = false;
let pollTimer: ReturnType<typeof setInterval> | null = null;
/** Keys whose poll is still waiting for its answer. */
const inFlight = new Set<string>();
let statusListenersInstalled = false;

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

/**
 * When a trade happened, in epoch ms: its own time (whole seconds), not when it reached the page. The futures
 * feed sends the trades of the 90 s before each connection again, as fresh events.
 */
export function tickAt(t: TradeTick): number | undefined {
  return Number.isFinite(t.time) && t.time > 0 ? t.time * 1000 : undefined;
}

function ensureListeners(): void {
  if (listenersInstalled || !isDesktop) return;
  listenersInstalled = true;
  const ok = () => {};
  listen<TradeTick>("databento-trade", (t) => {
    if (isTick(t)) setQuote(t.symbol, t.price, tickAt(t));
  }).catch(ok);
  listen<TradeTick>("alpaca-trade", (t) => {
    if (isTick(t)) setQuote(`stock:${t.symbol}`, t.price, tickAt(t));
  }).catch(ok);
  ensureStatusListeners();
}

/**
 * The feeds' status events, remembered page-wide: a chart that subscribes after the stream came up does not
 * poll forever, and one whose feed went down says so.
 */
export function ensureStatusListeners(): void {
  if (statusListenersInstalled || !isDesktop) return;
  statusListenersInstalled = true;
  for (const event of ["databento-stream", "alpaca-stream"]) {
    listen<string>(event, (payload) => dispatchHealth({ type: "report", event, payload })).catch(() => {});
  }
}

/** The last state seen on a stream status event in this page, if any. */
export function lastStreamStatus(event: string): "up" | "down" | undefined {
  return getHealth().reported[event];
}

function requestStream(): void {
  if (streamSet.size === 0) return;
  const sorted = [...streamSet].sort();
  const text = sorted.join(",");
  if (text === lastStreamRequest) return;
  lastStreamRequest = text;
  invoke(command.databento_stream_start, { symbols: sorted }).catch(() => {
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

// Each key has at most one poll waiting; a key that joins while an older round is out is asked at once.
function pollRound(list: Instrument[]): void {
  for (const inst of list) {
    const key = inst.dbSymbol;
    if (inFlight.has(key)) continue;
    inFlight.add(key);
    invoke(command.latest_bar, { symbol: key })
      .then((bar) => {
        // A polled quote is the price as of the poll's answer.
        if (isCandle(bar) && bar.close > 0) setQuote(key, bar.close, Date.now());
      }, () => {})
      .finally(() => inFlight.delete(key));
  }
}

function restart(): void {
  const all: Instrument[] = [];
  for (const i of [...watched, ...held]) if (!all.some((x) => x.dbSymbol === i.dbSymbol)) all.push(i);
  ensureListeners();
  addFutures(all.map((i) => i.dbSymbol));
  if (pollTimer !== null) {
    clearInterval(pollTimer);
    pollTimer = null;
  }
  const polled = all.filter((i) => i.dbSymbol.includes(":"));
  if (polled.length === 0) return;
  pollRound(polled);
  pollTimer = setInterval(() => pollRound(polled), WATCH_POLL_MS);
}

/** Replaces the watched list: futures join the stream set, the rest are polled every 6 s. */
export function watchInstruments(list: readonly Instrument[]): void {
  if (!isDesktop) return;
  watched = list.slice();
  restart();
}

/** Replaces the held list, quoted on the same terms as the watched one. */
export function watchHeldInstruments(list: readonly Instrument[]): void {
  if (!isDesktop) return;
  const same = list.length === held.length && list.every((i, k) => i.dbSymbol === held[k].dbSymbol);
  held = list.slice();
  if (!same) restart();
}

export const LiveQuoteFeed = Object.freeze({ watchInstruments, addStreamSymbol });

export function streamSymbols(): string[] {
  return [...streamSet].sort();
}

export function resetFeedForTests(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  inFlight.clear();
  watched = [];
  held = [];
  streamSet.clear();
  lastStreamRequest = "";
  listenersInstalled = false;
  statusListenersInstalled = false;
}
