// The paper accounts as the active-broker facade sees them: the active account's positions and the store's trading.
import type { PriceSource } from "../../bridge/records";
import type { AccountsStore, MarkScope } from "./accounts";
import type { PaperPosition, Side } from "./paperBroker";

/** The paper side as the active-broker facade uses it. */
export interface PaperFacade {
  subscribe(cb: () => void): () => void;
  position(symbol: string): PaperPosition;
  unrealized(symbol: string, price: number): number;
  trade(symbol: string, side: Side, quantity: number, price: number): void;
  flatten(symbol: string, price: number): void;
  mark(symbol: string, price: number, scope?: MarkScope, source?: PriceSource, at?: number): void;
  placeBracket(symbol: string, side: Side, quantity: number, tp?: number | null, sl?: number | null): void;
  setTarget(symbol: string, price: number): void;
  setStop(symbol: string, price: number): void;
  setOrderBracket(orderId: string, which: "tp" | "sl", price: number | null): void;
}

export function paperFacade(store: AccountsStore): PaperFacade {
  return {
    subscribe: (cb) => store.subscribe(cb),
    position: (s) => store.active().position(s),
    unrealized: (s, p) => store.active().unrealized(s, p),
    trade: (s, side, q, p) => store.trade(s, side, q, p),
    flatten: (s, p) => store.flatten(s, p),
    mark: (s, p, scope, source, at) => store.mark(s, p, scope, source, at),
    placeBracket: (s, side, q, tp, sl) => store.placeBracket(s, side, q, tp, sl),
    setTarget: (s, p) => store.setTarget(s, p),
    setStop: (s, p) => store.setStop(s, p),
    setOrderBracket: (id, which, p) => store.setOrderBracket(id, which, p),
  };
}
