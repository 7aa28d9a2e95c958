// The positions views' logic: the brokerage positions panel (refresh, mode switch, close and cancel), the
// stock order ticket's numbers and texts, the paper ledger's rows and the quote badge's texts.
import { errorText } from "../../app/ipc";
import type { AlpacaAccount, AlpacaOrder, AlpacaPosition, AlpacaQuote, AlpacaStatus } from "../../bridge/records";
import type { BrokerageApi, PlaceOrderArgs } from "./brokerage";
import type { LedgerRow } from "../accounts/accounts";
import { changeText, fixed2, plPercent, usdCents } from "../accounts/money";

export const POSITIONS_POLL_MS = 8_000;
export const QUOTE_BADGE_POLL_MS = 3_000;
export const LEDGER_ROWS = 100;

// ---- positions panel ----

export interface PanelState {
  status: AlpacaStatus | null;
  account: AlpacaAccount | null;
  positions: AlpacaPosition[] | null;
  orders: AlpacaOrder[] | null;
  error: string | null;
  busy: ReadonlySet<string>;
}

export interface PanelDeps {
  api: BrokerageApi;
  /** Asks the user and waits for the answer. */
  confirm(text: string): Promise<boolean>;
  openPicker(): void;
  onChange(state: PanelState): void;
}

export function closeQuestion(symbol: string): string {
  return `Close your entire ${symbol} position at market? This places a real-money order.`;
}

/** The open profit of the listed positions. */
export function openPl(positions: readonly AlpacaPosition[]): number {
  return positions.reduce((s, p) => s + (Number.isFinite(Number(p.unrealized_pl)) ? Number(p.unrealized_pl) : 0), 0);
}

export function isLiveMode(status: AlpacaStatus | null): boolean {
  return status !== null && status.paper_mode !== true;
}

/**
 * The panel's state and its calls. Answers that arrive after `stop` are dropped; the status is read once at
 * start and after each mode switch, never retried.
 */
export class PositionsController {
  private state: PanelState = { status: null, account: null, positions: null, orders: null, error: null, busy: new Set() };
  private alive = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  constructor(private readonly deps: PanelDeps) {}

  get(): PanelState {
    return this.state;
  }

  private set(patch: Partial<PanelState>): void {
    if (!this.alive) return;
    this.state = { ...this.state, ...patch };
    this.deps.onChange(this.state);
  }

  private mark(key: string, on: boolean): void {
    const busy = new Set(this.state.busy);
    if (on) busy.add(key);
    else busy.delete(key);
    this.set({ busy });
  }

  start(): void {
    if (this.alive) return;
    this.alive = true;
    void this.readStatus();
    void this.refresh();
    this.timer = setInterval(() => void this.refresh(), POSITIONS_POLL_MS);
  }

  stop(): void {
    this.alive = false;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private async readStatus(): Promise<void> {
    try {
      const status = await this.deps.api.status();
      this.set({ status });
    } catch {
      // the next mode switch reads it again
    }
  }

  /** Account, positions and open orders together; a failure keeps what is shown and names itself. */
  async refresh(): Promise<void> {
    try {
      const [account, positions, orders] = await Promise.all([this.deps.api.account(), this.deps.api.positions(), this.deps.api.orders()]);
      this.set({ account, positions: Array.isArray(positions) ? positions : [], orders: Array.isArray(orders) ? orders : [], error: null });
    } catch (e) {
      this.set({ error: errorText(e) });
    }
  }

  async setMode(mode: "paper" | "live"): Promise<void> {
    const s = this.state.status;
    if (!s || (mode === "paper") === (s.paper_mode === true)) return;
    if (!(mode === "paper" ? s.paper_connected : s.live_connected)) {
      this.deps.openPicker();
      return;
    }
    try {
      await this.deps.api.setMode(mode === "paper");
    } catch {
      // the status read next shows the real mode
    }
    await this.readStatus();
    await this.refresh();
  }

  async closePosition(symbol: string): Promise<void> {
    if (isLiveMode(this.state.status)) {
      let yes = false;
      try {
        yes = (await this.deps.confirm(closeQuestion(symbol))) === true;
      } catch {
        yes = false;
      }
      if (!yes) return;
    }
    const key = `p:${symbol}`;
    this.mark(key, true);
    try {
      await this.deps.api.closePosition(symbol);
      await this.refresh();
    } catch (e) {
      this.set({ error: errorText(e) });
    } finally {
      this.mark(key, false);
    }
  }

  async cancelOrder(id: string): Promise<void> {
    const key = `o:${id}`;
    this.mark(key, true);
    try {
      await this.deps.api.cancelOrder(id);
      await this.refresh();
    } catch (e) {
      this.set({ error: errorText(e) });
    } finally {
      this.mark(key, false);
    }
  }
}

export interface PositionRow {
  symbol: string;
  sideMark: "S" | "L";
  qty: string;
  avg: string;
  last: string;
  pl: string;
  plClass: string;
  pct: string;
}

export function positionRow(p: AlpacaPosition): PositionRow {
  const pl = Number(p.unrealized_pl) || 0;
  return {
    symbol: p.symbol,
    sideMark: p.side === "short" ? "S" : "L",
    qty: String(p.qty),
    avg: fixed2(p.avg_entry),
    last: fixed2(p.current_price),
    pl: usdCents(pl),
    plClass: pl > 0 ? "up" : pl < 0 ? "down" : "",
    pct: plPercent(p.unrealized_plpc),
  };
}

/** "limit 149.50" or "market". */
export function orderTypeText(o: AlpacaOrder): string {
  return typeof o.limit_price === "number" && Number.isFinite(o.limit_price) ? `${o.order_type} ${fixed2(o.limit_price)}` : o.order_type;
}

// ---- order ticket ----

export type TicketSide = "buy" | "sell";
export type TicketType = "market" | "limit";

/** The typed quantity: 0 when not a number, never below 0. */
export function ticketQty(text: string): number {
  const n = Number(String(text ?? "").trim() === "" ? NaN : text);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** The typed limit price: 0 when not a number. */
export function ticketLimit(text: string): number {
  const n = Number(String(text ?? "").trim() === "" ? NaN : text);
  return Number.isFinite(n) ? n : 0;
}

export function ticketEstimate(q: number, type: TicketType, limit: number, last: number | null): number {
  const price = type === "limit" && limit > 0 ? limit : last !== null && last > 0 ? last : 0;
  return q * price;
}

export function canReview(q: number, type: TicketType, limit: number, placing: boolean): boolean {
  return q > 0 && (type === "market" || limit > 0) && !placing;
}

const SIDE_LABEL: Record<TicketSide, string> = { buy: "Buy", sell: "Sell" };

export function reviewLabel(side: TicketSide, q: number, symbol: string): string {
  return q > 0 ? `Review ${SIDE_LABEL[side]} ${q} ${symbol}` : `Review ${SIDE_LABEL[side]} ${symbol}`;
}

export function estimateLine(last: number | null, estimate: number): string {
  const parts: string[] = [];
  if (last !== null && last > 0) parts.push(`Last ${fixed2(last)}`);
  if (estimate > 0) parts.push(`Est ${usdCents(estimate)}`);
  return parts.join(" · ");
}

export function placeArgs(symbol: string, side: TicketSide, q: number, type: TicketType, limit: number): PlaceOrderArgs {
  return { symbol, side, qty: q, orderType: type, limitPrice: type === "limit" ? limit : null, tif: "day" };
}

export function orderResultText(o: AlpacaOrder): string {
  return `${String(o.side).toUpperCase()} ${o.qty} ${o.symbol} · ${o.status} · ${o.live === true ? "LIVE" : "paper"}`;
}

// ---- paper ledger ----

/** Local time as HH:MM. */
export function clockText(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

/** The ledger as shown: newest first (as the store gives it), at most 100 rows. */
export function ledgerRows(rows: readonly LedgerRow[]): LedgerRow[] {
  return rows.slice(0, LEDGER_ROWS);
}

// ---- quote badge ----

export interface BadgeTexts {
  symbol: string;
  last: string;
  change: string;
  changeClass: "up" | "down";
  bidAsk: string | null;
}

/** The badge's texts, or null while there is no quote with a last price above 0. */
export function badgeTexts(q: AlpacaQuote | null): BadgeTexts | null {
  if (!q || !(Number(q.last) > 0)) return null;
  const up = (Number(q.change) || 0) >= 0;
  return {
    symbol: q.symbol,
    last: fixed2(q.last),
    change: changeText(q.change, q.change_pct),
    changeClass: up ? "up" : "down",
    bidAsk: Number(q.bid) > 0 && Number(q.ask) > 0 ? `${fixed2(q.bid)} × ${fixed2(q.ask)}` : null,
  };
}
