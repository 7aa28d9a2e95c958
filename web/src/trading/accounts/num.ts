import { tickDecimals } from "../../app/catalogue";

// Float hygiene for paper trading. Binary floats cannot hold most decimal prices
// and lot sizes exactly (0.1 + 0.2 − 0.3 is not 0), so quantities, prices and
// amounts are cleaned where they enter positions, triggers and the ledger.

/** Quantities below this are dust left by float arithmetic, not real size. */
export const QTY_DUST = 1e-9;

/** Dollar amounts closer than this (a millionth of a cent) count as equal. */
export const MONEY_EPS = 1e-6;

/** Significant digits kept for quantities and prices; well above any real input. */
const SIG = 12;

function sig(x: number): number {
  if (!Number.isFinite(x) || x === 0) return x;
  return Number(x.toPrecision(SIG));
}

/** A quantity without float dust: tiny remainders become 0. */
export function cleanQty(q: number): number {
  if (!Number.isFinite(q) || Math.abs(q) < QTY_DUST) return 0;
  return sig(q);
}

/** A price (or average price) without float noise, so 1.0853700000000002 is 1.08537. */
export function cleanPrice(p: number): number {
  return sig(p);
}

/**
 * a − b for two prices, rounded at a precision tied to the prices' magnitude,
 * so 4000.1 − 4000 is 0.1 and not 0.10000000000036380.
 */
export function priceDiff(a: number, b: number): number {
  const d = a - b;
  if (!Number.isFinite(d) || d === 0) return d;
  const mag = Math.max(Math.abs(a), Math.abs(b));
  const decimals = Math.min(20, Math.max(0, 12 - Math.floor(Math.log10(mag))));
  return Number(d.toFixed(decimals));
}

/**
 * A point amount without float noise, kept to significant digits rather than decimals: one tick of a
 * contract with a tiny tick and a large point value (0.0000005 on the yen future) must not round away.
 */
export function cleanPoints(x: number): number {
  const r = sig(x);
  return Object.is(r, -0) ? 0 : r;
}

/** A dollar amount without float noise. */
export function cleanAmount(x: number): number {
  if (!Number.isFinite(x)) return x;
  const r = Math.round(x * 1e6) / 1e6;
  return Object.is(r, -0) ? 0 : r;
}

/** Two prices equal up to representation noise. */
export function samePrice(a: number, b: number): boolean {
  if (a === b) return true;
  const tol = Math.max(1e-12, 1e-9 * Math.max(Math.abs(a), Math.abs(b)));
  return Math.abs(a - b) <= tol;
}

/** a ≤ b for prices, equality taken up to representation noise. */
export function priceAtMost(a: number, b: number): boolean {
  return a <= b || samePrice(a, b);
}

/** a ≥ b for prices, equality taken up to representation noise. */
export function priceAtLeast(a: number, b: number): boolean {
  return a >= b || samePrice(a, b);
}

/** a ≥ b for dollar amounts (rule limits), equality taken up to a micro-dollar. */
export function moneyAtLeast(a: number, b: number): boolean {
  return a >= b - MONEY_EPS;
}

/** A finite number, or undefined. */
export function finite(x: unknown): number | undefined {
  return typeof x === "number" && Number.isFinite(x) ? x : undefined;
}

/**
 * The nearest multiple of the tick, written with the tick's decimals so that no float noise
 * is left (1.08537 on a 0.00001 tick stays 1.08537, not 1.0853700000000002).
 */
export function snapToTick(price: number, tick: number, decimals?: number): number {
  if (!Number.isFinite(price)) return price;
  if (!(tick > 0) || !Number.isFinite(tick)) return price;
  const snapped = Math.round(price / tick) * tick;
  const d = decimals ?? tickDecimals(tick);
  return Number(snapped.toFixed(Math.min(20, Math.max(0, d))));
}

