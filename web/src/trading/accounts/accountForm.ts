// The accounts dialog's form rules: amounts as typed ("50,000", "$2,500") and the warning for values that
// are not amounts. Only thousands commas, a dollar sign and blanks are stripped; "50k", "1e5" or "-500" are
// refused, since dropping their other characters would read them as 50, 15 or 500.

const PLAIN = /^(?:\d+(?:\.\d*)?|\.\d+)$/;

/** A finite amount above 0, or undefined ("off"). */
export function parseAmount(text: string): number | undefined {
  const t = String(text ?? "").replace(/[,$\s]/g, "");
  if (!PLAIN.test(t)) return undefined;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

/** The daily trade cap: whole trades, off below one. */
export function parseTradeCap(text: string): number | undefined {
  const n = parseAmount(text);
  if (n === undefined) return undefined;
  const whole = Math.floor(n);
  return whole >= 1 ? whole : undefined;
}

export interface AmountFields {
  startBalance: string;
  trailingDrawdown: string;
  dailyLossLimit: string;
  profitTarget: string;
}

const NAMES: [keyof AmountFields, string][] = [
  ["startBalance", "start balance"],
  ["trailingDrawdown", "trailing drawdown"],
  ["dailyLossLimit", "daily loss limit"],
  ["profitTarget", "profit target"],
];

/** "Not a number, ignored: {names}." for the typed fields that are not amounts, or null. */
export function amountWarning(f: AmountFields): string | null {
  const bad = NAMES.filter(([k]) => String(f[k] ?? "").trim() !== "" && parseAmount(f[k]) === undefined).map(([, n]) => n);
  return bad.length > 0 ? `Not a number, ignored: ${bad.join(", ")}.` : null;
}

export interface AccountForm extends AmountFields {
  name: string;
  firm: string;
  maxTradesPerDay: string;
  lockOnLoss: boolean;
  lockOnTarget: boolean;
  copy: boolean;
  /** The account being edited; none for a new one. */
  editingId: string | null;
}

export const FORM_DEFAULTS: Readonly<AccountForm> = Object.freeze({
  name: "",
  firm: "",
  startBalance: "50000",
  trailingDrawdown: "2500",
  dailyLossLimit: "",
  profitTarget: "3000",
  maxTradesPerDay: "",
  lockOnLoss: false,
  lockOnTarget: false,
  copy: true,
  editingId: null,
});

export const BALANCE_PRESETS = [25_000, 50_000, 100_000, 150_000, 250_000] as const;

/** The start balance when the typed one is not an amount. */
export const FALLBACK_START = 100_000;

export interface SavedAccount {
  name: string;
  firm: string | undefined;
  rules: {
    startBalance: number;
    trailingDrawdown: number | undefined;
    dailyLossLimit: number | undefined;
    profitTarget: number | undefined;
    maxTradesPerDay: number | undefined;
    lockOnLoss: boolean;
    lockOnTarget: boolean;
  };
  copy: boolean;
}

/**
 * What Save or Add stores, or null while the name is blank. Every rule key is present: an off rule is
 * undefined, which removes it from an edited account.
 */
export function formToAccount(f: AccountForm): SavedAccount | null {
  const name = f.name.trim();
  if (!name) return null;
  const firm = f.firm.trim();
  return {
    name,
    firm: firm || undefined,
    rules: {
      startBalance: parseAmount(f.startBalance) ?? FALLBACK_START,
      trailingDrawdown: parseAmount(f.trailingDrawdown),
      dailyLossLimit: parseAmount(f.dailyLossLimit),
      profitTarget: parseAmount(f.profitTarget),
      maxTradesPerDay: parseTradeCap(f.maxTradesPerDay),
      lockOnLoss: f.lockOnLoss === true,
      lockOnTarget: f.lockOnTarget === true,
    },
    copy: f.copy === true,
  };
}

interface EditableAccount {
  id: string;
  name: string;
  firm?: string;
  copy: boolean;
  rules: {
    startBalance: number;
    trailingDrawdown?: number;
    dailyLossLimit?: number;
    profitTarget?: number;
    maxTradesPerDay?: number;
    lockOnLoss?: boolean;
    lockOnTarget?: boolean;
  };
}

const text = (v: number | undefined): string => (typeof v === "number" && Number.isFinite(v) && v > 0 ? String(v) : "");

/** The form filled from an account, with empty fields for the rules that are off. */
export function formFromAccount(a: EditableAccount): AccountForm {
  return {
    name: a.name,
    firm: a.firm ?? "",
    startBalance: text(a.rules.startBalance),
    trailingDrawdown: text(a.rules.trailingDrawdown),
    dailyLossLimit: text(a.rules.dailyLossLimit),
    profitTarget: text(a.rules.profitTarget),
    maxTradesPerDay: text(a.rules.maxTradesPerDay),
    lockOnLoss: a.rules.lockOnLoss === true,
    lockOnTarget: a.rules.lockOnTarget === true,
    copy: a.copy === true,
    editingId: a.id,
  };
}
