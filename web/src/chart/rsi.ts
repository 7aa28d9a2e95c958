// Relative strength with Wilder's smoothing. Where the average loss is 0 the market only rose: 100, not 0;
// where neither gained nor lost it reads 50.
export function rsiSeries(closes: readonly number[], period: number): (number | undefined)[] {
  const p = Math.max(1, Math.round(period));
  const out: (number | undefined)[] = new Array(closes.length).fill(undefined);
  let gainSum = 0;
  let lossSum = 0;
  let avgGain = NaN;
  let avgLoss = NaN;
  for (let i = 1; i < closes.length; i++) {
    const change = closes[i] - closes[i - 1];
    const gain = change > 0 ? change : 0;
    const loss = change < 0 ? -change : 0;
    if (i <= p) {
      gainSum += gain;
      lossSum += loss;
      if (i < p) continue;
      avgGain = gainSum / p;
      avgLoss = lossSum / p;
    } else {
      avgGain = (avgGain * (p - 1) + gain) / p;
      avgLoss = (avgLoss * (p - 1) + loss) / p;
    }
    if (!Number.isFinite(avgGain) || !Number.isFinite(avgLoss)) continue;
    out[i] = avgLoss === 0 ? (avgGain === 0 ? 50 : 100) : 100 - 100 / (1 + avgGain / avgLoss);
  }
  return out;
}
