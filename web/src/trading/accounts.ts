// The paper accounts: one broker each, evaluation rules that flatten and lock an account,
// pending orders and one-cancels-other brackets, copy-trade, a daily trade cap and the
// Replay account. Everything but the Replay account is stored under one local-storage key.
import { readJson, writeJson } from "../app/storage";
import { pointValue as cataloguePointValue } from "../app/catalogue";
import { readStoredSettings } from "../app/settings";
import { cleanAmount, cleanPrice, cleanQty, finite, MONEY_EPS, moneyAtLeast } from "./num";
import { PaperBroker, isTriggered, pairs, type AccountSummary, type OrderKind, type PaperPosition, type Side } from "./paperBroker";

export const ACCOUNTS_KEY = "tickvane.accounts:v1";
export const REPLAY_ID = "replay";
export const DEFAULT_BALANCE = 100_000;
const WARN_SHARE = 0.2;

export interface AccountRules {
  startBalance: number;
  trailingDrawdown?: number;
  dailyLossLimit?: number;
  profitTarget?: number;
  maxTradesPerDay?: number;
  lockOnLoss?: boolean;
  lockOnTarget?: boolean;
}

export interface AccountMeta {
  id: string;
  name: string;
  firm?: string;
  rules: AccountRules;
  copy: boolean;
  replay?: boolean;
}

export type LockReason = "daily-loss" | "drawdown" | "target";
export interface LockRecord {
  reason: LockReason;
}
export interface DayRecord {
  date: string;
  equity: number;
}
export interface TradeCount {
  date: string;
  count: number;
}

export interface PendingOrder {
  id: string;
  accountId: string;
  symbol: string;
  side: Side;
  qty: number;
  price: number;
  kind: OrderKind;
  oco?: string;
  bracketTp?: number;
  bracketSl?: number;
}

export interface RuleGauge {
  key: "drawdown" | "daily" | "target";
  label: "Drawdown" | "Daily loss" | "Target";
  left: number;
  limit: number;
  state: "ok" | "warn" | "breach" | "hit";
}

export interface AccountView {
  meta: AccountMeta;
  summary: AccountSummary;
  rules: RuleGauge[];
  locked: LockRecord | null;
  tradesToday: number;
}

export interface LedgerRow {
  t: number;
  symbol: string;
  qty: number;
  pnl: number;
  balanceAfter: number;
}

/** Which accounts a price reaches: live prices the real accounts, replayed prices the Replay account. */
export type MarkScope = "live" | "replay";

/** Patch for `update`: a rule set to undefined is removed. */
export type AccountPatch = Partial<Omit<AccountMeta, "id" | "rules" | "replay">> & {
  rules?: { [K in keyof AccountRules]?: AccountRules[K] | undefined };
};

export interface AccountsDeps {
  now?: () => number;
  pointValue?: (symbol: string) => number;
  /** The `paperBalance` setting as typed. */
  paperBalance?: () => unknown;
}

/** Local calendar date as year-month-day without zero padding (5 January 2026 is "2026-1-5"). */
export function localDayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

/** The start balance of a new account from the `paperBalance` text; 100,000 when unusable. */
export function balanceFromSetting(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_BALANCE;
}

function ruleOn(v: number | undefined): v is number {
  return typeof v === "number" && Number.isFinite(v) && v > 0;
}

function opposite(side: Side): Side {
  return side === "buy" ? "sell" : "buy";
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const RULE_NUMBERS = ["trailingDrawdown", "dailyLossLimit", "profitTarget", "maxTradesPerDay"] as const;
const RULE_FLAGS = ["lockOnLoss", "lockOnTarget"] as const;
const REASONS: readonly LockReason[] = ["daily-loss", "drawdown", "target"];

export class AccountsStore {
  private metas: AccountMeta[] = [];
  private brokers = new Map<string, PaperBroker>();
  private activeId = "";
  private copyMode = false;
  private peak = new Map<string, number>();
  private day = new Map<string, DayRecord>();
  private locked = new Map<string, LockRecord>();
  private trades = new Map<string, TradeCount>();
  private pending: PendingOrder[] = [];
  private replayReturnId = "";
  private replayActive = false;
  private seq = 0;
  /** A rule flattened and locked an account since the last save. */
  private lockedSinceSave = false;
  private listeners = new Set<() => void>();

  private readonly now: () => number;
  private readonly pv: (symbol: string) => number;
  private readonly paperBalance: () => unknown;

  constructor(deps: AccountsDeps = {}) {
    this.now = deps.now ?? Date.now;
    this.pv = deps.pointValue ?? cataloguePointValue;
    this.paperBalance = deps.paperBalance ?? (() => readStoredSettings().paperBalance);
    this.restore();
    if (this.realMetas().length === 0) this.createDefault();
  }

  // ---- helpers ----

  private newId(): string {
    this.seq += 1;
    return `acct-${this.now().toString(36)}-${this.seq}`;
  }

  private today(): string {
    return localDayKey(this.now());
  }

  private defaultBalance(): number {
    let v: unknown;
    try {
      v = this.paperBalance();
    } catch {
      v = undefined;
    }
    return balanceFromSetting(v);
  }

  private realMetas(): AccountMeta[] {
    return this.metas.filter((m) => !m.replay);
  }

  private meta(id: string): AccountMeta | undefined {
    return this.metas.find((m) => m.id === id);
  }

  private createDefault(): void {
    const start = this.defaultBalance();
    const id = this.newId();
    this.metas.push({ id, name: "Paper", rules: { startBalance: start }, copy: true });
    this.brokers.set(id, new PaperBroker(this.now));
    this.peak.set(id, start);
    this.activeId = id;
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }

  private equity(id: string): number {
    const m = this.meta(id);
    const b = this.brokers.get(id);
    if (!m || !b) return 0;
    return b.account(m.rules.startBalance, this.pv).equity;
  }

  // ---- persistence ----

  private save(): void {
    this.lockedSinceSave = false;
    const real = this.realMetas();
    const brokers: Record<string, unknown> = {};
    for (const m of real) brokers[m.id] = this.brokers.get(m.id)?.toJSON();
    writeJson(ACCOUNTS_KEY, {
      metas: real,
      activeId: this.activeId,
      copyMode: this.copyMode,
      brokers,
      peak: [...this.peak],
      day: [...this.day],
      pending: this.pending,
      locked: [...this.locked],
      trades: [...this.trades],
    });
  }

  private restore(): void {
    const rec = readJson(ACCOUNTS_KEY);
    if (!isRecord(rec) || !Array.isArray(rec.metas)) return;
    const metas: AccountMeta[] = [];
    for (const v of rec.metas) {
      const m = this.metaFromStored(v);
      if (m && !metas.some((x) => x.id === m.id)) metas.push(m);
    }
    if (metas.length === 0) return;
    this.metas = metas;
    const known = new Set(metas.map((m) => m.id));
    const stored = isRecord(rec.brokers) ? rec.brokers : {};
    for (const m of metas) {
      const b = new PaperBroker(this.now);
      b.loadJSON(Object.prototype.hasOwnProperty.call(stored, m.id) ? stored[m.id] : undefined);
      this.brokers.set(m.id, b);
    }
    this.activeId = typeof rec.activeId === "string" && known.has(rec.activeId) ? rec.activeId : metas[0].id;
    this.copyMode = rec.copyMode === true;
    for (const [id, v] of pairs(rec.peak)) {
      const n = finite(v);
      if (known.has(id) && n !== undefined) this.peak.set(id, n);
    }
    for (const [id, v] of pairs(rec.day)) {
      if (!known.has(id) || !isRecord(v) || typeof v.date !== "string") continue;
      const equity = finite(v.equity);
      if (equity !== undefined) this.day.set(id, { date: v.date, equity });
    }
    for (const [id, v] of pairs(rec.locked)) {
      if (known.has(id) && isRecord(v) && REASONS.includes(v.reason as LockReason)) this.locked.set(id, { reason: v.reason as LockReason });
    }
    for (const [id, v] of pairs(rec.trades)) {
      if (!known.has(id) || !isRecord(v) || typeof v.date !== "string") continue;
      const count = finite(v.count);
      if (count !== undefined && count >= 0) this.trades.set(id, { date: v.date, count });
    }
    if (Array.isArray(rec.pending)) {
      for (const v of rec.pending) {
        const o = orderFromStored(v, known);
        if (o && !this.pending.some((p) => p.id === o.id)) this.pending.push(o);
      }
    }
  }

  private metaFromStored(v: unknown): AccountMeta | null {
    if (!isRecord(v) || typeof v.id !== "string" || v.id === "" || v.id === REPLAY_ID || v.replay === true) return null;
    const r = isRecord(v.rules) ? v.rules : {};
    const start = finite(r.startBalance);
    const rules: AccountRules = { startBalance: start !== undefined && start > 0 ? start : this.defaultBalance() };
    for (const k of RULE_NUMBERS) {
      const n = finite(r[k]);
      if (n !== undefined) rules[k] = n;
    }
    for (const k of RULE_FLAGS) if (typeof r[k] === "boolean") rules[k] = r[k] as boolean;
    const meta: AccountMeta = { id: v.id, name: typeof v.name === "string" ? v.name : "Paper", rules, copy: v.copy === true };
    if (typeof v.firm === "string") meta.firm = v.firm;
    return meta;
  }

  // ---- accounts ----

  subscribe(listener: () => void): () => void {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  list(): AccountView[] {
    return this.realMetas().map((m) => this.view(m.id)!);
  }

  /** The active account's broker. */
  active(): PaperBroker {
    let b = this.brokers.get(this.activeId);
    if (!b) {
      const first = this.realMetas()[0];
      if (!first) this.createDefault();
      else this.activeId = first.id;
      b = this.brokers.get(this.activeId)!;
    }
    return b;
  }

  activeId_(): string {
    this.active();
    return this.activeId;
  }

  activeMeta(): AccountMeta {
    return this.meta(this.activeId_()) ?? this.realMetas()[0];
  }

  activeView(): AccountView {
    return this.view(this.activeId_()) ?? this.list()[0];
  }

  isCopyMode(): boolean {
    return this.copyMode;
  }

  setCopyMode(on: boolean): void {
    this.copyMode = on === true;
    this.save();
    this.notify();
  }

  isReplayActive(): boolean {
    return this.replayActive;
  }

  add(meta: Omit<AccountMeta, "id">): string {
    const id = this.newId();
    const start = finite(meta.rules?.startBalance);
    const rules: AccountRules = { ...meta.rules, startBalance: start !== undefined && start > 0 ? start : this.defaultBalance() };
    const m: AccountMeta = { ...meta, id, rules, copy: meta.copy === true };
    delete m.replay;
    this.metas.push(m);
    this.brokers.set(id, new PaperBroker(this.now));
    this.peak.set(id, rules.startBalance);
    this.save();
    this.notify();
    return id;
  }

  update(id: string, patch: AccountPatch): void {
    const m = this.meta(id);
    if (!m) return;
    const { rules: rulePatch, ...rest } = patch;
    for (const [k, v] of Object.entries(rest)) {
      if (k === "id" || k === "replay" || k === "__proto__") continue;
      if (v === undefined) {
        if (k === "firm") delete m.firm; // name and copy always stay present
      } else {
        (m as unknown as Record<string, unknown>)[k] = k === "copy" ? v === true : v;
      }
    }
    if (rulePatch) {
      const rules: AccountRules = { ...m.rules };
      for (const [k, v] of Object.entries(rulePatch)) {
        if (k === "startBalance") {
          const n = finite(v);
          if (n !== undefined && n > 0) rules.startBalance = n;
        } else if (k === "__proto__") {
          continue;
        } else if (v === undefined) {
          delete (rules as unknown as Record<string, unknown>)[k];
        } else {
          (rules as unknown as Record<string, unknown>)[k] = v;
        }
      }
      // A new start balance moves the whole equity curve; move the peak and the day's
      // start with it so the edit itself is neither a drawdown nor a daily loss.
      const delta = rules.startBalance - m.rules.startBalance;
      if (delta !== 0) {
        const p = this.peak.get(id);
        if (p !== undefined) this.peak.set(id, cleanAmount(p + delta));
        const d = this.day.get(id);
        if (d) this.day.set(id, { date: d.date, equity: cleanAmount(d.equity + delta) });
      }
      m.rules = rules;
    }
    this.save();
    this.notify();
  }

  remove(id: string): void {
    const m = this.meta(id);
    if (!m || m.replay || this.realMetas().length <= 1) return;
    this.metas = this.metas.filter((x) => x.id !== id);
    this.brokers.delete(id);
    this.peak.delete(id);
    this.day.delete(id);
    this.locked.delete(id);
    this.trades.delete(id);
    this.pending = this.pending.filter((o) => o.accountId !== id);
    if (this.activeId === id) this.activeId = this.realMetas()[0].id;
    this.save();
    this.notify();
  }

  setActive(id: string): void {
    if (!this.brokers.has(id) || this.activeId === id) return;
    this.activeId = id;
    this.save();
    this.notify();
  }

  reset(id: string): void {
    const m = this.meta(id);
    const b = this.brokers.get(id);
    if (!m || !b) return;
    b.reset();
    this.locked.delete(id);
    this.trades.delete(id);
    this.peak.set(id, m.rules.startBalance);
    this.day.delete(id);
    // Bracket legs protect a position that no longer exists; left alone they would open one.
    this.pending = this.pending.filter((o) => !(o.accountId === id && o.oco));
    this.save();
    this.notify();
  }

  view(id: string): AccountView | null {
    const m = this.meta(id);
    const b = this.brokers.get(id);
    if (!m || !b) return null;
    const summary = b.account(m.rules.startBalance, this.pv);
    const E = summary.equity;
    const start = m.rules.startBalance;
    const rules: RuleGauge[] = [];
    const gauge = (key: RuleGauge["key"], label: RuleGauge["label"], limit: number, left: number): RuleGauge => {
      const l = cleanAmount(left);
      const state = l <= MONEY_EPS ? (key === "target" ? "hit" : "breach") : l < limit * WARN_SHARE ? "warn" : "ok";
      return { key, label, left: l, limit, state };
    };
    const { trailingDrawdown: td, dailyLossLimit: dll, profitTarget: pt } = m.rules;
    if (ruleOn(td)) rules.push(gauge("drawdown", "Drawdown", td, td - (Math.max(this.peak.get(id) ?? start, E) - E)));
    if (ruleOn(dll)) rules.push(gauge("daily", "Daily loss", dll, dll + Math.min(0, E - (this.day.get(id)?.equity ?? start))));
    if (ruleOn(pt)) rules.push(gauge("target", "Target", pt, pt - (E - start)));
    return { meta: m, summary, rules, locked: this.isLocked(id), tradesToday: this.tradesToday(id) };
  }

  isLocked(id: string): LockRecord | null {
    return this.locked.get(id) ?? null;
  }

  tradesToday(id: string): number {
    const r = this.trades.get(id);
    return r && r.date === this.today() ? r.count : 0;
  }

  canTrade(id: string): boolean {
    const m = this.meta(id);
    if (!m || !this.brokers.has(id) || this.locked.has(id)) return false;
    const max = m.rules.maxTradesPerDay;
    return !(ruleOn(max) && this.tradesToday(id) >= max);
  }

  activeLedger(): LedgerRow[] {
    const m = this.activeMeta();
    const b = this.active();
    let running = b.account(m.rules.startBalance, this.pv).balance;
    const rows: LedgerRow[] = [];
    const ledger = b.getLedger();
    for (let i = ledger.length - 1; i >= 0; i--) {
      const e = ledger[i];
      const pnl = cleanAmount(e.points * this.pv(e.symbol));
      rows.push({ t: e.t, symbol: e.symbol, qty: e.qty, pnl, balanceAfter: running });
      running = cleanAmount(running - pnl);
    }
    return rows;
  }

  // ---- rules ----

  private countTrade(id: string): void {
    const today = this.today();
    const r = this.trades.get(id);
    this.trades.set(id, r && r.date === today ? { date: today, count: r.count + 1 } : { date: today, count: 1 });
  }

  private touch(id: string): void {
    const m = this.meta(id);
    if (!m || !this.brokers.has(id)) return;
    const start = m.rules.startBalance;
    const E = this.equity(id);
    this.peak.set(id, Math.max(this.peak.get(id) ?? start, E));
    const today = this.today();
    const d = this.day.get(id);
    if (!d) {
      this.day.set(id, { date: today, equity: E });
    } else if (d.date !== today) {
      this.day.set(id, { date: today, equity: E });
      this.locked.delete(id);
      this.trades.delete(id);
    }
    this.enforce(id, E);
  }

  private enforce(id: string, E: number): void {
    const m = this.meta(id);
    const b = this.brokers.get(id);
    if (!m || !b || this.locked.has(id)) return;
    const r = m.rules;
    if (!r.lockOnLoss && !r.lockOnTarget) return;
    const start = r.startBalance;
    let reason: LockReason | null = null;
    if (r.lockOnLoss) {
      const D = this.day.get(id)?.equity ?? start;
      if (ruleOn(r.dailyLossLimit) && moneyAtLeast(D - E, r.dailyLossLimit)) reason = "daily-loss";
      else if (ruleOn(r.trailingDrawdown) && moneyAtLeast(Math.max(this.peak.get(id) ?? start, E) - E, r.trailingDrawdown)) reason = "drawdown";
    }
    if (!reason && r.lockOnTarget && ruleOn(r.profitTarget) && moneyAtLeast(E - start, r.profitTarget)) reason = "target";
    if (!reason) return;
    b.flattenAll();
    this.pending = this.pending.filter((o) => o.accountId !== id);
    this.locked.set(id, { reason });
    this.lockedSinceSave = true;
  }

  // ---- trading ----

  private targets(): string[] {
    const active = this.activeId_();
    const m = this.meta(active);
    if (!this.copyMode || m?.replay) return [active];
    const out = [active];
    for (const x of this.realMetas()) if (x.copy && !out.includes(x.id)) out.push(x.id);
    return out;
  }

  /** A market fill on every copy-trade target that may trade. */
  trade(symbol: string, side: Side, quantity: number, price: number): void {
    if (!(quantity > 0) || !Number.isFinite(quantity) || !Number.isFinite(price)) return;
    const targets = this.targets();
    for (const id of targets) {
      if (!this.canTrade(id)) continue;
      this.brokers.get(id)!.trade(symbol, side, quantity, price);
      this.countTrade(id);
      this.touch(id);
    }
    for (const id of targets) this.resyncFor(id, symbol);
    this.save();
    this.notify();
  }

  /** Closes the symbol on every copy-trade target, locked or not. */
  flatten(symbol: string, price: number): void {
    const targets = this.targets();
    for (const id of targets) {
      const b = this.brokers.get(id);
      if (!b) continue;
      b.flatten(symbol, price);
      this.touch(id);
    }
    for (const id of targets) this.resyncFor(id, symbol);
    this.save();
    this.notify();
  }

  /** A new price; may fill pending orders. Saves only when an order triggered. */
  mark(symbol: string, price: number, scope: MarkScope = "live"): void {
    if (typeof price !== "number" || !Number.isFinite(price) || price === 0) return;
    const ids =
      scope === "replay"
        ? this.replayActive && this.brokers.has(REPLAY_ID)
          ? [REPLAY_ID]
          : []
        : this.realMetas().map((m) => m.id);
    if (ids.length === 0) return;
    const inScope = new Set(ids);
    const before = new Map<string, number | undefined>();
    let changed = false;
    for (const id of ids) {
      const b = this.brokers.get(id)!;
      before.set(id, b.markOf(symbol));
      if (b.mark(symbol, price)) {
        changed = true;
        this.touch(id);
      }
    }
    const triggered = this.pending.filter((o) => o.symbol === symbol && inScope.has(o.accountId) && this.brokers.has(o.accountId) && isTriggered(o, price));
    if (triggered.length > 0) {
      const legs: PendingOrder[] = [];
      const filled = new Set<string>();
      for (const o of triggered) {
        const b = this.brokers.get(o.accountId);
        if (!b) continue;
        const qty = this.fillQuantity(o, b.position(symbol));
        if (qty <= 0) continue;
        // An order that was already reached by the price before this mark was placed or
        // moved on the wrong side of the market: it fills at the market, not at a better price.
        const prev = before.get(o.accountId);
        const at = prev !== undefined && isTriggered(o, prev) ? price : o.price;
        b.trade(symbol, o.side, qty, at);
        this.countTrade(o.accountId);
        this.touch(o.accountId);
        filled.add(o.accountId);
        if (!o.oco && (o.bracketTp !== undefined || o.bracketSl !== undefined)) {
          const group = this.newId();
          const exit = opposite(o.side);
          if (o.bracketTp !== undefined) legs.push(this.leg(o.accountId, symbol, exit, o.qty, o.bracketTp, "limit", group));
          if (o.bracketSl !== undefined) legs.push(this.leg(o.accountId, symbol, exit, o.qty, o.bracketSl, "stop", group));
        }
      }
      const gone = new Set(triggered.map((o) => o.id));
      const groups = new Set(triggered.filter((o) => o.oco).map((o) => o.oco));
      this.pending = this.pending.filter((o) => !gone.has(o.id) && !(o.oco && groups.has(o.oco)));
      this.pending.push(...legs);
      for (const id of filled) this.resyncFor(id, symbol);
    }
    // A rule's lock flattens the account: that must survive a reload even when nothing filled.
    if (triggered.length > 0 || this.lockedSinceSave) this.save();
    if (changed || triggered.length > 0) this.notify();
  }

  /**
   * How much of a triggered order fills. Bracket legs only ever close the position they
   * protect. Ordinary orders need `canTrade`, except that at the daily trade cap an order
   * that closes risk still fills its closing part.
   */
  private fillQuantity(o: PendingOrder, pos: PaperPosition): number {
    const closes = pos.qty !== 0 && (o.side === "buy") !== pos.qty > 0;
    if (o.oco) {
      if (this.locked.has(o.accountId) || !closes) return 0;
      return cleanQty(Math.min(o.qty, Math.abs(pos.qty)));
    }
    if (this.canTrade(o.accountId)) return o.qty;
    if (this.locked.has(o.accountId) || !closes) return 0;
    return cleanQty(Math.min(o.qty, Math.abs(pos.qty)));
  }

  private leg(accountId: string, symbol: string, side: Side, qty: number, price: number, kind: OrderKind, oco: string): PendingOrder {
    return { id: this.newId(), accountId, symbol, side, qty, price: cleanPrice(price), kind, oco };
  }

  placeOrder(symbol: string, side: Side, quantity: number, price: number, kind: OrderKind): string | undefined {
    if (!(quantity > 0) || !Number.isFinite(quantity) || !Number.isFinite(price) || price === 0) return undefined;
    const id = this.newId();
    this.pending.push({
      id,
      accountId: this.activeId_(),
      symbol,
      side: side === "buy" ? "buy" : "sell",
      qty: cleanQty(quantity),
      price: cleanPrice(price),
      kind: kind === "stop" ? "stop" : "limit",
    });
    this.save();
    this.notify();
    return id;
  }

  cancelOrder(id: string): void {
    const before = this.pending.length;
    this.pending = this.pending.filter((o) => o.id !== id);
    if (this.pending.length === before) return;
    this.save();
    this.notify();
  }

  updateOrder(id: string, price: number, kind: OrderKind): void {
    const i = this.pending.findIndex((o) => o.id === id);
    if (i < 0 || !Number.isFinite(price) || price === 0) return;
    const o = this.pending[i];
    const p = cleanPrice(price);
    const k: OrderKind = kind === "stop" ? "stop" : "limit";
    if (o.price === p && o.kind === k) return;
    this.pending[i] = { ...o, price: p, kind: k };
    this.save();
    this.notify();
  }

  pendingFor(symbol: string): PendingOrder[] {
    const active = this.activeId_();
    return this.pending.filter((o) => o.accountId === active && o.symbol === symbol);
  }

  /** Every pending order of every account, in placing order. */
  allPending(): PendingOrder[] {
    return this.pending.slice();
  }

  // ---- brackets ----

  exitFor(symbol: string): { side: Side; qty: number } | null {
    return this.exitOf(this.activeId_(), symbol);
  }

  private exitOf(id: string, symbol: string): { side: Side; qty: number } | null {
    const q = this.brokers.get(id)?.position(symbol).qty ?? 0;
    if (q === 0) return null;
    return { side: q > 0 ? "sell" : "buy", qty: Math.abs(q) };
  }

  bracketLeg(symbol: string, kind: OrderKind): PendingOrder | undefined {
    const active = this.activeId_();
    return this.legOf(active, symbol, kind);
  }

  private legOf(id: string, symbol: string, kind: OrderKind): PendingOrder | undefined {
    return this.pending.find((o) => o.accountId === id && o.symbol === symbol && o.oco && o.kind === kind);
  }

  private dropLegs(id: string, symbol: string): void {
    this.pending = this.pending.filter((o) => !(o.accountId === id && o.symbol === symbol && o.oco));
  }

  private putBracket(id: string, symbol: string, side: Side, qty: number, tp?: number | null, sl?: number | null): void {
    this.dropLegs(id, symbol);
    const hasTp = typeof tp === "number" && Number.isFinite(tp) && tp !== 0;
    const hasSl = typeof sl === "number" && Number.isFinite(sl) && sl !== 0;
    if (!(qty > 0) || (!hasTp && !hasSl)) return;
    const group = this.newId();
    if (hasTp) this.pending.push(this.leg(id, symbol, side, cleanQty(qty), tp, "limit", group));
    if (hasSl) this.pending.push(this.leg(id, symbol, side, cleanQty(qty), sl, "stop", group));
  }

  placeBracket(symbol: string, side: Side, quantity: number, tp?: number | null, sl?: number | null): void {
    this.putBracket(this.activeId_(), symbol, side, quantity, tp, sl);
    this.save();
    this.notify();
  }

  dropBrackets(symbol: string): void {
    this.dropLegs(this.activeId_(), symbol);
  }

  setTarget(symbol: string, price: number): void {
    const exit = this.exitFor(symbol);
    if (!exit) return;
    this.placeBracket(symbol, exit.side, exit.qty, price, this.bracketLeg(symbol, "stop")?.price);
  }

  setStop(symbol: string, price: number): void {
    const exit = this.exitFor(symbol);
    if (!exit) return;
    this.placeBracket(symbol, exit.side, exit.qty, this.bracketLeg(symbol, "limit")?.price, price);
  }

  setOrderBracket(orderId: string, which: "tp" | "sl", price: number | null): void {
    const i = this.pending.findIndex((o) => o.id === orderId);
    if (i < 0) return;
    const o = { ...this.pending[i] };
    if (o.oco) return; // a bracket leg carries no brackets of its own
    const key = which === "tp" ? "bracketTp" : "bracketSl";
    if (price === null || price === undefined) delete o[key];
    else if (Number.isFinite(price) && price !== 0) o[key] = cleanPrice(price);
    else return;
    this.pending[i] = o;
    this.save();
    this.notify();
  }

  /** Resizes the symbol's bracket pair to the active account's position, or drops it when flat. */
  resyncBracket(symbol: string): void {
    this.resyncFor(this.activeId_(), symbol);
  }

  private resyncFor(id: string, symbol: string): void {
    const tp = this.legOf(id, symbol, "limit")?.price;
    const sl = this.legOf(id, symbol, "stop")?.price;
    if (tp === undefined && sl === undefined) return;
    const exit = this.exitOf(id, symbol);
    if (!exit) {
      this.dropLegs(id, symbol);
      return;
    }
    this.putBracket(id, symbol, exit.side, exit.qty, tp, sl);
  }

  // ---- replay ----

  beginReplay(): void {
    this.replayActive = true;
    const current = this.meta(this.activeId);
    if (!current?.replay) this.replayReturnId = this.activeId;
    const B = this.defaultBalance();
    let m = this.meta(REPLAY_ID);
    if (m) {
      m.rules = { ...m.rules, startBalance: B };
    } else {
      m = { id: REPLAY_ID, name: "Replay", rules: { startBalance: B }, copy: false, replay: true };
      this.metas.push(m);
      this.brokers.set(REPLAY_ID, new PaperBroker(this.now));
    }
    this.brokers.get(REPLAY_ID)!.reset();
    this.locked.delete(REPLAY_ID);
    this.trades.delete(REPLAY_ID);
    this.peak.set(REPLAY_ID, B);
    this.day.delete(REPLAY_ID);
    this.pending = this.pending.filter((o) => o.accountId !== REPLAY_ID);
    this.activeId = REPLAY_ID;
    this.save();
    this.notify();
  }

  endReplay(): void {
    this.replayActive = false;
    const back = this.meta(this.replayReturnId);
    this.activeId = back && !back.replay ? back.id : this.realMetas()[0].id;
    this.save();
    this.notify();
  }
}

function orderFromStored(v: unknown, known: Set<string>): PendingOrder | null {
  if (!isRecord(v)) return null;
  const { id, accountId, symbol, side, kind, oco } = v;
  const qty = finite(v.qty);
  const price = finite(v.price);
  if (typeof id !== "string" || typeof accountId !== "string" || !known.has(accountId) || typeof symbol !== "string") return null;
  if ((side !== "buy" && side !== "sell") || (kind !== "limit" && kind !== "stop")) return null;
  if (qty === undefined || !(qty > 0) || price === undefined || price === 0) return null;
  const o: PendingOrder = { id, accountId, symbol, side, qty, price, kind };
  if (typeof oco === "string" && oco !== "") {
    o.oco = oco;
  } else {
    const tp = finite(v.bracketTp);
    const sl = finite(v.bracketSl);
    if (tp !== undefined && tp !== 0) o.bracketTp = tp;
    if (sl !== undefined && sl !== 0) o.bracketSl = sl;
  }
  return o;
}

/** The paper side as the active-broker facade uses it. */
export interface PaperFacade {
  subscribe(cb: () => void): () => void;
  position(symbol: string): PaperPosition;
  unrealized(symbol: string, price: number): number;
  trade(symbol: string, side: Side, quantity: number, price: number): void;
  flatten(symbol: string, price: number): void;
  mark(symbol: string, price: number, scope?: MarkScope): void;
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
    mark: (s, p, scope) => store.mark(s, p, scope),
    placeBracket: (s, side, q, tp, sl) => store.placeBracket(s, side, q, tp, sl),
    setTarget: (s, p) => store.setTarget(s, p),
    setStop: (s, p) => store.setStop(s, p),
    setOrderBracket: (id, which, p) => store.setOrderBracket(id, which, p),
  };
}
