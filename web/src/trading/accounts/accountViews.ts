// Texts and states of the paper account bar and the accounts dialog, from the accounts store's views.
import type { AccountMeta, AccountView, RuleGauge } from "./accounts";
import type { LockReason } from "./accountRules";
import { usd } from "./money";

/** The account's name, after its firm and " · " when it has one. */
export function accountLabel(meta: Pick<AccountMeta, "name" | "firm">): string {
  const firm = typeof meta.firm === "string" ? meta.firm.trim() : "";
  return firm ? `${firm} · ${meta.name}` : meta.name;
}

const LOCK_TEXT: Record<LockReason, string> = {
  "daily-loss": "daily loss hit",
  drawdown: "drawdown breached",
  target: "target hit",
};

export function lockTitle(reason: LockReason): string {
  return `Locked: ${LOCK_TEXT[reason] ?? reason}. Flat until a new session or a reset`;
}

/** The copy-trade chip's text, counting the listed accounts marked for copy. */
export function copyChipText(list: AccountView[]): string {
  return `COPY ×${list.filter((v) => v.meta.copy === true).length}`;
}

export const COPY_CHIP_TITLE = "Copy-trade on. Fills fan out to every copy account.";

export const INDICATIVE_TITLE =
  "Indicative only. Your firm's exact rules (drawdown freeze, 5pm CT reset, intraday vs EOD) can differ. Verify on the firm dashboard.";

export interface GaugeChip {
  key: RuleGauge["key"];
  text: string;
  title: string;
  className: string;
}

export function gaugeChip(g: RuleGauge): GaugeChip {
  let text: string;
  if (g.key === "target") text = g.state === "hit" ? "Target hit ✓" : `${usd(g.left)} to target`;
  else text = g.state === "breach" ? `${g.label} breached` : `${usd(g.left)} ${g.label.toLowerCase()} left`;
  return { key: g.key, text, title: `${g.label} limit ${usd(g.limit)}`, className: `rule-chip rule-${g.state}` };
}

/** Class of an equity against the start balance in the account menu: above "up", below "down". */
export function menuEquityClass(equity: number, start: number): string {
  return equity > start ? "up" : equity < start ? "down" : "";
}

/** The accounts dialog's rule line: "$50,000 start · $2,500 DD · $1,000 daily · $3,000 target". */
export function rulesLine(meta: AccountMeta): string {
  const r = meta.rules;
  const on = (v: number | undefined): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;
  let s = `${usd(r.startBalance)} start`;
  if (on(r.trailingDrawdown)) s += ` · ${usd(r.trailingDrawdown)} DD`;
  if (on(r.dailyLossLimit)) s += ` · ${usd(r.dailyLossLimit)} daily`;
  if (on(r.profitTarget)) s += ` · ${usd(r.profitTarget)} target`;
  return s;
}

/** Equal whenever the account bar would draw the same (its menu open or not). */
export function accountBarKey(store: { activeView(): AccountView; list(): AccountView[]; isCopyMode(): boolean }): string {
  return JSON.stringify([store.activeView(), store.list(), store.isCopyMode()]);
}
