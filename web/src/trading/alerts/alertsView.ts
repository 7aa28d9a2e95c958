// What the alerts panel shows, as plain functions of the store's state.
import type { PriceAlert } from "./alerts";
import { formatAlertPrice } from "./announce";

export const EMPTY_ALERTS_TEXT = "No alerts yet. Add one above, or right-click the chart at a price.";

/** The typed level, or null unless it is a number above 0. */
export function typedLevel(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** The add box's placeholder: the current price, or "{symbol} price" while none is known. */
export function addPlaceholder(symbol: string, price: number | undefined): string {
  return price !== undefined ? formatAlertPrice(symbol, price) : `${symbol} price`;
}

export function countText(count: number): string {
  return `${count}/∞ alerts`;
}

export function atMarketText(symbol: string, price: number): string {
  return `+ Alert at market (${formatAlertPrice(symbol, price)})`;
}

export interface AlertRowView {
  id: string;
  className: string;
  symbol: string;
  /** "↓" waits for a fall to the level, "↑" for a rise. */
  arrow: "↓" | "↑";
  level: string;
  badge: "Triggered" | "Armed";
  badgeClass: string;
  enabled: boolean;
  toggleTitle: "Disable" | "Enable";
  toggleLabel: "Disable alert" | "Enable alert";
  canRearm: boolean;
}

export function alertRow(a: PriceAlert): AlertRowView {
  const fired = a.status === "triggered";
  return {
    id: a.id,
    className: `al-row${fired ? " fired" : ""}${a.enabled ? "" : " off"}`,
    symbol: a.symbol,
    arrow: a.startedAbove ? "↓" : "↑",
    level: formatAlertPrice(a.symbol, a.price),
    badge: fired ? "Triggered" : "Armed",
    badgeClass: `al-badge ${a.status}`,
    enabled: a.enabled,
    toggleTitle: a.enabled ? "Disable" : "Enable",
    toggleLabel: a.enabled ? "Disable alert" : "Enable alert",
    canRearm: fired,
  };
}
