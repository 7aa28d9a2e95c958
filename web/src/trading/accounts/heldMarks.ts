// Prices for every symbol a paper account holds, whether or not a chart shows it: the held instruments are
// quoted by the live quote feed and each new quote marks the accounts, so the rules see every position.
import { findInstrument, type Instrument } from "../../app/catalogue";
import type { PriceSource } from "../../bridge/records";
import type { MarkScope } from "./accounts";

export interface HeldMarksParts {
  heldSymbols(): string[];
  subscribeAccounts(cb: () => void): () => void;
  mark(symbol: string, price: number, scope: MarkScope, source: PriceSource, at?: number): void;
  /** Hands the held instruments to the quote feed. */
  watchHeld(list: readonly Instrument[]): void;
  quote(key: string): { last: number; at?: number } | undefined;
  subscribeQuotes(cb: () => void): () => void;
}

/** Starts marking held symbols from the quote feed; returns the stop. */
export function startHeldMarks(p: HeldMarksParts): () => void {
  let held: Instrument[] = [];
  // What each symbol was last marked with: the same price traded again later is a new mark, one that may fill.
  const marked = new Map<string, { last: number; at?: number }>();

  const markAll = () => {
    for (const inst of held) {
      const q = p.quote(inst.dbSymbol);
      const m = marked.get(inst.symbol);
      if (!q || (m && m.last === q.last && m.at === q.at)) continue;
      marked.set(inst.symbol, { last: q.last, at: q.at });
      p.mark(inst.symbol, q.last, "live", "real", q.at);
    }
  };
  const follow = () => {
    const next: Instrument[] = [];
    for (const s of p.heldSymbols()) {
      const inst = findInstrument(s);
      if (inst && !next.some((x) => x.dbSymbol === inst.dbSymbol)) next.push(inst);
    }
    const same = next.length === held.length && next.every((x, i) => x === held[i]);
    if (same) return;
    held = next;
    for (const s of [...marked.keys()]) if (!held.some((x) => x.symbol === s)) marked.delete(s);
    p.watchHeld(held);
    markAll();
  };

  follow();
  const offAccounts = p.subscribeAccounts(follow);
  const offQuotes = p.subscribeQuotes(markAll);
  return () => {
    offAccounts();
    offQuotes();
    p.watchHeld([]);
  };
}
