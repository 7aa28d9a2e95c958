import { cleanAmount, cleanPoints, cleanPrice, cleanQty, finite, priceAtLeast, priceAtMost, priceDiff } from "./num";

export type Side = "buy" | "sell";
export type OrderKind = "limit" | "stop";

/** Net position of one symbol: qty > 0 long, < 0 short; avg 0 when flat. */
export interface PaperPosition {
  qty: number;
  avg: number;
}

/** One closing fill. `t` in milliseconds; `qty` closed (> 0); `points` signed. */
export interface LedgerEntry {
  t: number;
  symbol: string;
  qty: number;
  points: number;
}

export interface AccountSummary {
  balance: number;
  equity: number;
  realizedPnl: number;
  unrealizedPnl: number;
  openPositions: number;
}

/** The broker's stored form, carried inside the accounts record. */
export interface PaperBrokerJSON {
  positions: [string, PaperPosition][];
  realized: [string, number][];
  ledger: LedgerEntry[];
}

export const LEDGER_CAP = 500;

const FLAT: PaperPosition = Object.freeze({ qty: 0, avg: 0 }) as PaperPosition;

function sign(x: number): number {
  return x > 0 ? 1 : x < 0 ? -1 : 0;
}

/** Simulated position keeper of one paper account. */
export class PaperBroker {
  private positions = new Map<string, PaperPosition>();
  private realizedBySymbol = new Map<string, number>();
  private markPrice = new Map<string, number>();
  private ledger: LedgerEntry[] = [];
  private listeners = new Set<() => void>();

  constructor(private readonly now: () => number = Date.now) {}

  subscribe(listener: () => void): () => void {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }

  position(symbol: string): PaperPosition {
    const p = this.positions.get(symbol);
    return p ? { qty: p.qty, avg: p.avg } : { ...FLAT };
  }

  /** Symbols with an open position, in insertion order. */
  symbols(): string[] {
    return [...this.positions.keys()];
  }

  get realized(): number {
    let sum = 0;
    for (const v of this.realizedBySymbol.values()) sum += v;
    return cleanPoints(sum);
  }

  realizedFor(symbol: string): number {
    return this.realizedBySymbol.get(symbol) ?? 0;
  }

  markOf(symbol: string): number | undefined {
    return this.markPrice.get(symbol);
  }

  /** One immediate fill. Any side other than "buy" acts as a sell. */
  trade(symbol: string, side: string, quantity: number, price: number): void {
    if (!(quantity > 0) || !Number.isFinite(quantity) || !Number.isFinite(price)) return;
    const q = cleanQty(quantity);
    if (q <= 0) return;
    const P = cleanPrice(price);
    const d = side === "buy" ? 1 : -1;
    const cur = this.positions.get(symbol);
    let Q = cur?.qty ?? 0;
    let A = cur?.avg ?? 0;
    let remaining = q;

    if (Q !== 0 && sign(Q) !== d) {
      const closing = Math.min(remaining, Math.abs(Q));
      // Points stay unrounded: dollars are rounded once they are dollars, in `account`.
      const points = cleanPoints(priceDiff(P, A) * closing * sign(Q));
      this.realizedBySymbol.set(symbol, cleanPoints((this.realizedBySymbol.get(symbol) ?? 0) + points));
      this.ledger.push({ t: this.now(), symbol, qty: closing, points });
      if (this.ledger.length > LEDGER_CAP) this.ledger.splice(0, this.ledger.length - LEDGER_CAP);
      Q = cleanQty(Q + d * closing);
      remaining = cleanQty(remaining - closing);
      if (Q === 0) A = 0;
    }

    if (remaining > 0) {
      const a = Math.abs(Q);
      A = a === 0 ? P : cleanPrice((A * a + P * remaining) / (a + remaining));
      Q = cleanQty(Q + d * remaining);
    }

    if (Q === 0) this.positions.delete(symbol);
    else this.positions.set(symbol, { qty: Q, avg: A });
    this.markPrice.set(symbol, P);
    this.notify();
  }

  flatten(symbol: string, price: number): void {
    const Q = this.positions.get(symbol)?.qty ?? 0;
    if (Q === 0) return;
    this.trade(symbol, Q > 0 ? "sell" : "buy", Math.abs(Q), price);
  }

  /** Closes every position at its mark, or at its average when unmarked. */
  flattenAll(): void {
    for (const symbol of [...this.positions.keys()]) {
      const p = this.positions.get(symbol);
      if (!p || p.qty === 0) continue;
      this.flatten(symbol, this.markPrice.get(symbol) ?? p.avg);
    }
  }

  reset(): void {
    this.positions.clear();
    this.realizedBySymbol.clear();
    this.markPrice.clear();
    this.ledger = [];
    this.notify();
  }

  /** Open profit in points at the price; 0 when flat. */
  unrealized(symbol: string, price: number): number {
    const p = this.positions.get(symbol);
    if (!p || p.qty === 0) return 0;
    return cleanPoints(priceDiff(price, p.avg) * p.qty);
  }

  /** Records a new last price; false when it is not a usable price or unchanged. */
  mark(symbol: string, price: number): boolean {
    if (typeof price !== "number" || !Number.isFinite(price) || price === 0) return false;
    const P = cleanPrice(price);
    if (this.markPrice.get(symbol) === P) return false;
    this.markPrice.set(symbol, P);
    this.notify();
    return true;
  }

  account(startBalance: number, pointValue: (symbol: string) => number): AccountSummary {
    let realizedPnl = 0;
    for (const [symbol, points] of this.realizedBySymbol) realizedPnl += points * pointValue(symbol);
    let unrealizedPnl = 0;
    let openPositions = 0;
    for (const [symbol, p] of this.positions) {
      if (p.qty === 0) continue;
      const M = this.markPrice.get(symbol) ?? p.avg;
      unrealizedPnl += priceDiff(M, p.avg) * p.qty * pointValue(symbol);
      openPositions += 1;
    }
    realizedPnl = cleanAmount(realizedPnl);
    unrealizedPnl = cleanAmount(unrealizedPnl);
    const balance = cleanAmount(startBalance + realizedPnl);
    const equity = cleanAmount(balance + unrealizedPnl);
    return { balance, equity, realizedPnl, unrealizedPnl, openPositions };
  }

  getLedger(): LedgerEntry[] {
    return this.ledger.slice();
  }

  toJSON(): PaperBrokerJSON {
    return {
      positions: [...this.positions].map(([s, p]) => [s, { qty: p.qty, avg: p.avg }]),
      realized: [...this.realizedBySymbol],
      ledger: this.ledger.map((e) => ({ ...e })),
    };
  }

  /** Replaces the state with a stored record; entries that are not sound are left out. */
  loadJSON(record: unknown): void {
    this.positions.clear();
    this.realizedBySymbol.clear();
    this.markPrice.clear();
    this.ledger = [];
    const r = (record && typeof record === "object" ? record : {}) as Record<string, unknown>;
    for (const item of pairs(r.positions)) {
      const [symbol, v] = item;
      if (!v || typeof v !== "object") continue;
      const qty = finite((v as PaperPosition).qty);
      const avg = finite((v as PaperPosition).avg);
      if (qty === undefined || avg === undefined) continue;
      const Q = cleanQty(qty);
      if (Q !== 0) this.positions.set(symbol, { qty: Q, avg });
    }
    for (const [symbol, v] of pairs(r.realized)) {
      const points = finite(v);
      if (points !== undefined) this.realizedBySymbol.set(symbol, points);
    }
    if (Array.isArray(r.ledger)) {
      for (const e of r.ledger) {
        if (!e || typeof e !== "object") continue;
        const { t, symbol, qty, points } = e as LedgerEntry;
        if (finite(t) === undefined || typeof symbol !== "string" || !(finite(qty)! > 0) || finite(points) === undefined) continue;
        this.ledger.push({ t, symbol, qty, points });
      }
      if (this.ledger.length > LEDGER_CAP) this.ledger.splice(0, this.ledger.length - LEDGER_CAP);
    }
  }
}

/** Two-element [string, value] arrays of a stored map; anything else is skipped. */
export function pairs(v: unknown): [string, unknown][] {
  if (!Array.isArray(v)) return [];
  const out: [string, unknown][] = [];
  for (const item of v) {
    if (Array.isArray(item) && item.length === 2 && typeof item[0] === "string") out.push([item[0], item[1]]);
  }
  return out;
}

export interface OrderLike {
  side: string;
  kind: string;
  price: number;
}

/** A buy limit and a sell stop are reached at or below their price; a buy stop and a sell limit at or above. */
export function isTriggered(order: OrderLike, price: number): boolean {
  if (!Number.isFinite(price)) return false;
  const below = (order.side === "buy") === (order.kind === "limit");
  return below ? priceAtMost(price, order.price) : priceAtLeast(price, order.price);
}

/** A buy at or below the market, or a sell at or above it, is a limit; otherwise a stop. */
export function kindForPrice(side: string, orderPrice: number, currentPrice: number): OrderKind {
  if (side === "buy") return priceAtMost(orderPrice, currentPrice) ? "limit" : "stop";
  return priceAtLeast(orderPrice, currentPrice) ? "limit" : "stop";
}
