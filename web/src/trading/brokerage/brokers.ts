// The broker picker's table, its search, and the brokerage connect and disconnect flows.
import { errorText } from "../../app/ipc";
import { invoke } from "../../app/backend";
import type { AlpacaAccount } from "../../bridge/records";
import { alpaca } from "./brokerage";
import { usd } from "../accounts/money";
import { command } from "../../bridge/commands";

export interface BrokerEntry {
  id: string;
  name: string;
  mark: string;
  color: string;
  status: "live" | "soon";
  kind: string;
  note: string;
}

const row = (id: string, name: string, mark: string, color: string, status: "live" | "soon", kind: string, note = ""): BrokerEntry =>
  Object.freeze({ id, name, mark, color, status, kind, note });

export const BROKERS: readonly BrokerEntry[] = Object.freeze([
  row("paper", "Paper Trading", "P", "#3a6fd0", "live", "Simulator", "Free simulator · built in"),
  row("tradovate", "Tradovate", "Tv", "#1763c6", "soon", "Futures"),
  row("amp", "AMP Futures", "A", "#14a0e0", "soon", "Futures"),
  row("ibkr", "Interactive Brokers", "IB", "#d23b30", "soon", "Stocks · futures · options"),
  row("ninjatrader", "NinjaTrader", "NT", "#b83227", "soon", "Futures"),
  row("tradestation", "TradeStation", "TS", "#2e6bd6", "soon", "Stocks · futures"),
  row("optimus", "Optimus Futures", "OF", "#5b6cf0", "soon", "Futures"),
  row("ironbeam", "Ironbeam", "Ir", "#3a8a3a", "soon", "Futures"),
  row("tastytrade", "tastytrade", "tt", "#e0483a", "soon", "Options · futures"),
  row("alpaca", "Alpaca", "Al", "#f2b417", "live", "Stocks · crypto (API)", "Connect your API keys"),
  row("oanda", "OANDA", "O", "#2a3a66", "soon", "Forex · CFD"),
  row("forex", "FOREX.com", "Fx", "#1f9d55", "soon", "Forex"),
  row("coinbase", "Coinbase", "C", "#1a59e0", "soon", "Crypto"),
  row("kraken", "Kraken", "K", "#5841d8", "soon", "Crypto"),
  row("tradier", "Tradier", "Td", "#5b6770", "soon", "Stocks · options (API)"),
  row("webull", "Webull", "W", "#2b6bd8", "soon", "Stocks · options"),
]);

/** The brokers whose name, a blank and kind contain the trimmed query, ignoring case. */
export function searchBrokers(query: string, table: readonly BrokerEntry[] = BROKERS): BrokerEntry[] {
  const q = String(query ?? "").trim().toLowerCase();
  if (!q) return [...table];
  return table.filter((b) => `${b.name} ${b.kind}`.toLowerCase().includes(q));
}

export const PREVIEW_CONNECT = "Connecting a broker needs the desktop app, not the browser preview.";

export interface ConnectResult {
  ok: boolean;
  text: string;
}

export interface ConnectDeps {
  desktop: boolean;
  setCreds(key: string, secret: string, paper: boolean): Promise<unknown>;
  account(): Promise<AlpacaAccount>;
  /** Sets the `activeBroker` setting. */
  setBroker(id: "alpaca" | "paper"): void;
}

export function connectedText(a: AlpacaAccount): string {
  return `Connected · ${a.paper ? "Paper" : "Live"} · equity ${usd(a.equity)} · buying power ${usd(a.buying_power)}`;
}

/**
 * Stores the key pair (the back end asks its own confirmation for a live one), reads the account, and only then
 * switches trading to the brokerage. Either failure is shown as the back end worded it; nothing changes.
 */
export async function connectAlpaca(deps: ConnectDeps, key: string, secret: string, paper: boolean): Promise<ConnectResult> {
  if (!deps.desktop) return { ok: false, text: PREVIEW_CONNECT };
  try {
    await deps.setCreds(key.trim(), secret.trim(), paper);
    const account = await deps.account();
    deps.setBroker("alpaca");
    return { ok: true, text: connectedText(account) };
  } catch (e) {
    return { ok: false, text: errorText(e) };
  }
}

export const setAlpacaCreds = (key: string, secret: string, paper: boolean) => invoke(command.set_alpaca_creds, { key, secret, paper });
export const alpacaDisconnect = () => invoke(command.alpaca_disconnect);
export const alpacaAccount = () => alpaca.account();
