// One market-data source per instrument: history with a last-good fall-back, a simulated order book and a
// live bar feed that streams or polls by the instrument's venue.
import type { Instrument } from "../app/catalogue";
import { isDesktop, listen, type Remover } from "../app/ipc";
import { invoke } from "../app/backend";
import { throttleRepaint } from "../app/throttle";
import { demoBars, demoBook, demoLiveBars } from "./demo";
import { addStreamSymbol, ensureStatusListeners, isCandle, isTick, lastStreamStatus, tickAt } from "./feed";
import { foldRecent } from "./recent";
import { setStatus } from "./status";
import { dispatchHealth, holdFeed } from "./streamHealth";
import type { BookSnapshot, Candle, DeltaBar, PriceSource, TradeTick } from "../bridge/records";
import { command } from "../bridge/commands";

export const CACHE_LIMIT = 16;
export const DELTA_FRESH_MS = 21_600_000;
export const LIVE_POLL_MS = 5_000;
/** After the feed says "up", its replay is read once more this long after, in case no trade comes to say so. */
export const RECENT_SETTLE_MS = 3_000;

/**
 * What a live bar's close is: a trade of the stream ("trade"), a polled quote of a stock, forex pair or coin
 * ("quote"), or a bar of the vendor's history or of the back end's replayed trades ("history"), which may be
 * many minutes old and is no price to mark accounts or check alerts at; "settled" is a finished minute of the
 * back end's with every trade counted once, which stands for that minute whatever the page counted.
 */
export type LiveBarKind = "trade" | "quote" | "history" | "settled";

/** Least-recently-stored map: storing a 17th key drops the oldest stored; storing again makes a key newest. */
class StoredOrderCache<V> {
  private map = new Map<string, V>();
  constructor(private limit: number) {}
  get(k: string): V | undefined {
    return this.map.get(k);
  }
  set(k: string, v: V): void {
    this.map.delete(k);
    this.map.set(k, v);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }
  keys(): string[] {
    return [...this.map.keys()];
  }
  clear(): void {
    this.map.clear();
  }
}

const history = new StoredOrderCache<Candle[]>(CACHE_LIMIT);
const deltas = new StoredOrderCache<{ at: number; bars: DeltaBar[] }>(CACHE_LIMIT);

/** The cached history of a symbol key, without touching the cache order. */
export function peekHistory(key: string): Candle[] | undefined {
  return history.get(key);
}

export function historyCacheKeys(): string[] {
  return history.keys();
}

const keyListeners = new Set<() => void>();

/** A vendor took a data key: history that fell back to synthetic bars may load now. */
export function dataKeyAccepted(): void {
  for (const l of [...keyListeners]) l();
}

/** Calls `cb` whenever a data key was taken; returns the removal. */
export function onDataKeyAccepted(cb: () => void): () => void {
  keyListeners.add(cb);
  return () => {
    keyListeners.delete(cb);
  };
}

/** Order-flow bars of a symbol key; never rejects. */
export async function loadDelta(key: string): Promise<DeltaBar[]> {
  if (!isDesktop) return [];
  const hit = deltas.get(key);
  if (hit && Date.now() - hit.at < DELTA_FRESH_MS) return hit.bars;
  try {
    const bars = await invoke(command.load_delta, { symbol: key });
    if (!Array.isArray(bars)) throw new Error("load_delta answered no list");
    deltas.set(key, { at: Date.now(), bars });
    return bars;
  } catch (e) {
    console.warn("load_delta failed:", e);
    return deltas.get(key)?.bars ?? [];
  }
}

function venueOf(key: string): string | null {
  const i = key.indexOf(":");
  return i < 0 ? null : key.slice(0, i);
}

// The back end runs one stock trade stream at a time; starting one aborts the previous without a "down".
// Track which ticker holds it so another ticker's charts keep polling instead of freezing.
interface StockSub {
  ticker: string;
  preempted(): void;
}
const stockStream = { ticker: null as string | null, subs: new Set<StockSub>() };

function claimStockStream(me: StockSub): void {
  stockStream.ticker = me.ticker;
  for (const s of stockStream.subs) if (s !== me && s.ticker !== me.ticker) s.preempted();
}

/** True when this ticker's stream should be stopped as its subscriber leaves. */
function releaseStockStream(me: StockSub): boolean {
  stockStream.subs.delete(me);
  if (stockStream.ticker !== me.ticker) return false;
  for (const s of stockStream.subs) if (s.ticker === me.ticker) return false;
  stockStream.ticker = null;
  return true;
}

export class MarketDataSource {
  readonly symbol: string;
  readonly instrument: Instrument;
  private last: number | undefined;
  private lastBar: Candle | undefined;
  private lastKind: PriceSource = "synthetic";
  /** The last price is a live trade or quote, not a history bar. */
  private lastLive = false;
  /** When the last live price traded or was polled (epoch ms), if known. */
  private lastAt: number | undefined;
  private historyKind: PriceSource = "synthetic";

  constructor(instrument: Instrument) {
    this.instrument = instrument;
    this.symbol = `${instrument.symbol} · ${instrument.name}`;
  }

  /** Close of the last bar this source handed out. */
  get lastPrice(): number | undefined {
    return this.last;
  }

  /** Where the bars of the last history answer came from: the market, or the synthetic stand-in. */
  get historySource(): PriceSource {
    return this.historyKind;
  }

  /** Where live bars come from: the back end's market data, or the preview's synthetic feed. */
  get liveSource(): PriceSource {
    return isDesktop ? "real" : "synthetic";
  }

  private track(bars: readonly Candle[], kind: PriceSource, live = false, at?: number): void {
    const b = bars[bars.length - 1];
    if (!b || !Number.isFinite(b.close)) return;
    // An older bar (the replay filling in, a lagging history) does not take the last price back in time, nor
    // does a history bar replace a live price of its own minute.
    const prev = this.lastBar;
    if (prev && this.lastKind === kind && (b.time < prev.time || (!live && this.lastLive && b.time === prev.time))) return;
    this.last = b.close;
    this.lastBar = b;
    this.lastKind = kind;
    this.lastLive = live;
    this.lastAt = live ? at : undefined;
  }

  /** One-minute bars, ascending; never rejects. */
  async loadHistory(): Promise<Candle[]> {
    const key = this.instrument.dbSymbol;
    let bars: Candle[];
    let kind: PriceSource = "real";
    if (!isDesktop) {
      setStatus({ data: "sim" });
      bars = demoBars(this.instrument.symbol);
      kind = "synthetic";
    } else {
      let answer: unknown;
      try {
        answer = await invoke(command.load_history, { symbol: key });
      } catch (e) {
        console.warn("load_history fell back to synthetic:", e);
        answer = null;
      }
      if (Array.isArray(answer) && answer.length > 0) {
        setStatus({ data: "live" });
        bars = answer as Candle[];
        history.set(key, bars);
      } else {
        setStatus({ data: "sim" });
        const good = history.get(key);
        bars = good ?? demoBars(this.instrument.symbol);
        if (!good) kind = "synthetic";
      }
    }
    this.historyKind = kind;
    this.track(bars, kind);
    dispatchHealth({ type: "history", key, real: kind === "real" });
    return bars;
  }

  /** A simulated order book around the last price; never rejects. */
  async loadBook(): Promise<BookSnapshot> {
    if (this.last === undefined) {
      const bars = demoBars(this.instrument.symbol);
      return { ...demoBook(bars[bars.length - 1].close, 0.01), source: "synthetic", live: false };
    }
    return { ...demoBook(this.last, this.instrument.tick), source: this.lastKind, live: this.lastLive, at: this.lastAt };
  }

  /**
   * Starts the live feed; onBar gets the bar in progress (repeatedly) and finished bars, what its close is and,
   * for a trade or a quote, when that price traded or was polled (epoch ms). Bars of earlier minutes may follow
   * newer ones when the back end's replayed minutes fill in. Returns the stop.
   */
  subscribe(onBar: (bar: Candle, kind: LiveBarKind, at?: number) => void): () => void {
    if (!isDesktop) {
      return demoLiveBars(this.instrument.symbol, (b) => {
        const at = Date.now();
        this.track([b], "synthetic", true, at);
        onBar(b, "trade", at);
      });
    }
    const key = this.instrument.dbSymbol;
    let active = true;
    let pollTimer: ReturnType<typeof setInterval> | null = null;
    let pollInFlight = false;
    const removers: Remover[] = [];
    let stopCommand: typeof command.alpaca_stream_stop | null = null;
    let stockSub: StockSub | null = null;
    let settleTimer: ReturnType<typeof setTimeout> | null = null;
    // A futures key's latest bar comes from the vendor's lagging history; other venues' are their quotes.
    const pollKind: LiveBarKind = venueOf(key) === null ? "history" : "quote";

    const deliver = (b: Candle, kind: LiveBarKind, at?: number) => {
      if (!active) return;
      const live = kind === "trade" || kind === "quote";
      this.track([b], "real", live, live ? at : undefined);
      onBar(b, kind, live ? at : undefined);
    };
    const poll = () => {
      if (!active || pollInFlight) return;
      pollInFlight = true;
      invoke(command.latest_bar, { symbol: key })
        .then((b) => {
          if (isCandle(b)) deliver(b, pollKind, Date.now());
        })
        .catch(() => {})
        .finally(() => {
          pollInFlight = false;
        });
    };
    const startPolling = () => {
      if (!active || pollTimer !== null) return;
      poll();
      pollTimer = setInterval(poll, LIVE_POLL_MS);
    };
    const stopPolling = () => {
      if (pollTimer !== null) clearInterval(pollTimer);
      pollTimer = null;
    };
    const removeAll = () => {
      for (const r of removers.splice(0)) {
        try {
          r();
        } catch {
          // a failed removal leaves nothing to undo
        }
      }
    };

    const streamPath = async (tradeEvent: string, statusEvent: string, startCmd: typeof command.alpaca_stream_start | null,
      stopCmd: typeof command.alpaca_stream_stop | null, filter: string) => {
      let bar: Candle | null = null;
      // When the trade that set the bar's close happened (epoch ms); unknown once the back end's bar replaced it.
      let barAt: number | undefined;
      const emit = throttleRepaint(() => {
        if (active && bar) deliver({ ...bar }, "trade", barAt);
      });
      // Trades seen, and whether the back end's bars are to be read again at the next trade: the back end sends
      // no event for the trades it replays, so the first fresh trade after a (re)connection says they are in.
      let ticks = 0;
      let recentWanted = true;
      // The reads of a (re)connection may count a trade of the minute in progress twice (its event can come
      // after an answer that held it): once that minute has ended, its settled bar is read once more.
      let endWanted = true;
      const readRecent = (endedOnly = false) => {
        const asked = ticks;
        invoke(command.databento_recent_bars, { symbol: filter })
          .then((got) => {
            if (!active || !Array.isArray(got)) return;
            const fold = foldRecent(bar, got.filter(isCandle), ticks !== asked);
            if (endedOnly) {
              // The bar in progress is left as the stream has it, so this read cannot miscount it in turn.
              const before = Math.min(fold.settledBefore, bar?.time ?? Infinity);
              for (const b of fold.bars) if (b.time < before) deliver(b, "settled");
              return;
            }
            if (fold.inProgress !== null && fold.inProgress.close !== bar?.close) barAt = undefined;
            bar = fold.inProgress;
            for (const b of fold.bars) deliver(b, b.time < fold.settledBefore ? "settled" : "history");
          })
          .catch(() => {});
      };
      const startBar = (m: number, price: number, size: number): Candle => {
        // Continue the bar already known for this minute instead of replacing it with a partial one.
        // A synthetic stand-in bar is not continued: its open, high and low are not the market's.
        const known = this.lastKind === "real" ? this.lastBar : undefined;
        if (known && known.time === m) {
          return { time: m, open: known.open, high: Math.max(known.high, price), low: Math.min(known.low, price),
            close: price, volume: known.volume + size };
        }
        return { time: m, open: price, high: price, low: price, close: price, volume: size };
      };
      const onTrade = (t: TradeTick) => {
        if (!active || !isTick(t) || !(t.price > 0) || t.symbol !== filter) return;
        const size = typeof t.size === "number" && Number.isFinite(t.size) ? t.size : 0;
        const m = Math.floor(t.time / 60) * 60;
        if (bar === null) bar = startBar(m, t.price, size);
        else if (m > bar.time) {
          deliver({ ...bar }, "trade", barAt);
          bar = startBar(m, t.price, size);
          if (endWanted && !recentWanted && settleTimer === null && startCmd === null) {
            endWanted = false;
            readRecent(true);
          }
        } else if (m === bar.time) {
          bar.close = t.price;
          if (t.price > bar.high) bar.high = t.price;
          if (t.price < bar.low) bar.low = t.price;
          bar.volume += size;
        } else return;
        barAt = tickAt(t);
        ticks++;
        emit();
        if (recentWanted && startCmd === null) {
          recentWanted = false;
          readRecent();
        }
      };

      try {
        removers.push(await listen<TradeTick>(tradeEvent, onTrade));
      } catch {
        // no trade events: polling alone keeps the chart going
      }
      if (!active) return removeAll();

      if (startCmd === null) readRecent();

      const onStatus = (p: unknown) => {
        if (!active) return;
        if (p === "up") {
          if (stockSub && stockStream.ticker !== stockSub.ticker) return;
          stopPolling();
          if (startCmd === null) {
            // A new connection replays the last minutes: read them now, at its first fresh trade, and once
            // more a little later for a market too quiet to trade soon.
            recentWanted = true;
            endWanted = true;
            readRecent();
            if (settleTimer !== null) clearTimeout(settleTimer);
            settleTimer = setTimeout(() => {
              settleTimer = null;
              if (active) readRecent();
            }, RECENT_SETTLE_MS);
          }
        } else startPolling();
      };
      try {
        removers.push(await listen<string>(statusEvent, onStatus));
      } catch {
        // without status events the subscription keeps polling
      }
      if (!active) return removeAll();
      ensureStatusListeners();
      const releaseFeed = holdFeed(statusEvent, key);
      removers.push(releaseFeed);

      stopCommand = stopCmd;
      if (startCmd !== null) {
        // Another ticker took the one stock stream: this chart polls from now on, whatever that stream does.
        stockSub = { ticker: filter, preempted: () => {
          releaseFeed();
          startPolling();
        } };
        stockStream.subs.add(stockSub);
        claimStockStream(stockSub);
        startPolling();
        invoke(startCmd, { symbol: key }).catch(() => {});
      } else if (lastStreamStatus(statusEvent) !== "up") {
        startPolling();
      }
    };

    const venue = venueOf(key);
    (async () => {
      if (venue === "stock") {
        let connected = false;
        try {
          connected = (await invoke(command.alpaca_connected)) === true;
        } catch {
          connected = false;
        }
        if (!active) return;
        if (connected) await streamPath("alpaca-trade", "alpaca-stream", command.alpaca_stream_start, command.alpaca_stream_stop, this.instrument.symbol);
        else startPolling();
      } else if (venue === null) {
        addStreamSymbol(key);
        await streamPath("databento-trade", "databento-stream", null, null, key);
      } else {
        startPolling();
      }
    })().catch(() => startPolling());

    return () => {
      if (!active) return;
      active = false;
      removeAll();
      if (stopCommand !== null && stockSub !== null) {
        if (releaseStockStream(stockSub)) invoke(stopCommand).catch(() => {});
      }
      stopPolling();
      if (settleTimer !== null) clearTimeout(settleTimer);
      settleTimer = null;
    };
  }
}

/** Tests start over with empty caches. */
export function resetSourcesForTests(): void {
  history.clear();
  deltas.clear();
  stockStream.ticker = null;
  stockStream.subs.clear();
}
