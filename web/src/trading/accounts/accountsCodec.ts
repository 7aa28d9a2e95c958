// The accounts' stored record: one JSON object under one local-storage key, written whole. Decoding keeps
// every sound entry and drops the others one by one, so one bad value never costs the rest.
import { finite } from "./num";
import { pairs, type OrderKind, type Side } from "./paperBroker";
import { LOCK_REASONS, type AccountRules, type DayRecord, type LockReason, type LockRecord, type TradeCount } from "./accountRules";

export const ACCOUNTS_KEY = "tickvane.accounts:v1";
export const REPLAY_ID = "replay";

export interface AccountMeta {
  id: string;
  name: string;
  firm?: string;
  rules: AccountRules;
  copy: boolean;
  replay?: boolean;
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
  /**
   * When the order was placed or last repriced, in epoch milliseconds: the local clock, or for the Replay
   * account the replay's clock. It fills only on a price traded from then on.
   */
  at?: number;
}

/** What the store keeps between page loads, in memory form. */
export interface AccountsState {
  metas: AccountMeta[];
  activeId: string;
  copyMode: boolean;
  /** Account id → the broker's own stored form. */
  brokers: Record<string, unknown>;
  peak: Map<string, number>;
  day: Map<string, DayRecord>;
  locked: Map<string, LockRecord>;
  trades: Map<string, TradeCount>;
  pending: PendingOrder[];
}

const RULE_NUMBERS = ["trailingDrawdown", "dailyLossLimit", "profitTarget", "maxTradesPerDay"] as const;
const RULE_FLAGS = ["lockOnLoss", "lockOnTarget"] as const;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** The stored record; the Replay account is left out of the list and the brokers. */
export function encodeAccounts(s: AccountsState): unknown {
  const metas = s.metas.filter((m) => !m.replay);
  const brokers: Record<string, unknown> = {};
  for (const m of metas) brokers[m.id] = s.brokers[m.id];
  return {
    metas,
    activeId: s.activeId,
    copyMode: s.copyMode,
    brokers,
    peak: [...s.peak],
    day: [...s.day],
    pending: s.pending,
    locked: [...s.locked],
    trades: [...s.trades],
  };
}

export function metaFromStored(v: unknown, defaultBalance: () => number): AccountMeta | null {
  if (!isRecord(v) || typeof v.id !== "string" || v.id === "" || v.id === REPLAY_ID || v.replay === true) return null;
  const r = isRecord(v.rules) ? v.rules : {};
  const start = finite(r.startBalance);
  const rules: AccountRules = { startBalance: start !== undefined && start > 0 ? start : defaultBalance() };
  for (const k of RULE_NUMBERS) {
    const n = finite(r[k]);
    if (n !== undefined) rules[k] = n;
  }
  for (const k of RULE_FLAGS) if (typeof r[k] === "boolean") rules[k] = r[k] as boolean;
  const meta: AccountMeta = { id: v.id, name: typeof v.name === "string" ? v.name : "Paper", rules, copy: v.copy === true };
  if (typeof v.firm === "string") meta.firm = v.firm;
  return meta;
}

/**
 * A stored order; one stored without a time (written before orders kept one) counts as placed at `loadedAt`,
 * so it fills only on prices traded since the record was read, never on trades the feed replays from before.
 */
export function orderFromStored(v: unknown, known: Set<string>, loadedAt: number): PendingOrder | null {
  if (!isRecord(v)) return null;
  const { id, accountId, symbol, side, kind, oco } = v;
  const qty = finite(v.qty);
  const price = finite(v.price);
  if (typeof id !== "string" || typeof accountId !== "string" || !known.has(accountId) || typeof symbol !== "string") return null;
  if ((side !== "buy" && side !== "sell") || (kind !== "limit" && kind !== "stop")) return null;
  if (qty === undefined || !(qty > 0) || price === undefined || price === 0) return null;
  const o: PendingOrder = { id, accountId, symbol, side, qty, price, kind };
  const at = finite(v.at);
  o.at = at !== undefined && at > 0 ? at : loadedAt;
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

/** The stored record read back, or null when it is absent, unreadable or lists no usable account. */
export function decodeAccounts(rec: unknown, defaultBalance: () => number, loadedAt: number = Date.now()): AccountsState | null {
  if (!isRecord(rec) || !Array.isArray(rec.metas)) return null;
  const metas: AccountMeta[] = [];
  for (const v of rec.metas) {
    const m = metaFromStored(v, defaultBalance);
    if (m && !metas.some((x) => x.id === m.id)) metas.push(m);
  }
  if (metas.length === 0) return null;
  const known = new Set(metas.map((m) => m.id));
  const stored = isRecord(rec.brokers) ? rec.brokers : {};
  const brokers: Record<string, unknown> = {};
  for (const m of metas) brokers[m.id] = Object.prototype.hasOwnProperty.call(stored, m.id) ? stored[m.id] : undefined;
  const out: AccountsState = {
    metas,
    activeId: typeof rec.activeId === "string" && known.has(rec.activeId) ? rec.activeId : metas[0].id,
    copyMode: rec.copyMode === true,
    brokers,
    peak: new Map(),
    day: new Map(),
    locked: new Map(),
    trades: new Map(),
    pending: [],
  };
  for (const [id, v] of pairs(rec.peak)) {
    const n = finite(v);
    if (known.has(id) && n !== undefined) out.peak.set(id, n);
  }
  for (const [id, v] of pairs(rec.day)) {
    if (!known.has(id) || !isRecord(v) || typeof v.date !== "string") continue;
    const equity = finite(v.equity);
    if (equity !== undefined) out.day.set(id, { date: v.date, equity });
  }
  for (const [id, v] of pairs(rec.locked)) {
    if (known.has(id) && isRecord(v) && LOCK_REASONS.includes(v.reason as LockReason)) out.locked.set(id, { reason: v.reason as LockReason });
  }
  for (const [id, v] of pairs(rec.trades)) {
    if (!known.has(id) || !isRecord(v) || typeof v.date !== "string") continue;
    const count = finite(v.count);
    if (count !== undefined && count >= 0) out.trades.set(id, { date: v.date, count });
  }
  if (Array.isArray(rec.pending)) {
    for (const v of rec.pending) {
      const o = orderFromStored(v, known, loadedAt);
      if (o && !out.pending.some((p) => p.id === o.id)) out.pending.push(o);
    }
  }
  return out;
}
