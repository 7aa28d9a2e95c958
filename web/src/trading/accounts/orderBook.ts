// The pending orders of every paper account: resting limits and stops, the take-profit and stop-loss a
// resting order carries, and the one-cancels-other bracket pairs that protect an open position.
import type { PendingOrder } from "./accountsCodec";
import { cleanPrice, cleanQty } from "./num";
import { isTriggered, type OrderKind, type Side } from "./paperBroker";

/**
 * Whether a price traded at `markAt` may fill an order placed at `placedAt` (both epoch milliseconds). Trade
 * times come in whole seconds, so a trade of the second the order was placed in counts as after it. A price
 * whose time is not known fills nothing: it may be older than the order.
 */
export function tradedSince(markAt: number | undefined, placedAt: number | undefined): boolean {
  if (markAt === undefined || !Number.isFinite(markAt)) return false;
  if (placedAt === undefined || !Number.isFinite(placedAt)) return true;
  return Math.floor(markAt / 1000) >= Math.floor(placedAt / 1000);
}

/** The order that closes a position. */
export interface Exit {
  side: Side;
  qty: number;
}

export interface OrderBookDeps {
  newId: () => string;
  /** The time an order of the account placed now counts from. */
  placedAt: (accountId: string, symbol: string) => number;
  /** The exit of the account's position in the symbol; null when flat. */
  exitOf: (accountId: string, symbol: string) => Exit | null;
}

function opposite(side: Side): Side {
  return side === "buy" ? "sell" : "buy";
}

export class OrderBook {
  /** Every pending order of every account, in placing order. */
  orders: PendingOrder[] = [];

  constructor(private readonly deps: OrderBookDeps) {}

  dropAccount(id: string): void {
    this.orders = this.orders.filter((o) => o.accountId !== id);
  }

  dropAccountLegs(id: string): void {
    this.orders = this.orders.filter((o) => !(o.accountId === id && o.oco));
  }

  /** The orders of the accounts in scope that this price, traded at `at`, reaches. */
  triggered(symbol: string, price: number, at: number | undefined, inScope: (accountId: string) => boolean): PendingOrder[] {
    return this.orders.filter((o) => o.symbol === symbol && inScope(o.accountId) && isTriggered(o, price) && tradedSince(at, o.at));
  }

  /** The bracket pair a filled order carried, as new legs that close what it opened. */
  legsAfterFill(o: PendingOrder, symbol: string): PendingOrder[] {
    const legs: PendingOrder[] = [];
    if (!o.oco && (o.bracketTp !== undefined || o.bracketSl !== undefined)) {
      const group = this.deps.newId();
      const exit = opposite(o.side);
      if (o.bracketTp !== undefined) legs.push(this.leg(o.accountId, symbol, exit, o.qty, o.bracketTp, "limit", group));
      if (o.bracketSl !== undefined) legs.push(this.leg(o.accountId, symbol, exit, o.qty, o.bracketSl, "stop", group));
    }
    return legs;
  }

  /** Takes out the triggered orders and the other legs of their pairs, then rests the new legs. */
  settle(triggered: readonly PendingOrder[], legs: readonly PendingOrder[]): void {
    const gone = new Set(triggered.map((o) => o.id));
    const groups = new Set(triggered.filter((o) => o.oco).map((o) => o.oco));
    this.orders = this.orders.filter((o) => !gone.has(o.id) && !(o.oco && groups.has(o.oco)));
    this.orders.push(...legs);
  }

  private leg(accountId: string, symbol: string, side: Side, qty: number, price: number, kind: OrderKind, oco: string): PendingOrder {
    return { id: this.deps.newId(), accountId, symbol, side, qty, price: cleanPrice(price), kind, oco, at: this.deps.placedAt(accountId, symbol) };
  }

  place(id: string, accountId: string, symbol: string, side: Side, quantity: number, price: number, kind: OrderKind): void {
    this.orders.push({
      id,
      accountId,
      symbol,
      side: side === "buy" ? "buy" : "sell",
      qty: cleanQty(quantity),
      price: cleanPrice(price),
      kind: kind === "stop" ? "stop" : "limit",
      at: this.deps.placedAt(accountId, symbol),
    });
  }

  /** Whether an order was taken out. */
  cancel(id: string): boolean {
    const before = this.orders.length;
    this.orders = this.orders.filter((o) => o.id !== id);
    return this.orders.length !== before;
  }

  /** Whether the order moved. */
  update(id: string, price: number, kind: OrderKind): boolean {
    const i = this.orders.findIndex((o) => o.id === id);
    if (i < 0 || !Number.isFinite(price) || price === 0) return false;
    const o = this.orders[i];
    const p = cleanPrice(price);
    const k: OrderKind = kind === "stop" ? "stop" : "limit";
    if (o.price === p && o.kind === k) return false;
    // A moved order rests anew: prices traded before the move did not reach it where it is now.
    this.orders[i] = { ...o, price: p, kind: k, at: this.deps.placedAt(o.accountId, o.symbol) };
    return true;
  }

  pendingFor(accountId: string, symbol: string): PendingOrder[] {
    return this.orders.filter((o) => o.accountId === accountId && o.symbol === symbol);
  }

  legOf(id: string, symbol: string, kind: OrderKind): PendingOrder | undefined {
    return this.orders.find((o) => o.accountId === id && o.symbol === symbol && o.oco && o.kind === kind);
  }

  dropLegs(id: string, symbol: string): void {
    this.orders = this.orders.filter((o) => !(o.accountId === id && o.symbol === symbol && o.oco));
  }

  putBracket(id: string, symbol: string, side: Side, qty: number, tp?: number | null, sl?: number | null): void {
    this.dropLegs(id, symbol);
    const hasTp = typeof tp === "number" && Number.isFinite(tp) && tp !== 0;
    const hasSl = typeof sl === "number" && Number.isFinite(sl) && sl !== 0;
    if (!(qty > 0) || (!hasTp && !hasSl)) return;
    const group = this.deps.newId();
    if (hasTp) this.orders.push(this.leg(id, symbol, side, cleanQty(qty), tp, "limit", group));
    if (hasSl) this.orders.push(this.leg(id, symbol, side, cleanQty(qty), sl, "stop", group));
  }

  /** Whether the order's own bracket changed. */
  setOrderBracket(orderId: string, which: "tp" | "sl", price: number | null): boolean {
    const i = this.orders.findIndex((o) => o.id === orderId);
    if (i < 0) return false;
    const o = { ...this.orders[i] };
    if (o.oco) return false; // a bracket leg carries no brackets of its own
    const key = which === "tp" ? "bracketTp" : "bracketSl";
    if (price === null || price === undefined) delete o[key];
    else if (Number.isFinite(price) && price !== 0) o[key] = cleanPrice(price);
    else return false;
    this.orders[i] = o;
    return true;
  }

  /** Resizes the symbol's bracket pair to the account's position, or drops it when flat. */
  resync(id: string, symbol: string): void {
    const tp = this.legOf(id, symbol, "limit")?.price;
    const sl = this.legOf(id, symbol, "stop")?.price;
    if (tp === undefined && sl === undefined) return;
    const exit = this.deps.exitOf(id, symbol);
    if (!exit) {
      this.dropLegs(id, symbol);
      return;
    }
    this.putBracket(id, symbol, exit.side, exit.qty, tp, sl);
  }
}
