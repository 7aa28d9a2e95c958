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
