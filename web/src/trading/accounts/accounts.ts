// The paper accounts: one broker each, evaluation rules that flatten and lock an account,
// a daily trade cap, and the fills of pending orders. Everything but the Replay account is
// stored under one local-storage key (the record's form is in accountsCodec.ts, the rules in
// accountRules.ts, the pending orders in orderBook.ts, the replay's session in replayAccount.ts).
import { readJson, writeJson } from "../../app/storage";
import { pointValue as cataloguePointValue } from "../../app/catalogue";
import { isDesktop } from "../../app/ipc";
import { readStoredSetting } from "../../app/settings";
import type { PriceSource } from "../../bridge/records";
import { cleanAmount, cleanQty, finite } from "./num";
import { PaperBroker, isTriggered, type AccountSummary, type OrderKind, type PaperPosition, type Side } from "./paperBroker";
import { localDayKey, RuleBook, type AccountRules, type LockRecord, type RuleGauge } from "./accountRules";
import { ACCOUNTS_KEY, REPLAY_ID, decodeAccounts, encodeAccounts, type AccountMeta, type PendingOrder } from "./accountsCodec";
import { copyTargets } from "./copyTrade";
import { OrderBook, type Exit } from "./orderBook";
import { replayMeta, ReplaySession } from "./replayAccount";

export { ACCOUNTS_KEY, REPLAY_ID, type AccountMeta, type PendingOrder } from "./accountsCodec";
export {
  localDayKey, type AccountRules, type DayRecord, type LockReason, type LockRecord, type RuleGauge, type TradeCount,
} from "./accountRules";

export const DEFAULT_BALANCE = 100_000;
/** A rising peak is written at most this often (ms); day records and locks are written at once. */
export const PEAK_SAVE_MS = 2_000;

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
  /**
   * The prices live marks are taken from: market prices on the desktop, the synthetic market in the browser
   * preview. A synthetic price on the desktop is a stand-in for missing history, not a price to mark at.
   */
  markSource?: PriceSource;
}

/** The start balance of a new account from the `paperBalance` text; 100,000 when unusable. */
export function balanceFromSetting(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_BALANCE;
}

export class AccountsStore {
  private metas: AccountMeta[] = [];
  private brokers = new Map<string, PaperBroker>();
  private activeId = "";
  private copyMode = false;
  private readonly rules = new RuleBook();
  private readonly book = new OrderBook({
    newId: () => this.newId(),
    placedAt: (accountId, symbol) => this.placedAt(accountId, symbol),
    exitOf: (id, symbol) => this.exitOf(id, symbol),
  });
  private readonly replay = new ReplaySession();
  private seq = 0;
  /** Rule state a reload must not lose changed since the last save (a lock, a new day record). */
  private mustSave = false;
  /** The peak rose since the last save; written at the next mark after `PEAK_SAVE_MS`, or by `flush`. */
  private peakDirty = false;
  private lastSave = -Infinity;
  private listeners = new Set<() => void>();

  private readonly now: () => number;
  private readonly pv: (symbol: string) => number;
  private readonly paperBalance: () => unknown;
  private readonly markSource: PriceSource;

  constructor(deps: AccountsDeps = {}) {
    this.now = deps.now ?? Date.now;
    this.pv = deps.pointValue ?? cataloguePointValue;
    this.paperBalance = deps.paperBalance ?? (() => readStoredSetting("paperBalance"));
    this.markSource = deps.markSource ?? (isDesktop ? "real" : "synthetic");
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
    this.rules.start(id, start);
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
    this.mustSave = false;
    this.peakDirty = false;
    this.lastSave = this.now();
    const brokers: Record<string, unknown> = {};
    for (const m of this.realMetas()) brokers[m.id] = this.brokers.get(m.id)?.toJSON();
    const r = this.rules;
    writeJson(ACCOUNTS_KEY, encodeAccounts({
      metas: this.metas, activeId: this.activeId, copyMode: this.copyMode, brokers,
      peak: r.peak, day: r.day, locked: r.locked, trades: r.trades, pending: this.book.orders,
    }));
  }

  /** Writes a risen peak that is still only in memory (the page is going away). */
  flush(): void {
    if (this.peakDirty || this.mustSave) this.save();
  }

  private restore(): void {
    const s = decodeAccounts(readJson(ACCOUNTS_KEY), () => this.defaultBalance(), this.now());
    if (!s) return;
    this.metas = s.metas;
    for (const m of s.metas) {
      const b = new PaperBroker(this.now);
      b.loadJSON(s.brokers[m.id]);
      this.brokers.set(m.id, b);
    }
    this.activeId = s.activeId;
    this.copyMode = s.copyMode;
    for (const [id, v] of s.peak) this.rules.peak.set(id, v);
    for (const [id, v] of s.day) this.rules.day.set(id, v);
    for (const [id, v] of s.locked) this.rules.locked.set(id, v);
    for (const [id, v] of s.trades) this.rules.trades.set(id, v);
    this.book.orders = s.pending;
  }

  /**
   * The time an order of the account placed now counts from: the local clock, or for the Replay account just
   * after the replayed bar shown, so the next replayed bars fill it and that bar's own price does not.
   */
  private placedAt(accountId: string, symbol: string): number {
    return accountId !== REPLAY_ID ? this.now() : this.replay.placedAt(symbol);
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
    return this.replay.active;
  }

  /** Every symbol that some account holds a position in (the Replay account left out). */
  heldSymbols(): string[] {
    const out = new Set<string>();
    for (const m of this.realMetas()) for (const s of this.brokers.get(m.id)?.symbols() ?? []) out.add(s);
    return [...out];
  }

  add(meta: Omit<AccountMeta, "id">): string {
    const id = this.newId();
    const start = finite(meta.rules?.startBalance);
    const rules: AccountRules = { ...meta.rules, startBalance: start !== undefined && start > 0 ? start : this.defaultBalance() };
    const m: AccountMeta = { ...meta, id, rules, copy: meta.copy === true };
    delete m.replay;
    this.metas.push(m);
    this.brokers.set(id, new PaperBroker(this.now));
    this.rules.start(id, rules.startBalance);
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
      // A new start balance moves the whole equity curve; moving the peak and the day's start with it
      // keeps the edit itself from being a drawdown or a daily loss.
      this.rules.shiftBalance(id, rules.startBalance - m.rules.startBalance);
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
    this.rules.forget(id);
    this.book.dropAccount(id);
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
    this.rules.start(id, m.rules.startBalance);
    // Bracket legs protect a position that no longer exists; left alone they would open one.
    this.book.dropAccountLegs(id);
    this.save();
    this.notify();
  }

  view(id: string): AccountView | null {
    const m = this.meta(id);
    const b = this.brokers.get(id);
    if (!m || !b) return null;
    const summary = b.account(m.rules.startBalance, this.pv);
    const rules = this.rules.gauges(id, m.rules, summary.equity);
    return { meta: m, summary, rules, locked: this.isLocked(id), tradesToday: this.tradesToday(id) };
  }

  isLocked(id: string): LockRecord | null {
    return this.rules.isLocked(id);
  }

  tradesToday(id: string): number {
    return this.rules.tradesToday(id, this.today());
  }

  canTrade(id: string): boolean {
    const m = this.meta(id);
    if (!m || !this.brokers.has(id)) return false;
    return this.rules.canTrade(id, m.rules, this.today());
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
    this.rules.countTrade(id, this.today());
  }

  /** After every fill, flatten or changed mark: peak, day record and the rules, which may lock the account. */
  private touch(id: string): void {
    const m = this.meta(id);
    const b = this.brokers.get(id);
    if (!m || !b) return;
    const r = this.rules.touch(id, m.rules, this.equity(id), this.today());
    if (r.locked) {
      b.flattenAll();
      this.book.dropAccount(id);
    }
    if (r.locked || r.dayChanged) this.mustSave = true;
    else if (r.peakRose) this.peakDirty = true;
  }

  // ---- trading ----

  private targets(): string[] {
    return copyTargets(this.activeId_(), this.metas, this.copyMode);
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

  /**
   * A new price, traded at `at` (epoch ms; a replayed bar's time for a replay); may fill pending orders placed
   * at or before that time, never those placed later nor any on a price of unknown time. Saves when an order
   * triggered or the rules changed what a reload must keep. A live price of another source than the accounts
   * are marked from is ignored.
   */
  mark(symbol: string, price: number, scope: MarkScope = "live", source?: PriceSource, at?: number): void {
    if (typeof price !== "number" || !Number.isFinite(price) || price === 0) return;
    if (scope === "live" && source !== undefined && source !== this.markSource) return;
    if (scope === "replay" && this.replay.active && at !== undefined && Number.isFinite(at)) this.replay.shows(symbol, at);
    const ids =
      scope === "replay"
        ? this.replay.active && this.brokers.has(REPLAY_ID)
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
    const triggered = this.book.triggered(symbol, price, at, (id) => inScope.has(id) && this.brokers.has(id));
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
        legs.push(...this.book.legsAfterFill(o, symbol));
      }
      this.book.settle(triggered, legs);
      for (const id of filled) this.resyncFor(id, symbol);
    }
    // A lock flattened the account, or a day record was made: a reload must not lose either.
    // A rising peak is written at most every PEAK_SAVE_MS, so a fast market does not rewrite the record on every price.
    if (triggered.length > 0 || this.mustSave || (this.peakDirty && this.now() - this.lastSave >= PEAK_SAVE_MS)) this.save();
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
      if (this.rules.isLocked(o.accountId) || !closes) return 0;
      return cleanQty(Math.min(o.qty, Math.abs(pos.qty)));
    }
    if (this.canTrade(o.accountId)) return o.qty;
    if (this.rules.isLocked(o.accountId) || !closes) return 0;
    return cleanQty(Math.min(o.qty, Math.abs(pos.qty)));
  }

  placeOrder(symbol: string, side: Side, quantity: number, price: number, kind: OrderKind): string | undefined {
    if (!(quantity > 0) || !Number.isFinite(quantity) || !Number.isFinite(price) || price === 0) return undefined;
    const id = this.newId();
    const accountId = this.activeId_();
    this.book.place(id, accountId, symbol, side, quantity, price, kind);
    this.save();
    this.notify();
    return id;
  }

  cancelOrder(id: string): void {
    if (!this.book.cancel(id)) return;
    this.save();
    this.notify();
  }

  updateOrder(id: string, price: number, kind: OrderKind): void {
    if (!this.book.update(id, price, kind)) return;
    this.save();
    this.notify();
  }

  pendingFor(symbol: string): PendingOrder[] {
    return this.book.pendingFor(this.activeId_(), symbol);
  }

  /** Every pending order of every account, in placing order. */
  allPending(): PendingOrder[] {
    return this.book.orders.slice();
  }

  // ---- brackets ----

  exitFor(symbol: string): Exit | null {
    return this.exitOf(this.activeId_(), symbol);
  }

  private exitOf(id: string, symbol: string): Exit | null {
    const q = this.brokers.get(id)?.position(symbol).qty ?? 0;
    if (q === 0) return null;
    return { side: q > 0 ? "sell" : "buy", qty: Math.abs(q) };
  }

  bracketLeg(symbol: string, kind: OrderKind): PendingOrder | undefined {
    const active = this.activeId_();
    return this.book.legOf(active, symbol, kind);
  }

  placeBracket(symbol: string, side: Side, quantity: number, tp?: number | null, sl?: number | null): void {
    this.book.putBracket(this.activeId_(), symbol, side, quantity, tp, sl);
    this.save();
    this.notify();
  }

  dropBrackets(symbol: string): void {
    this.book.dropLegs(this.activeId_(), symbol);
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
    if (!this.book.setOrderBracket(orderId, which, price)) return;
    this.save();
    this.notify();
  }

  /** Resizes the symbol's bracket pair to the active account's position, or drops it when flat. */
  resyncBracket(symbol: string): void {
    this.resyncFor(this.activeId_(), symbol);
  }

  private resyncFor(id: string, symbol: string): void {
    this.book.resync(id, symbol);
  }

  // ---- replay ----

  beginReplay(): void {
    this.replay.begin(this.activeId, this.meta(this.activeId)?.replay === true);
    const B = this.defaultBalance();
    let m = this.meta(REPLAY_ID);
    if (m) {
      m.rules = { ...m.rules, startBalance: B };
    } else {
      m = replayMeta(B);
      this.metas.push(m);
      this.brokers.set(REPLAY_ID, new PaperBroker(this.now));
    }
    this.brokers.get(REPLAY_ID)!.reset();
    this.rules.start(REPLAY_ID, B);
    this.book.dropAccount(REPLAY_ID);
    this.activeId = REPLAY_ID;
    this.save();
    this.notify();
  }

  endReplay(): void {
    this.replay.end();
    const back = this.meta(this.replay.returnId);
    this.activeId = back && !back.replay ? back.id : this.realMetas()[0].id;
    this.save();
    this.notify();
  }
}
