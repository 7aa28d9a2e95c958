// The built-ins that follow price: moving averages, bands and the parabolic stop.
import { zeros, engine, rowAt, type CalcRow, type Make } from "./calcStep";

export const MA: Make = (P, keys) => engine({
  init: () => ({ sums: zeros(P.length) }),
  step: (s, d, i) => {
    const row: CalcRow = {};
    const close = d[i].close;
    P.forEach((p, k) => {
      s.sums[k] += close;
      if (i >= p - 1) {
        row[keys[k]] = s.sums[k] / p;
        s.sums[k] -= d[i - (p - 1)].close;
      }
    });
    return row;
  },
});

export const EMA: Make = (P, keys) => engine({
  init: () => ({ closeSum: 0, emas: zeros(P.length) }),
  step: (s, d, i) => {
    const row: CalcRow = {};
    const close = d[i].close;
    s.closeSum += close;
    P.forEach((p, k) => {
      if (i >= p - 1) {
        s.emas[k] = i > p - 1 ? (2 * close + (p - 1) * s.emas[k]) / (p + 1) : s.closeSum / p;
        row[keys[k]] = s.emas[k];
      }
    });
    return row;
  },
});

export const SMA: Make = (P) => engine({
  init: () => ({ closeSum: 0, sma: 0 }),
  step: (s, d, i) => {
    const row: CalcRow = {};
    const close = d[i].close;
    s.closeSum += close;
    if (i >= P[0] - 1) {
      s.sma = i > P[0] - 1 ? (close * P[1] + s.sma * (P[0] - P[1] + 1)) / (P[0] + 1) : s.closeSum / P[0];
      row.sma = s.sma;
    }
    return row;
  },
});

export const BBI: Make = (P) => {
  const maxPeriod = Math.max(...P);
  return engine({
    init: () => ({ sums: zeros(P.length), mas: [] as number[] }),
    step: (s, d, i) => {
      const row: CalcRow = {};
      const close = d[i].close;
      P.forEach((p, k) => {
        s.sums[k] += close;
        if (i >= p - 1) {
          s.mas[k] = s.sums[k] / p;
          s.sums[k] -= d[i - (p - 1)].close;
        }
      });
      if (i >= maxPeriod - 1) {
        let sum = 0;
        s.mas.forEach((m) => {
          sum += m;
        });
        row.bbi = sum / 4;
      }
      return row;
    },
  });
};

export const BOLL: Make = (P) => {
  const p = P[0] - 1;
  return engine({
    init: () => ({ closeSum: 0 }),
    step: (s, d, i) => {
      const row: CalcRow = {};
      s.closeSum += d[i].close;
      if (i >= p) {
        const mid = s.closeSum / P[0];
        row.mid = mid;
        let sum = 0;
        for (let j = i - p; j <= i; j++) {
          const x = d[j].close - mid;
          sum += x * x;
        }
        const md = Math.sqrt(Math.abs(sum) / (p + 1));
        row.up = mid + P[1] * md;
        row.dn = mid - P[1] * md;
        s.closeSum -= d[i - p].close;
      }
      return row;
    },
  });
};

/**
 * The standard parabolic stop-and-reverse. The dot of bar i is the stop in force during bar i, made from the
 * bars before it; a bar whose range reaches the stop reverses the trend there, the dot moving to the extreme
 * of the trend that ended and the acceleration starting over. The trend at bar 1 is down when its low fell
 * further than its high rose, else up.
 */
export const SAR: Make = (P) => {
  const maxAf = P[2] / 100;
  const startAf = Math.min(P[0] / 100, maxAf);
  const stepAf = Math.min(P[1] / 100, maxAf);
  return engine({
    init: () => ({ long: true, sar: 0, ep: 0, af: startAf }),
    step: (s, d, i) => {
      const { high, low } = d[i];
      if (i === 0) return { high, low };
      // The bar before, but bar 1 stands in for bar 0 in the stop's bounds.
      const prev = i === 1 ? d[1] : d[i - 1];
      if (i === 1) {
        const fell = d[0].low - low;
        s.long = !(fell > 0 && high - d[0].high < fell);
        s.sar = s.long ? d[0].low : d[0].high;
        s.ep = s.long ? high : low;
        s.af = startAf;
      }
      let dot: number;
      if (s.long) {
        if (low <= s.sar) {
          s.long = false;
          dot = Math.max(s.ep, prev.high, high);
          s.af = startAf;
          s.ep = low;
          s.sar = Math.max(dot + s.af * (s.ep - dot), prev.high, high);
        } else {
          dot = s.sar;
          if (high > s.ep) {
            s.ep = high;
            s.af = Math.min(s.af + stepAf, maxAf);
          }
          // The next stop never inside this bar's or the bar before's range.
          s.sar = Math.min(s.sar + s.af * (s.ep - s.sar), prev.low, low);
        }
      } else if (high >= s.sar) {
        s.long = true;
        dot = Math.min(s.ep, prev.low, low);
        s.af = startAf;
        s.ep = high;
        s.sar = Math.min(dot + s.af * (s.ep - dot), prev.low, low);
      } else {
        dot = s.sar;
        if (low < s.ep) {
          s.ep = low;
          s.af = Math.min(s.af + stepAf, maxAf);
        }
        s.sar = Math.max(s.sar + s.af * (s.ep - s.sar), prev.high, high);
      }
      return { high, low, sar: dot };
    },
  });
};

export const AVP: Make = () => engine({
  init: () => ({ turnover: 0, volume: 0 }),
  step: (s, d, i) => {
    const row: CalcRow = {};
    s.turnover += d[i].turnover ?? 0;
    s.volume += d[i].volume ?? 0;
    if (s.volume !== 0) row.avp = s.turnover / s.volume;
    return row;
  },
});

export const DMA: Make = (P) => {
  const maxPeriod = Math.max(P[0], P[1]);
  return engine({
    init: () => ({ sum1: 0, sum2: 0, dmaSum: 0 }),
    step: (s, d, i, out) => {
      const row: CalcRow = {};
      const close = d[i].close;
      s.sum1 += close;
      s.sum2 += close;
      let ma1 = 0;
      let ma2 = 0;
      if (i >= P[0] - 1) {
        ma1 = s.sum1 / P[0];
        s.sum1 -= d[i - (P[0] - 1)].close;
      }
      if (i >= P[1] - 1) {
        ma2 = s.sum2 / P[1];
        s.sum2 -= d[i - (P[1] - 1)].close;
      }
      if (i >= maxPeriod - 1) {
        const dif = ma1 - ma2;
        row.dma = dif;
        s.dmaSum += dif;
        if (i >= maxPeriod + P[2] - 2) {
          row.ama = s.dmaSum / P[2];
          s.dmaSum -= rowAt(out, row, i, i - (P[2] - 1)).dma ?? 0;
        }
      }
      return row;
    },
  });
};
