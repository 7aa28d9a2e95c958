// The page-wide trading objects. Each is created once, when this module first loads.
import { AccountsStore } from "./accounts/accounts";
import { ActiveBroker } from "./brokerage/activeBroker";
import { AlertStore } from "./alerts/alerts";
import { ToastStore, startAnnouncer } from "./alerts/announce";
import { startHeldMarks } from "./accounts/heldMarks";
import { watchHeldInstruments } from "../market/feed";
import { getQuote, subscribeQuotes } from "../market/quotes";
import { exposeForTests } from "../app/testHandles";

export const accountsStore = new AccountsStore();
export const alertStore = new AlertStore();
export const activeBroker = new ActiveBroker({ accounts: accountsStore });
export const toastStore = new ToastStore();

// Browser tests drive the trading stores from the page, as they read a chart from its element.
exposeForTests("__vaneTrading", { accounts: accountsStore, alerts: alertStore, broker: activeBroker });

/** Announces fired alerts and bus notices through the page's toast stack; returns the stop. */
export function startPageAnnouncer(): () => void {
  return startAnnouncer({ alerts: alertStore, toasts: toastStore });
}

/**
 * Marks every held symbol from the quote feed, chart or no chart, and writes the accounts' pending rule
 * state when the page goes away; returns the stop.
 */
export function startAccountUpkeep(): () => void {
  const stop = startHeldMarks({
    heldSymbols: () => accountsStore.heldSymbols(),
    subscribeAccounts: (cb) => accountsStore.subscribe(cb),
    mark: (s, p, scope, source, at) => activeBroker.mark(s, p, scope, source, at),
    watchHeld: watchHeldInstruments,
    quote: getQuote,
    subscribeQuotes,
  });
  const flush = () => accountsStore.flush();
  globalThis.addEventListener?.("pagehide", flush);
  return () => {
    stop();
    globalThis.removeEventListener?.("pagehide", flush);
  };
}

/** Bar replay is running: every trading call goes to paper, where the Replay account is active. */
export function isReplayActive(): boolean {
  return accountsStore.isReplayActive();
}

export { postNotice, subscribeNotices, type Notice } from "./alerts/notices";
export { isTriggered, kindForPrice, PaperBroker, type PaperPosition, type LedgerEntry, type AccountSummary, type Side, type OrderKind } from "./accounts/paperBroker";
export { localDayKey, type AccountMeta, type AccountRules, type AccountView, type LedgerRow, type PendingOrder, type RuleGauge, type MarkScope } from "./accounts/accounts";
export { paperFacade } from "./accounts/paperFacade";
export { alpaca } from "./brokerage/brokerage";
export type { AlpacaAccount, AlpacaOrder, AlpacaPosition, AlpacaQuote, AlpacaStatus } from "../bridge/records";
export { startAnnouncer, playAlertChime, showSystemNotification, requestNotificationPermission, formatAlertPrice, formatToastPrice, TOAST_MS, type Toast } from "./alerts/announce";
export { type PriceAlert, ALERT_CAP } from "./alerts/alerts";
