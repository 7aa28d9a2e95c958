// The depth-of-market ladder as rows: the asks from the highest down to the best, the last price, the bids
// from the best down, each with its size bar and the pending orders resting at that price.
import { formatPnl, formatQty, tickDecimals } from "../../app/catalogue";
import type { BookSnapshot } from "../../bridge/records";
import { kindForPrice, type OrderKind, type PaperPosition, type Side } from "../accounts/paperBroker";

export interface LadderOrder {
  id: string;
  side: Side;
  qty: number;
  price: number;
  kind: OrderKind;
  oco?: string;
}

export interface LadderMarker {
  id: string;
  text: string;
  className: "tp" | "sl" | "buy" | "sell";
  title: string;
}

export interface LadderClick {
  side: Side;
  price: number;
  kind: OrderKind;
  title: string;
}

export interface LadderRow {
  price: number;
  priceText: string;
  kind: "ask" | "last" | "bid";
  size: number | null;
  /** Bar width in percent of the largest size in the book. */
  barPct: number;
  entry: boolean;
  click: LadderClick | null;
  bidMarkers: LadderMarker[];
  askMarkers: LadderMarker[];
}

/**
 * Decimals for ladder and panel prices: two, or the tick's own where it is finer, so forex rows one
 * pip apart do not all read the same.
 */
export function bookDecimals(tick: number): number {
  return Math.max(2, tickDecimals(tick));
}

function near(a: number, b: number, tick: number): boolean {
  return Math.abs(a - b) < tick / 2 + 1e-12 * Math.max(1, Math.abs(a));
}

function marker(o: LadderOrder, d: number): LadderMarker {
  const leg = o.oco ? (o.kind === "limit" ? "tp" : "sl") : null;
  return {
    id: o.id,
    text: `${leg ? leg.toUpperCase() : o.side === "buy" ? "B" : "S"}${o.qty}`,
    className: leg ?? o.side,
    title: `Cancel ${o.side} ${o.kind} ${o.qty} @ ${o.price.toFixed(d)}`,
  };
}

export function ladderRows(opts: {
  book: BookSnapshot;
  orders: readonly LadderOrder[];
  position: PaperPosition;
  tick: number;
  qty: number;
  step?: number;
}): LadderRow[] {
  const { book, orders, position, qty } = opts;
  const tick = opts.tick > 0 ? opts.tick : 0.01;
  const d = bookDecimals(tick);
  const largest = Math.max(1, ...book.asks.map((l) => l.size), ...book.bids.map((l) => l.size));
  const q = formatQty(qty, opts.step);
  const row = (price: number, kind: LadderRow["kind"], size: number | null): LadderRow => {
    let click: LadderClick | null = null;
    if (kind !== "last") {
      const side: Side = kind === "ask" ? "sell" : "buy";
      const text = price.toFixed(d);
      click = { side, price, kind: kindForPrice(side, price, book.last), title: `${side === "sell" ? "Sell" : "Buy"} limit ${q} @ ${text}` };
    }
    const at = orders.filter((o) => near(o.price, price, tick));
    return {
      price, priceText: price.toFixed(d), kind, size,
      barPct: size === null ? 0 : Math.max(0, Math.min(100, (size / largest) * 100)),
      entry: position.qty !== 0 && near(position.avg, price, tick),
      click,
      bidMarkers: at.filter((o) => o.side === "buy").map((o) => marker(o, d)),
      askMarkers: at.filter((o) => o.side === "sell").map((o) => marker(o, d)),
    };
  };
  const asks = [...book.asks].reverse().map((l) => row(l.price, "ask", l.size));
  const bids = book.bids.map((l) => row(l.price, "bid", l.size));
  return [...asks, row(book.last, "last", null), ...bids];
}

/** The header's position part, or null when flat. */
export function ladderPosition(position: PaperPosition, pnl: number, step?: number): { text: string; pnl: string; up: boolean } | null {
  if (position.qty === 0) return null;
  const text = `${position.qty > 0 ? "LONG" : "SHORT"} ${formatQty(Math.abs(position.qty), step)}`;
  const p = formatPnl(pnl);
  return { text, pnl: p, up: !p.startsWith("-") };
}

/**
 * The order a press on a level gives when its click lands: at the pressed level's price, its kind against the
 * last price at release (the market may have moved through the level meanwhile); null without a press.
 */
export function pressedOrder(pressed: LadderClick | null, last: number): { side: Side; price: number; kind: OrderKind } | null {
  if (!pressed) return null;
  return { side: pressed.side, price: pressed.price, kind: kindForPrice(pressed.side, pressed.price, last) };
}
