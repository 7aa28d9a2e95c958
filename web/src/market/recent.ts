// The back end's rolling one-minute bars of the futures feed, folded into the bar a chart's stream is building.
// The back end folds every trade, replayed ones too, but sends only fresh trades as events, so its bars are
// read again once the feed has replayed; they fill the minutes between the vendor's lagging history and the
// first live trade.
import type { Candle } from "../bridge/records";

export interface RecentFold {
  /** The bars to hand out, oldest first, one per minute; the bar in progress last when it is among them. */
  bars: Candle[];
  /** The bar in progress after the fold: the stream's own, joined with the back end's bar of its minute. */
  inProgress: Candle | null;
  /**
   * The bars before this minute are settled: the back end held a later minute, and the feed comes in time order,
   * so it had folded every trade of theirs, each once. The stream's own count of such a minute may be off either
   * way: it sees at most one trade per 40 ms, and a trade event can reach the page after an answer that held it.
   */
  settledBefore: number;
}

const finite = (b: Candle) =>
  Number.isFinite(b.time) && Number.isFinite(b.open) && Number.isFinite(b.high) && Number.isFinite(b.low) && Number.isFinite(b.close);

/**
 * Folds the back end's recent bars into the stream's bar in progress. The back end has folded every trade the
 * page was sent before it answered, so its bar of the same minute holds at least what the stream built, unless
 * a trade came to the page after the request went out (`liveNewer`): then the stream's close is the newer price.
 * Minutes older than the bar in progress are the back end's; a newer minute of the back end's ends the stream's
 * bar and continues from the back end's.
 */
export function foldRecent(inProgress: Candle | null, recent: readonly Candle[], liveNewer: boolean): RecentFold {
  const byMinute = new Map<number, Candle>();
  for (const b of recent) if (finite(b)) byMinute.set(b.time, b);
  const times = [...byMinute.keys()].sort((a, b) => a - b);
  const settledBefore = times.length ? times[times.length - 1] : -Infinity;
  const bars: Candle[] = [];
  let cur = inProgress;
  for (const t of times) {
    const r = byMinute.get(t)!;
    if (cur === null || t < cur.time) {
      bars.push({ ...r });
    } else if (t === cur.time) {
      cur = {
        time: t,
        open: r.open,
        high: Math.max(r.high, cur.high),
        low: Math.min(r.low, cur.low),
        close: liveNewer ? cur.close : r.close,
        volume: Math.max(r.volume, cur.volume),
      };
      bars.push({ ...cur });
    } else {
      cur = { ...r };
      bars.push({ ...r });
    }
  }
  // Without a bar of the stream's own the back end's newest is not continued: the stream starts at the next tick.
  return { bars, inProgress: inProgress === null ? null : cur, settledBefore };
}
