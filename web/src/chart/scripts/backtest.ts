// The strategy back-test of a script: the settings sent to the back-testing service and the reading of its
// answer. The script itself is never sent; the service runs its own strategy with the script's inputs.
import type { InputDecl } from "../../script/types";
import { BACKTEST_PARAM_KEYS, BACKTEST_WINDOWS, formatUsd } from "../library/tables";
import type { EquityPoint } from "./equityCurve";

export const BACKTEST_TF_MIN = 5;
export const BACKTEST_EMPTY = "Pick a window and run a backtest to see the strategy's stats over history.";
export const BACKTEST_NOTE = " · equal-thirds scale-out · BE after TP1 · commission + slippage modeled · @ $100 risk / $25k capital";

/**
 * The service's settings: each declared input the parameter table knows, under the table's key, with the
 * record's stored value or else the declared one; and `tz`, the chart's offset from UTC in hours.
 */
export function backtestParams(
  decls: readonly InputDecl[] | undefined,
  stored: Readonly<Record<string, unknown>> | undefined,
  tz: number,
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const d of decls ?? []) {
    const key = Object.prototype.hasOwnProperty.call(BACKTEST_PARAM_KEYS, d.name) ? BACKTEST_PARAM_KEYS[d.name] : undefined;
    if (key === undefined) continue;
    const own = stored && Object.prototype.hasOwnProperty.call(stored, d.name) ? stored[d.name] : undefined;
    out[key] = own !== undefined ? own : d.value;
  }
  out.tz = tz;
  return out;
}

export interface BacktestMetrics {
  total_usd?: unknown;
  pnl_pct?: unknown;
  dd_usd?: unknown;
  dd_pct?: unknown;
  win_rate?: unknown;
  wins?: unknown;
  trades?: unknown;
  profit_factor?: unknown;
  expectancy_usd?: unknown;
  sharpe?: unknown;
  total_r?: unknown;
  max_consec_losses?: unknown;
}

export interface BacktestReply {
  metrics?: BacktestMetrics;
  equity?: EquityPoint[];
}

export interface BacktestCard {
  caption: string;
  value: string;
  sign: "pos" | "neg" | null;
  sub: string;
}

export interface BacktestView {
  cards: BacktestCard[];
  equity: EquityPoint[];
  lines: [string, string][];
}

/** A value other than money, as the reply gives it. */
function raw(v: unknown): string {
  if (v === undefined || v === null) return "";
  return typeof v === "object" ? JSON.stringify(v) : String(v);
}

function num(v: unknown): number {
  return typeof v === "number" ? v : Number(v);
}

/** The tab's cards, curve and lines; null when the reply has no `metrics`. */
export function backtestView(reply: unknown): BacktestView | null {
  if (!reply || typeof reply !== "object") return null;
  const m = (reply as BacktestReply).metrics;
  if (!m || typeof m !== "object") return null;
  const eq = (reply as BacktestReply).equity;
  const total = num(m.total_usd);
  const pf = num(m.profit_factor);
  return {
    cards: [
      { caption: "Total PnL", value: formatUsd(total), sign: total >= 0 ? "pos" : "neg", sub: `${raw(m.pnl_pct)}%` },
      { caption: "Max drawdown", value: formatUsd(num(m.dd_usd)), sign: "neg", sub: `${raw(m.dd_pct)}%` },
      { caption: "Profitable trades", value: `${raw(m.win_rate)}%`, sign: null, sub: `${raw(m.wins)}/${raw(m.trades)}` },
      { caption: "Profit factor", value: raw(m.profit_factor), sign: pf >= 1 ? "pos" : "neg", sub: "" },
    ],
    equity: Array.isArray(eq) ? eq : [],
    lines: [
      ["Expected payoff", formatUsd(num(m.expectancy_usd))],
      ["Sharpe", raw(m.sharpe)],
      ["Total", `${raw(m.total_r)}R`],
      ["Max consec losses", raw(m.max_consec_losses)],
    ],
  };
}

export function windowNote(windowIndex: number): string {
  return (BACKTEST_WINDOWS[windowIndex] ?? BACKTEST_WINDOWS[0]).label + BACKTEST_NOTE;
}

/** How long a running back-test has taken, as minutes and seconds ("Elapsed 0:07", "Elapsed 1:02"). */
export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = String(total % 60).padStart(2, "0");
  return `Elapsed ${h > 0 ? `${h}:${String(m).padStart(2, "0")}` : m}:${sec}`;
}

export interface BacktestArgs {
  symbol: string;
  years: number;
  back: number;
  tfMin: number;
  params: Record<string, unknown>;
}

export function backtestArgs(symbol: string, windowIndex: number, params: Record<string, unknown>): BacktestArgs {
  const w = BACKTEST_WINDOWS[windowIndex] ?? BACKTEST_WINDOWS[0];
  return { symbol, years: w.years, back: w.back, tfMin: BACKTEST_TF_MIN, params };
}
