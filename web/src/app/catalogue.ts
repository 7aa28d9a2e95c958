// The built-in instrument list, the ad-hoc stock rule, local search and shared number formatting.

export interface Instrument {
  symbol: string;
  name: string;
  dbSymbol: string;
  group: string;
  tick: number;
  pv: number;
  unit?: string;
  step?: number;
}

function fut(symbol: string, name: string, group: string, tick: number, pv: number): Instrument {
  return { symbol, name, dbSymbol: `${symbol}.v.0`, group, tick, pv };
}
function stock(symbol: string, name: string): Instrument {
  return { symbol, name, dbSymbol: `stock:${symbol}`, group: "Stock", tick: 0.01, pv: 1, unit: "share" };
}
function forex(symbol: string, name: string, tick: number): Instrument {
  return { symbol, name, dbSymbol: `fx:${symbol}`, group: "Forex", tick, pv: 100_000, unit: "lot", step: 0.01 };
}

export const InstrumentCatalogue: readonly Instrument[] = Object.freeze([
  fut("ES", "E-mini S&P 500", "Index", 0.25, 50),
  fut("MES", "Micro E-mini S&P 500", "Index", 0.25, 5),
  fut("NQ", "E-mini Nasdaq 100", "Index", 0.25, 20),
  fut("MNQ", "Micro E-mini Nasdaq", "Index", 0.25, 2),
  fut("YM", "E-mini Dow", "Index", 1, 5),
  fut("RTY", "E-mini Russell 2000", "Index", 0.1, 50),
  fut("CL", "Crude Oil (WTI)", "Energy", 0.01, 1_000),
  fut("MCL", "Micro Crude Oil", "Energy", 0.01, 100),
  fut("BZ", "Brent Crude", "Energy", 0.01, 1_000),
  fut("NG", "Natural Gas", "Energy", 0.001, 10_000),
  fut("RB", "RBOB Gasoline", "Energy", 0.0001, 42_000),
  fut("HO", "Heating Oil", "Energy", 0.0001, 42_000),
  fut("GC", "Gold", "Metal", 0.1, 100),
  fut("MGC", "Micro Gold", "Metal", 0.1, 10),
  fut("SI", "Silver", "Metal", 0.005, 5_000),
  fut("HG", "Copper", "Metal", 0.0005, 25_000),
  fut("PL", "Platinum", "Metal", 0.1, 50),
  fut("ZN", "10-Year T-Note", "Rate", 0.015625, 1_000),
  fut("ZB", "30-Year T-Bond", "Rate", 0.03125, 1_000),
  fut("ZF", "5-Year T-Note", "Rate", 0.0078125, 1_000),
  fut("ZT", "2-Year T-Note", "Rate", 0.0078125, 2_000),
  fut("SR3", "3-Month SOFR", "Rate", 0.005, 2_500),
  fut("DX", "US Dollar Index", "FX", 0.005, 1_000),
  fut("6E", "Euro FX", "FX", 0.00005, 125_000),
  fut("6J", "Japanese Yen", "FX", 0.0000005, 12_500_000),
  fut("6B", "British Pound", "FX", 0.0001, 62_500),
  fut("6A", "Australian Dollar", "FX", 0.0001, 100_000),
  fut("6C", "Canadian Dollar", "FX", 0.0001, 100_000),
  fut("ZC", "Corn", "Agriculture", 0.25, 50),
  fut("ZS", "Soybeans", "Agriculture", 0.25, 50),
  fut("ZW", "Wheat", "Agriculture", 0.25, 50),
  fut("BTC", "Bitcoin Futures", "Crypto", 5, 5),
  fut("MBT", "Micro Bitcoin", "Crypto", 1, 0.1),
  fut("ETH", "Ether Futures", "Crypto", 0.5, 50),
  stock("AAPL", "Apple"),
  stock("NVDA", "NVIDIA"),
  stock("MSFT", "Microsoft"),
  stock("TSLA", "Tesla"),
  stock("AMZN", "Amazon"),
  stock("SPY", "S&P 500 ETF"),
  stock("QQQ", "Nasdaq 100 ETF"),
  forex("EURUSD", "Euro / US Dollar", 0.00001),
  forex("GBPUSD", "Pound / US Dollar", 0.00001),
  forex("USDJPY", "US Dollar / Yen", 0.001),
  forex("AUDUSD", "Aussie / US Dollar", 0.00001),
  forex("USDCAD", "US Dollar / Loonie", 0.00001),
].map((r) => Object.freeze(r)));

const BY_SYMBOL = new Map(InstrumentCatalogue.map((r) => [r.symbol, r]));

export const DEFAULT_SYMBOL = "CL";
export const DEFAULT_INSTRUMENT: Instrument = BY_SYMBOL.get(DEFAULT_SYMBOL)!;

export const CATEGORY_COLORS: Readonly<Record<string, string>> = Object.freeze({
  energy: "#f0b429",
  geopolitics: "#ef5350",
  monetary: "#42a5f5",
  supply: "#ab47bc",
  macro: "#26a69a",
  markets: "#5c6bc0",
  metals: "#ffa726",
  crypto: "#66bb6a",
  weather: "#4dd0e1",
});

const TICKER = /^[A-Z]{1,5}$/;

export function isAdHocTicker(text: string): boolean {
  return TICKER.test(text);
}

export function adHocStock(text: string): Instrument {
  const t = text.trim().toUpperCase();
  return { symbol: t, name: t, dbSymbol: `stock:${t}`, group: "Stock", tick: 0.01, pv: 1, unit: "share" };
}

export function findInstrument(text: string | null | undefined): Instrument | undefined {
  if (typeof text !== "string") return undefined;
  const up = text.toUpperCase();
  const hit = BY_SYMBOL.get(up);
  if (hit) return hit;
  return TICKER.test(up) ? adHocStock(up) : undefined;
}

/** Point value of a symbol; 1 when unknown. */
export function pointValue(symbol: string): number {
  const pv = findInstrument(symbol)?.pv;
  return typeof pv === "number" && Number.isFinite(pv) && pv > 0 ? pv : 1;
}

export function searchInstruments(query: string, limit = 8): Instrument[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const scored: { r: Instrument; s: number }[] = [];
  for (const r of InstrumentCatalogue) {
    const sym = r.symbol.toLowerCase();
    const name = r.name.toLowerCase();
    let s = -1;
    if (sym === q) s = 0;
    else if (sym.startsWith(q)) s = 1;
    else if (name.startsWith(q)) s = 2;
    else if (sym.includes(q) || name.includes(q)) s = 3;
    if (s >= 0) scored.push({ r, s });
  }
  scored.sort((a, b) => a.s - b.s || a.r.symbol.localeCompare(b.r.symbol, "en"));
  const out = scored.slice(0, Math.max(0, limit)).map((x) => x.r);
  const up = query.trim().toUpperCase();
  if (TICKER.test(up) && !BY_SYMBOL.has(up)) out.push(adHocStock(up));
  return out;
}

export function tickDecimals(tick: number): number {
  if (typeof tick !== "number" || !Number.isFinite(tick) || tick <= 0) return 2;
  const text = String(tick);
  const e = text.indexOf("e");
  const mantissa = e >= 0 ? text.slice(0, e) : text;
  const exp = e >= 0 ? Number(text.slice(e + 1)) : 0;
  const dot = mantissa.indexOf(".");
  const frac = dot >= 0 ? mantissa.length - dot - 1 : 0;
  return Math.max(0, frac - exp);
}

export function formatQty(qty: number, step?: number): string {
  const s = step ?? 1;
  return s < 1 ? qty.toFixed(2) : String(qty);
}

const USD0 = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0, minimumFractionDigits: 0 });

export function formatPnl(amount: number): string {
  if (!Number.isFinite(amount)) return "+$0";
  // Sign taken after rounding so -0.4 shows "+$0", never "-$0".
  const rounded = Math.round(Math.abs(amount));
  const sign = amount < 0 && rounded !== 0 ? "-" : "+";
  return `${sign}$${USD0.format(rounded)}`;
}
