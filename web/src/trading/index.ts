// The page-wide trading objects. Each is created once, when this module first loads.
import { AccountsStore } from "./accounts";
import { ActiveBroker } from "./activeBroker";
import { AlertStore } from "./alerts";
import { ToastStore, startAnnouncer } from "./announce";

export const accountsStore = new AccountsStore();
export const alertStore = new AlertStore();
export const activeBroker = new ActiveBroker({ accounts: accountsStore });
export const toastStore = new ToastStore();

/** Announces fired alerts and bus notices through the page's toast stack; returns the stop. */
export function startPageAnnouncer(): () => void {
  return startAnnouncer({ alerts: alertStore, toasts: toastStore });
}

/** Bar replay is running: every trading call goes to paper, where the Replay account is active. */
export function isReplayActive(): boolean {
  return accountsStore.isReplayActive();
}

export { postNotice, subscribeNotices, type Notice } from "./notices";
export { isTriggered, kindForPrice, PaperBroker, type PaperPosition, type LedgerEntry, type AccountSummary, type Side, type OrderKind } from "./paperBroker";
export { localDayKey, paperFacade, type AccountMeta, type AccountRules, type AccountView, type LedgerRow, type PendingOrder, type RuleGauge, type MarkScope } from "./accounts";
export { alpaca, type AlpacaAccount, type AlpacaOrder, type AlpacaPosition, type AlpacaQuote, type AlpacaStatus } from "./brokerage";
export { startAnnouncer, playAlertChime, showSystemNotification, requestNotificationPermission, formatAlertPrice, formatToastPrice, TOAST_MS, type Toast } from "./announce";
export { type PriceAlert, ALERT_CAP } from "./alerts";
