// The evaluation rules of the paper accounts: peak equity, the per-day equity record with its local-midnight
// boundary, the daily trade count, locks, the breach test and the rule gauges. It holds the four rule maps;
// the accounts store owns the brokers and acts on what the rules decide (flatten, drop orders).
import { cleanAmount, MONEY_EPS, moneyAtLeast } from "./num";

export interface AccountRules {
  startBalance: number;
  trailingDrawdown?: number;
  dailyLossLimit?: number;
  profitTarget?: number;
  maxTradesPerDay?: number;
  lockOnLoss?: boolean;
  lockOnTarget?: boolean;
}

export type LockReason = "daily-loss" | "drawdown" | "target";
export const LOCK_REASONS: readonly LockReason[] = ["daily-loss", "drawdown", "target"];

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

export interface RuleGauge {
  key: "drawdown" | "daily" | "target";
  label: "Drawdown" | "Daily loss" | "Target";
  left: number;
  limit: number;
  state: "ok" | "warn" | "breach" | "hit";
}

/** Under this share of a rule's value left, its gauge warns. */
export const WARN_SHARE = 0.2;

/** Local calendar date as year-month-day without zero padding (5 January 2026 is "2026-1-5"). */
export function localDayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

export function ruleOn(v: number | undefined): v is number {
  return typeof v === "number" && Number.isFinite(v) && v > 0;
}

/** Why an account at equity E breaks its rules, or null. Loss rules come before the target. */
export function breachReason(rules: AccountRules, E: number, dayStart: number | undefined, peak: number | undefined): LockReason | null {
  const start = rules.startBalance;
  if (rules.lockOnLoss) {
    const D = dayStart ?? start;
    if (ruleOn(rules.dailyLossLimit) && moneyAtLeast(D - E, rules.dailyLossLimit)) return "daily-loss";
    if (ruleOn(rules.trailingDrawdown) && moneyAtLeast(Math.max(peak ?? start, E) - E, rules.trailingDrawdown)) return "drawdown";
  }
  if (rules.lockOnTarget && ruleOn(rules.profitTarget) && moneyAtLeast(E - start, rules.profitTarget)) return "target";
  return null;
}

/** The gauges of the rules that are on, in the order drawdown, daily loss, target. */
export function ruleGauges(rules: AccountRules, E: number, dayStart: number | undefined, peak: number | undefined): RuleGauge[] {
  const start = rules.startBalance;
  const out: RuleGauge[] = [];
  const gauge = (key: RuleGauge["key"], label: RuleGauge["label"], limit: number, left: number): RuleGauge => {
    const l = cleanAmount(left);
    const state = l <= MONEY_EPS ? (key === "target" ? "hit" : "breach") : l < limit * WARN_SHARE ? "warn" : "ok";
    return { key, label, left: l, limit, state };
  };
  const { trailingDrawdown: td, dailyLossLimit: dll, profitTarget: pt } = rules;
  if (ruleOn(td)) out.push(gauge("drawdown", "Drawdown", td, td - (Math.max(peak ?? start, E) - E)));
  if (ruleOn(dll)) out.push(gauge("daily", "Daily loss", dll, dll + Math.min(0, E - (dayStart ?? start))));
  if (ruleOn(pt)) out.push(gauge("target", "Target", pt, pt - (E - start)));
  return out;
}

/** What one touch changed, so the store knows what to write and when. */
export interface TouchResult {
  /** The day record was created or rolled over to a new day (a lock may have ended). */
  dayChanged: boolean;
  /** The peak rose. */
  peakRose: boolean;
  /** The rules were broken: flatten the account, drop its orders; it is locked now. */
  locked: LockReason | null;
}

/** Peak, day records, locks and trade counts of every account, by account id. */
export class RuleBook {
  readonly peak = new Map<string, number>();
  readonly day = new Map<string, DayRecord>();
  readonly locked = new Map<string, LockRecord>();
  readonly trades = new Map<string, TradeCount>();

  /** A new or reset account: peak at its start balance, no day, lock or count. */
  start(id: string, startBalance: number): void {
    this.peak.set(id, startBalance);
    this.day.delete(id);
    this.locked.delete(id);
    this.trades.delete(id);
  }

  forget(id: string): void {
    this.peak.delete(id);
    this.day.delete(id);
    this.locked.delete(id);
    this.trades.delete(id);
  }

  isLocked(id: string): LockRecord | null {
    return this.locked.get(id) ?? null;
  }

  tradesToday(id: string, today: string): number {
    const r = this.trades.get(id);
    return r && r.date === today ? r.count : 0;
  }

  /** Not locked, and under the daily trade cap when there is one. */
  canTrade(id: string, rules: AccountRules, today: string): boolean {
    if (this.locked.has(id)) return false;
    const max = rules.maxTradesPerDay;
    return !(ruleOn(max) && this.tradesToday(id, today) >= max);
  }

  countTrade(id: string, today: string): void {
    const r = this.trades.get(id);
    this.trades.set(id, r && r.date === today ? { date: today, count: r.count + 1 } : { date: today, count: 1 });
  }

  /** A new start balance moves the whole equity curve; peak and day start move with it. */
  shiftBalance(id: string, delta: number): void {
    if (delta === 0) return;
    const p = this.peak.get(id);
    if (p !== undefined) this.peak.set(id, cleanAmount(p + delta));
    const d = this.day.get(id);
    if (d) this.day.set(id, { date: d.date, equity: cleanAmount(d.equity + delta) });
  }

  /**
   * After a fill, flatten or changed mark at equity E: the peak, the day record (a new local day ends a lock
   * and the trade count) and the rules. A breach locks the account here; the caller flattens it.
   */
  touch(id: string, rules: AccountRules, E: number, today: string): TouchResult {
    const start = rules.startBalance;
    const before = this.peak.get(id);
    const peak = Math.max(before ?? start, E);
    this.peak.set(id, peak);
    const peakRose = before === undefined || peak > before;
    const d = this.day.get(id);
    let dayChanged = false;
    if (!d || d.date !== today) {
      if (d) {
        this.locked.delete(id);
        this.trades.delete(id);
      }
      this.day.set(id, { date: today, equity: E });
      dayChanged = true;
    }
    let locked: LockReason | null = null;
    if (!this.locked.has(id) && (rules.lockOnLoss || rules.lockOnTarget)) {
      locked = breachReason(rules, E, this.day.get(id)?.equity, peak);
      if (locked) this.locked.set(id, { reason: locked });
    }
    return { dayChanged, peakRose, locked };
  }

  gauges(id: string, rules: AccountRules, E: number): RuleGauge[] {
    return ruleGauges(rules, E, this.day.get(id)?.equity, this.peak.get(id));
  }
}
