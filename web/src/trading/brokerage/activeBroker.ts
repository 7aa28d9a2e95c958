// The one facade every trading control goes through: paper accounts, or the brokerage
// account chosen by the `activeBroker` setting; always paper while bar replay runs.
import { errorText } from "../../app/ipc";
import type { AlpacaOrder, AlpacaPosition, PriceSource } from "../../bridge/records";
import { findInstrument } from "../../app/catalogue";
import { readStoredSetting } from "../../app/settings";
import type { AccountsStore, MarkScope, PendingOrder } from "../accounts/accounts";
import { paperFacade, type PaperFacade } from "../accounts/paperFacade";
import { alpaca, type BrokerageApi } from "./brokerage";
import { postNotice } from "../alerts/notices";
import { priceDiff } from "../accounts/num";
import type { OrderKind, PaperPosition, Side } from "../accounts/paperBroker";

export const POLL_MS = 4_000;

/** Shown when a chart instrument is not a US stock, which the brokerage cannot trade. */
export const NOT_TRADABLE = "Not tradable on Alpaca. Chart a US stock or ETF to trade it here.";

/** A brokerage order in the paper shape (no brackets). */
export type BrokerOrder = Omit<PendingOrder, "oco" | "bracketTp" | "bracketSl">;

export function positionFromBroker(p: AlpacaPosition): PaperPosition {
  const q = Math.abs(Number(p.qty) || 0);
  return { qty: p.side === "short" ? -q : q, avg: Number(p.avg_entry) || 0 };
}

export function orderFromBroker(o: AlpacaOrder): BrokerOrder {
  return {
    id: o.id,
    accountId: "alpaca",
    symbol: o.symbol,
    side: o.side === "sell" ? "sell" : "buy",
    qty: o.qty,
    price: o.limit_price ?? 0,
    kind: o.order_type === "limit" ? "limit" : "stop",
  };
}

/** The brokerage ticker of a chart symbol, or null when it is not a US stock. */
export function brokerTicker(symbol: string): string | null {
  const db = findInstrument(symbol)?.dbSymbol;
  return typeof db === "string" && db.startsWith("stock:") ? db.slice("stock:".length) : null;
}

export interface AdapterDeps {
  api?: BrokerageApi;
  /** Called after every successful refresh. */
  onChange?: () => void;
  /** Asks the user and waits for the answer. */
  confirm?: (text: string) => Promise<boolean>;
  warn?: (...args: unknown[]) => void;
}

function defaultConfirm(text: string): Promise<boolean> {
  const c = (globalThis as { confirm?: (t: string) => boolean }).confirm;
  try {
    return Promise.resolve(typeof c === "function" ? c(text) === true : false);
  } catch {
    return Promise.resolve(false);
  }
}

/** The brokerage side: a cached copy of positions and open orders, and order commands. */
export class AlpacaAdapter {
  readonly name = "alpaca";
  private positions = new Map<string, PaperPosition>();
  private orders: BrokerOrder[] = [];
  private refreshSeq = 0;
  private appliedSeq = 0;
  private readonly api: BrokerageApi;
  private readonly confirm: (text: string) => Promise<boolean>;
  private readonly warn: (...args: unknown[]) => void;
  onChange: () => void;

  constructor(deps: AdapterDeps = {}) {
    this.api = deps.api ?? alpaca;
    this.onChange = deps.onChange ?? (() => {});
    this.confirm = deps.confirm ?? defaultConfirm;
    this.warn = deps.warn ?? ((...a: unknown[]) => console.warn(...a));
  }

  position(symbol: string): PaperPosition {
    const t = brokerTicker(symbol);
    const p = t === null ? undefined : this.positions.get(t);
    return p ? { ...p } : { qty: 0, avg: 0 };
  }

  unrealized(symbol: string, price: number): number {
    const p = this.position(symbol);
    return p.qty === 0 ? 0 : priceDiff(price, p.avg) * p.qty;
  }

  pendingFor(symbol: string): BrokerOrder[] {
    const t = brokerTicker(symbol);
    return t === null ? [] : this.orders.filter((o) => o.symbol === t).map((o) => ({ ...o }));
  }

  /** Reads positions and open orders together; a failure keeps the last good copy. */
  async refresh(): Promise<void> {
    const seq = ++this.refreshSeq;
    let answer: [AlpacaPosition[], AlpacaOrder[]];
    try {
      answer = await Promise.all([this.api.positions(), this.api.orders()]);
    } catch {
      return;
    }
    // An older refresh that answers late must not overwrite a newer answer.
    if (seq < this.appliedSeq) return;
    this.appliedSeq = seq;
    const [positions, orders] = answer;
    this.positions = new Map((Array.isArray(positions) ? positions : []).map((p) => [p.symbol, positionFromBroker(p)]));
    this.orders = (Array.isArray(orders) ? orders : []).map(orderFromBroker);
    this.onChange();
  }

  private failed(operation: string, e: unknown): void {
    this.warn(`[activeBroker] ${this.name} ${operation} failed:`, e);
    postNotice(`${operation} failed`, errorText(e));
  }

  private notWired(operation: string): void {
    this.warn(`[activeBroker] ${operation} is not wired for ${this.name} yet — no action taken.`);
  }

  private async run(operation: string, call: () => Promise<unknown>): Promise<void> {
    try {
      await call();
    } catch (e) {
      this.failed(operation, e);
      return;
    }
    void this.refresh();
  }

  market(symbol: string, side: Side, quantity: number): Promise<void> {
    const t = brokerTicker(symbol);
    if (t === null) return Promise.resolve(this.failed("market order", NOT_TRADABLE));
    return this.run("market order", () => this.api.placeOrder({ symbol: t, side, qty: quantity, orderType: "market", limitPrice: null, tif: "day" }));
  }

  order(symbol: string, side: Side, quantity: number, price: number, kind: OrderKind): Promise<void> {
    if (kind === "stop") return Promise.resolve(this.notWired("stop orders"));
    const t = brokerTicker(symbol);
    if (t === null) return Promise.resolve(this.failed("limit order", NOT_TRADABLE));
    return this.run("limit order", () => this.api.placeOrder({ symbol: t, side, qty: quantity, orderType: "limit", limitPrice: price, tif: "gtc" }));
  }

  cancel(id: string): Promise<void> {
    return this.run("cancel", () => this.api.cancelOrder(id));
  }

  /** Closes the whole position at market; on the live account only after the user agrees. */
  async flatten(symbol: string): Promise<void> {
    const t = brokerTicker(symbol);
    if (t === null) return this.failed("flatten", NOT_TRADABLE);
    let live = true;
    try {
      live = (await this.api.status()).paper_mode !== true;
    } catch {
      live = true; // mode unknown: ask as for real money
    }
    if (live) {
      let yes = false;
      try {
        yes = await this.confirm(`Close your entire ${t} position at market? This places a real-money order.`);
      } catch {
        yes = false;
      }
      if (!yes) return;
    }
    return this.run("flatten", () => this.api.closePosition(t));
  }

  replace(): void {
    this.notWired("drag-to-reprice (order replace)");
  }
  bracket(): void {
    this.notWired("brackets");
  }
  setTarget(): void {
    this.notWired("take-profit");
  }
  setStop(): void {
    this.notWired("stop-loss");
  }
  orderBracket(): void {
    this.notWired("order bracket");
  }
}

export interface ActiveBrokerDeps {
  accounts: AccountsStore;
  /** The adapter table by `activeBroker` value; "paper" and unknown values mean paper. */
  adapters?: Record<string, AlpacaAdapter>;
  /** The `activeBroker` setting, read afresh at each call. */
  brokerSetting?: () => unknown;
}

type Watcher = () => void;

export class ActiveBroker {
  private readonly accounts: AccountsStore;
  private readonly paper: PaperFacade;
  private readonly adapters: Record<string, AlpacaAdapter>;
  private readonly brokerSetting: () => unknown;
  private watchers = new Map<Watcher, () => void>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private timerAdapter: AlpacaAdapter | null = null;

  constructor(deps: ActiveBrokerDeps) {
    this.accounts = deps.accounts;
    this.paper = paperFacade(deps.accounts);
    this.adapters = deps.adapters ?? { alpaca: new AlpacaAdapter() };
    this.brokerSetting = deps.brokerSetting ?? (() => readStoredSetting("activeBroker"));
    for (const a of Object.values(this.adapters)) a.onChange = () => this.callWatchers();
  }

  /** The brokerage adapter in force, or null for paper (always null during replay). */
  currentAdapter(): AlpacaAdapter | null {
    if (this.accounts.isReplayActive()) return null;
    let key: unknown;
    try {
      key = this.brokerSetting();
    } catch {
      key = undefined;
    }
    if (typeof key !== "string" || !Object.prototype.hasOwnProperty.call(this.adapters, key)) return null;
    return this.adapters[key];
  }

  private callWatchers(): void {
    for (const w of [...this.watchers.keys()]) w();
  }

  position(symbol: string): PaperPosition {
    const a = this.currentAdapter();
    return a ? a.position(symbol) : this.paper.position(symbol);
  }

  unrealized(symbol: string, price: number): number {
    const a = this.currentAdapter();
    return a ? a.unrealized(symbol, price) : this.paper.unrealized(symbol, price);
  }

  pendingFor(symbol: string): (PendingOrder | BrokerOrder)[] {
    const a = this.currentAdapter();
    return a ? a.pendingFor(symbol) : this.accounts.pendingFor(symbol);
  }

  /** Dollars per point for open profit: the instrument's on paper, 1 for the brokerage's shares. */
  pointValue(pv: number | undefined): number {
    if (this.currentAdapter()) return 1;
    return typeof pv === "number" && Number.isFinite(pv) && pv > 0 ? pv : 1;
  }

  trade(symbol: string, side: Side, quantity: number, price: number): void {
    const a = this.currentAdapter();
    if (a) void a.market(symbol, side, quantity);
    else this.paper.trade(symbol, side, quantity, price);
  }

  placeOrder(symbol: string, side: Side, quantity: number, price: number, kind: OrderKind): void {
    const a = this.currentAdapter();
    if (a) void a.order(symbol, side, quantity, price, kind);
    else this.accounts.placeOrder(symbol, side, quantity, price, kind);
  }

  cancelOrder(id: string): void {
    const a = this.currentAdapter();
    if (a) void a.cancel(id);
    else this.accounts.cancelOrder(id);
  }

  updateOrder(id: string, price: number, kind: OrderKind): void {
    const a = this.currentAdapter();
    if (a) a.replace();
    else this.accounts.updateOrder(id, price, kind);
  }

  flatten(symbol: string, price: number): void {
    const a = this.currentAdapter();
    if (a) void a.flatten(symbol);
    else this.paper.flatten(symbol, price);
  }

  /**
   * A price for the paper accounts; `scope` "replay" for the closes of a replaying chart, `source` where the
   * price came from (the accounts take live prices of one source only), `at` when it traded (epoch ms).
   */
  mark(symbol: string, price: number, scope: MarkScope = "live", source?: PriceSource, at?: number): void {
    if (this.currentAdapter()) return;
    this.paper.mark(symbol, price, scope, source, at);
  }

  placeBracket(symbol: string, side: Side, quantity: number, tp?: number | null, sl?: number | null): void {
    const a = this.currentAdapter();
    if (a) a.bracket();
    else this.paper.placeBracket(symbol, side, quantity, tp, sl);
  }

  setTarget(symbol: string, price: number): void {
    const a = this.currentAdapter();
    if (a) a.setTarget();
    else this.paper.setTarget(symbol, price);
  }

  setStop(symbol: string, price: number): void {
    const a = this.currentAdapter();
    if (a) a.setStop();
    else this.paper.setStop(symbol, price);
  }

  setOrderBracket(orderId: string, which: "tp" | "sl", price: number | null): void {
    const a = this.currentAdapter();
    if (a) a.orderBracket();
    else this.paper.setOrderBracket(orderId, which, price);
  }

  subscribe(cb: Watcher): () => void {
    const entry: Watcher = () => cb();
    const offPaper = this.paper.subscribe(entry);
    this.watchers.set(entry, offPaper);
    this.ensurePolling();
    let done = false;
    return () => {
      if (done) return;
      done = true;
      this.watchers.get(entry)?.();
      this.watchers.delete(entry);
      this.ensurePolling();
    };
  }

  /** Re-evaluates the polling (after the broker setting changed) and calls every watcher. */
  refreshActiveBroker(): void {
    this.ensurePolling();
    this.callWatchers();
  }

  /** Whether the 4-second refresh timer runs (for views and tests). */
  isPolling(): boolean {
    return this.timer !== null;
  }

  private ensurePolling(): void {
    const a = this.currentAdapter();
    if (a && this.watchers.size > 0) {
      if (this.timer !== null && this.timerAdapter === a) return;
      this.stopTimer();
      this.timerAdapter = a;
      void a.refresh();
      this.timer = setInterval(() => void a.refresh(), POLL_MS);
    } else {
      this.stopTimer();
    }
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.timerAdapter = null;
  }
}
