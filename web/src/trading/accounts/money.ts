// Money and price texts of the broker, account and positions views: US dollars in the en-US currency
// format, whole or with exactly two decimals; prices as plain numbers with two decimals.

const USD_WHOLE = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD", minimumFractionDigits: 0, maximumFractionDigits: 0 });
const USD_CENTS = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD", minimumFractionDigits: 2, maximumFractionDigits: 2 });

const num = (x: unknown): number => {
  const n = typeof x === "number" ? x : Number(x);
  return Number.isFinite(n) ? n : 0;
};

// Rounding can leave -0 ("-$0"); an amount that rounds to nothing has no sign.
function noNegativeZero(x: number, digits: number): number {
  const r = Number(x.toFixed(digits));
  return r === 0 ? 0 : x;
}

/** Whole dollars: $50,000. */
export function usd(x: unknown): string {
  return USD_WHOLE.format(noNegativeZero(num(x), 0));
}

/** Dollars with cents: $1,234.50. */
export function usdCents(x: unknown): string {
  return USD_CENTS.format(noNegativeZero(num(x), 2));
}

/** Dollars with cents and "+" before amounts above 0 (the account bar's P&L cells). */
export function signedUsdCents(x: unknown): string {
  const n = noNegativeZero(num(x), 2);
  return `${n > 0 ? "+" : ""}${usdCents(n)}`;
}

/** Dollars with cents and "+" before amounts of 0 and above (the ledger's profit). */
export function plusUsdCents(x: unknown): string {
  const n = noNegativeZero(num(x), 2);
  return `${n >= 0 ? "+" : ""}${usdCents(n)}`;
}

/** A price or quantity with two decimals: 187.50. */
export function fixed2(x: unknown): string {
  return noNegativeZero(num(x), 2).toFixed(2);
}

/** "up" above 0, "down" below, "" at 0. */
export function signClass(x: unknown): "up" | "down" | "" {
  const n = noNegativeZero(num(x), 2);
  return n > 0 ? "up" : n < 0 ? "down" : "";
}

/** A fraction as a signed percentage: 0.0123 → "+1.23%", −0.005 → "-0.50%". */
export function plPercent(fraction: unknown): string {
  const n = num(fraction);
  return `${n >= 0 ? "+" : ""}${fixed2(n * 100)}%`;
}

/** A day's change: "▲ 1.20 (+0.64%)" or "▼ 1.20 (-0.64%)". */
export function changeText(change: unknown, changePct: unknown): string {
  const c = num(change);
  const up = c >= 0;
  return `${up ? "▲" : "▼"} ${fixed2(Math.abs(c))} (${up ? "+" : ""}${fixed2(changePct)}%)`;
}
