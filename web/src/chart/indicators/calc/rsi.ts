// The chart's RSI over a plain list of closes: plain sums of the window's gains and losses. Where the window
// holds no loss the market only rose: 100, not 0; where it neither gained nor lost it reads 50.
import { fullCalc } from "./builtinCalc";

export function rsiSeries(closes: readonly number[], period: number): (number | undefined)[] {
  const bars = closes.map((close, i) => ({ timestamp: i, open: close, high: close, low: close, close }));
  return fullCalc("RSI", [period], ["rsi"], bars).map((r) => r.rsi);
}
