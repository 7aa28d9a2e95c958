// The symbol search box's results: catalogue hits, the back end's stock and ETF search (debounced, answers to
// superseded queries dropped) and the merge of the two.
import { searchInstruments, type Instrument } from "../app/catalogue";
import type { SymHit } from "../bridge/records";

export const SEARCH_DEBOUNCE_MS = 220;
export const MAX_RESULTS = 12;

export function hitToInstrument(h: SymHit): Instrument {
  return { symbol: h.symbol, name: h.name, dbSymbol: `stock:${h.symbol}`, group: h.kind, tick: 0.01, pv: 1, unit: "share" };
}

/** The answer of the search command as hits; anything malformed is left out. */
export function readHits(answer: unknown): SymHit[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (h): h is SymHit => !!h && typeof h.symbol === "string" && h.symbol !== "" && typeof h.name === "string" && typeof h.kind === "string",
  );
}

/** Catalogue instruments first, then the remote hits, then every local hit; each symbol once; the first 12. */
export function mergeResults(local: readonly Instrument[], remote: readonly Instrument[]): Instrument[] {
  const out: Instrument[] = [];
  const seen = new Set<string>();
  const add = (i: Instrument) => {
    if (seen.has(i.symbol)) return;
    seen.add(i.symbol);
    out.push(i);
  };
  for (const i of local) if (i.name !== i.symbol) add(i);
  for (const i of remote) add(i);
  for (const i of local) add(i);
  return out.slice(0, MAX_RESULTS);
}

export function localHits(query: string): Instrument[] {
  return searchInstruments(query);
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/**
 * The remote half of the search. Each `setQuery` cancels the pending call; the call goes out 220 ms after the
 * last change, and its answer reaches `onHits` only if no newer query came meanwhile. A failure gives no hits.
 */
export class RemoteSearch {
  private seq = 0;
  private timer: unknown = null;

  constructor(
    private readonly send: ((query: string) => Promise<unknown>) | null,
    private readonly onHits: (hits: Instrument[]) => void,
    private readonly timers: Timers = realTimers,
  ) {}

  setQuery(query: string): void {
    const my = ++this.seq;
    if (this.timer != null) this.timers.clear(this.timer);
    this.timer = null;
    const q = query.trim();
    if (!this.send || !q) {
      this.onHits([]);
      return;
    }
    const send = this.send;
    this.timer = this.timers.set(() => {
      this.timer = null;
      send(q).then(
        (answer) => {
          if (my === this.seq) this.onHits(readHits(answer).map(hitToInstrument));
        },
        () => {
          if (my === this.seq) this.onHits([]);
        },
      );
    }, SEARCH_DEBOUNCE_MS);
  }

  /** Drops any pending call and any answer still on its way. */
  cancel(): void {
    this.seq++;
    if (this.timer != null) this.timers.clear(this.timer);
    this.timer = null;
  }
}
