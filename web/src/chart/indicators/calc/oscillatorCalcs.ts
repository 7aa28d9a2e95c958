// The built-in oscillators: momentum, strength and range readings that swing about a level.
import { zeros, maxHighMinLow, engine, rowAt, type CalcBar, type CalcRow, type Make } from "./calcStep";

export const MACD: Make = (P) => {
  const maxPeriod = Math.max(P[0], P[1]);
  return engine({
    init: () => ({ closeSum: 0, short: 0, long: 0, difSum: 0, dea: 0 }),
    step: (s, d, i) => {
      const row: CalcRow = {};
      const close = d[i].close;
      s.closeSum += close;
      if (i >= P[0] - 1) s.short = i > P[0] - 1 ? (2 * close + (P[0] - 1) * s.short) / (P[0] + 1) : s.closeSum / P[0];
      if (i >= P[1] - 1) s.long = i > P[1] - 1 ? (2 * close + (P[1] - 1) * s.long) / (P[1] + 1) : s.closeSum / P[1];
      if (i >= maxPeriod - 1) {
        const dif = s.short - s.long;
        row.dif = dif;
        s.difSum += dif;
        if (i >= maxPeriod + P[2] - 2) {
          s.dea = i > maxPeriod + P[2] - 2 ? (dif * 2 + s.dea * (P[2] - 1)) / (P[2] + 1) : s.difSum / P[2];
          row.macd = (dif - s.dea) * 2;
          row.dea = s.dea;
        }
      }
      return row;
    },
  });
};

/**
 * 100 - 100 / (1 + G / L) with G and L the plain sums of the gains and of the losses of the window's changes.
 * Where the window holds no loss the market only rose: 100, not 0; neither gain nor loss reads 50. Counts of
 * the window's gains and losses tell a sum that is 0 from one left over by rounding.
 */
export const RSI: Make = (P, keys) => {
  const ps = P.map((p) => Math.max(1, Math.round(p)));
  const change = (d: readonly CalcBar[], j: number) => d[j].close - d[j - 1].close;
  return engine({
    init: () => ({ gains: zeros(ps.length), losses: zeros(ps.length), nGains: zeros(ps.length), nLosses: zeros(ps.length) }),
    step: (s, d, i) => {
      const row: CalcRow = {};
      if (i === 0) return row;
      const ch = change(d, i);
      ps.forEach((p, k) => {
        if (ch > 0) {
          s.gains[k] += ch;
          s.nGains[k]++;
        } else if (ch < 0) {
          s.losses[k] -= ch;
          s.nLosses[k]++;
        }
        if (i > p) {
          const old = change(d, i - p);
          if (old > 0) {
            s.gains[k] -= old;
            s.nGains[k]--;
          } else if (old < 0) {
            s.losses[k] += old;
            s.nLosses[k]--;
          }
        }
        if (i < p) return;
        const g = s.nGains[k] ? s.gains[k] : 0;
        const l = s.nLosses[k] ? s.losses[k] : 0;
        row[keys[k] ?? `rsi${k + 1}`] = l === 0 ? (g === 0 ? 50 : 100) : 100 - 100 / (1 + g / l);
      });
      return row;
    },
  });
};

export const KDJ: Make = (P) => engine({
  init: () => ({}),
  step: (_s, d, i, out) => {
    const row: CalcRow = {};
    if (i >= P[0] - 1) {
      const [hn, ln] = maxHighMinLow(d, i - (P[0] - 1), i);
      const range = hn - ln;
      const rsv = ((d[i].close - ln) / (range === 0 ? 1 : range)) * 100;
      const k = ((P[1] - 1) * (out[i - 1]?.k ?? 50) + rsv) / P[1];
      const dd = ((P[2] - 1) * (out[i - 1]?.d ?? 50) + k) / P[2];
      row.k = k;
      row.d = dd;
      row.j = 3.0 * k - 2.0 * dd;
    }
    return row;
  },
});

const tp = (b: CalcBar) => (b.high + b.low + b.close) / 3;

export const CCI: Make = (P) => {
  const p = P[0] - 1;
  return engine({
    init: () => ({ tpSum: 0 }),
    step: (s, d, i) => {
      const row: CalcRow = {};
      const t = tp(d[i]);
      s.tpSum += t;
      if (i >= p) {
        const maTp = s.tpSum / P[0];
        let sum = 0;
        let flat = true;
        for (let j = i - p; j <= i; j++) {
          const x = tp(d[j]);
          sum += Math.abs(x - maTp);
          if (x !== t) flat = false;
        }
        const md = sum / P[0];
        // Equal typical prices deviate by nothing; the running sum's rounding would read them as +-1/0.015.
        row.cci = md !== 0 && !flat ? (t - maTp) / md / 0.015 : 0;
        s.tpSum -= tp(d[i - p]);
      }
      return row;
    },
  });
};

export const DMI: Make = (P) => engine({
  init: () => ({ trSum: 0, hSum: 0, lSum: 0, mtr: 0, dmp: 0, dmm: 0, dxSum: 0, adx: 0 }),
  step: (s, d, i, out) => {
    const row: CalcRow = {};
    const b = d[i];
    const prev = d[i - 1] ?? b;
    const hl = b.high - b.low;
    const hcy = Math.abs(b.high - prev.close);
    const lcy = Math.abs(prev.close - b.low);
    const hhy = b.high - prev.high;
    const lyl = prev.low - b.low;
    const tr = Math.max(Math.max(hl, hcy), lcy);
    const h = hhy > 0 && hhy > lyl ? hhy : 0;
    const l = lyl > 0 && lyl > hhy ? lyl : 0;
    s.trSum += tr;
    s.hSum += h;
    s.lSum += l;
    if (i >= P[0] - 1) {
      if (i > P[0] - 1) {
        s.mtr = s.mtr - s.mtr / P[0] + tr;
        s.dmp = s.dmp - s.dmp / P[0] + h;
        s.dmm = s.dmm - s.dmm / P[0] + l;
      } else {
        s.mtr = s.trSum;
        s.dmp = s.hSum;
        s.dmm = s.lSum;
      }
      let pdi = 0;
      let mdi = 0;
      if (s.mtr !== 0) {
        pdi = (s.dmp * 100) / s.mtr;
        mdi = (s.dmm * 100) / s.mtr;
      }
      row.pdi = pdi;
      row.mdi = mdi;
      let dx = 0;
      if (mdi + pdi !== 0) dx = (Math.abs(mdi - pdi) / (mdi + pdi)) * 100;
      s.dxSum += dx;
      if (i >= P[0] * 2 - 2) {
        s.adx = i > P[0] * 2 - 2 ? (s.adx * (P[0] - 1) + dx) / P[0] : s.dxSum / P[0];
        row.adx = s.adx;
        if (i >= P[0] * 2 + P[1] - 3) row.adxr = ((rowAt(out, row, i, i - (P[1] - 1)).adx ?? 0) + s.adx) / 2;
      }
    }
    return row;
  },
});

export const WR: Make = (P, keys) => engine({
  init: () => ({}),
  step: (_s, d, i) => {
    const row: CalcRow = {};
    const close = d[i].close;
    P.forEach((param, k) => {
      const p = param - 1;
      if (i >= p) {
        const [hn, ln] = maxHighMinLow(d, i - p, i);
        const range = hn - ln;
        row[keys[k]] = range === 0 ? 0 : ((close - hn) / range) * 100;
      }
    });
    return row;
  },
});

export const TRIX: Make = (P) => engine({
  init: () => ({ closeSum: 0, ema1: 0, ema2: 0, oldTr: 0, ema1Sum: 0, ema2Sum: 0, trixSum: 0 }),
  step: (s, d, i, out) => {
    const row: CalcRow = {};
    const close = d[i].close;
    s.closeSum += close;
    if (i >= P[0] - 1) {
      s.ema1 = i > P[0] - 1 ? (2 * close + (P[0] - 1) * s.ema1) / (P[0] + 1) : s.closeSum / P[0];
      s.ema1Sum += s.ema1;
      if (i >= P[0] * 2 - 2) {
        s.ema2 = i > P[0] * 2 - 2 ? (2 * s.ema1 + (P[0] - 1) * s.ema2) / (P[0] + 1) : s.ema1Sum / P[0];
        s.ema2Sum += s.ema2;
        if (i >= P[0] * 3 - 3) {
          let tr = 0;
          let trix = 0;
          if (i > P[0] * 3 - 3) {
            tr = (2 * s.ema2 + (P[0] - 1) * s.oldTr) / (P[0] + 1);
            trix = ((tr - s.oldTr) / s.oldTr) * 100;
          } else {
            tr = s.ema2Sum / P[0];
          }
          s.oldTr = tr;
          row.trix = trix;
          s.trixSum += trix;
          if (i >= P[0] * 3 + P[1] - 4) {
            row.maTrix = s.trixSum / P[1];
            s.trixSum -= rowAt(out, row, i, i - (P[1] - 1)).trix ?? 0;
          }
        }
      }
    }
    return row;
  },
});

/** A change over `P[0]` bars and its average over `P[1]` (ROC and MTM). */
function changeEngine(key: string, maKey: string, change: (close: number, ago: number) => number): Make {
  return (P) => engine({
    init: () => ({ sum: 0 }),
    step: (s, d, i, out) => {
      const row: CalcRow = {};
      if (i >= P[0]) {
        const v = change(d[i].close, d[i - P[0]].close);
        row[key] = v;
        s.sum += v;
        if (i >= P[0] + P[1] - 1) {
          row[maKey] = s.sum / P[1];
          s.sum -= rowAt(out, row, i, i - (P[1] - 1))[key] ?? 0;
        }
      }
      return row;
    },
  });
}

export const ROC = changeEngine("roc", "maRoc", (c, ago) => (ago !== 0 ? ((c - ago) / ago) * 100 : 0));

export const MTM = changeEngine("mtm", "maMtm", (c, ago) => c - ago);

const mid = (b: CalcBar) => (b.low + b.high) / 2;

export const AO: Make = (P) => {
  const maxPeriod = Math.max(P[0], P[1]);
  return engine({
    init: () => ({ shortSum: 0, longSum: 0, short: 0, long: 0 }),
    step: (s, d, i) => {
      const row: CalcRow = {};
      const m = mid(d[i]);
      s.shortSum += m;
      s.longSum += m;
      if (i >= P[0] - 1) {
        s.short = s.shortSum / P[0];
        s.shortSum -= mid(d[i - (P[0] - 1)]);
      }
      if (i >= P[1] - 1) {
        s.long = s.longSum / P[1];
        s.longSum -= mid(d[i - (P[1] - 1)]);
      }
      if (i >= maxPeriod - 1) row.ao = s.short - s.long;
      return row;
    },
  });
};

export const BIAS: Make = (P, keys) => engine({
  init: () => ({ sums: zeros(P.length) }),
  step: (s, d, i) => {
    const row: CalcRow = {};
    const close = d[i].close;
    P.forEach((p, k) => {
      s.sums[k] += close;
      if (i >= p - 1) {
        const mean = s.sums[k] / P[k];
        row[keys[k]] = ((close - mean) / mean) * 100;
        s.sums[k] -= d[i - (p - 1)].close;
      }
    });
    return row;
  },
});

const upFlag = (d: readonly CalcBar[], j: number) => (d[j].close - (d[j - 1] ?? d[j]).close > 0 ? 1 : 0);

export const PSY: Make = (P) => engine({
  init: () => ({ up: 0, psySum: 0 }),
  step: (s, d, i, out) => {
    const row: CalcRow = {};
    s.up += upFlag(d, i);
    if (i >= P[0] - 1) {
      const psy = (s.up / P[0]) * 100;
      row.psy = psy;
      s.psySum += psy;
      if (i >= P[0] + P[1] - 2) {
        row.maPsy = s.psySum / P[1];
        s.psySum -= rowAt(out, row, i, i - (P[1] - 1)).psy ?? 0;
      }
      s.up -= upFlag(d, i - (P[0] - 1));
    }
    return row;
  },
});

export const BRAR: Make = (P) => engine({
  init: () => ({ hcy: 0, cyl: 0, ho: 0, ol: 0 }),
  step: (s, d, i) => {
    const row: CalcRow = {};
    const b = d[i];
    const prevClose = (d[i - 1] ?? b).close;
    s.ho += b.high - b.open;
    s.ol += b.open - b.low;
    s.hcy += b.high - prevClose;
    s.cyl += prevClose - b.low;
    if (i >= P[0] - 1) {
      row.ar = s.ol !== 0 ? (s.ho / s.ol) * 100 : 0;
      row.br = s.cyl !== 0 ? (s.hcy / s.cyl) * 100 : 0;
      const ago = d[i - (P[0] - 1)];
      const agoPreClose = (d[i - P[0]] ?? d[i - (P[0] - 1)]).close;
      s.hcy -= ago.high - agoPreClose;
      s.cyl -= agoPreClose - ago.low;
      s.ho -= ago.high - ago.open;
      s.ol -= ago.open - ago.low;
    }
    return row;
  },
});

/** The previous bar's (high + low + close + open) / 4. */
const crMid = (b: CalcBar) => (b.high + b.low + b.close + b.open) / 4;

/**
 * CR over the first parameter's window: the sum of (high - previous middle) over the sum of (previous middle
 * - low), each floored at 0, times 100; 0 where the window never went below. Summed afresh per bar, so a
 * window without falls sums to 0 exactly.
 */
export const CR: Make = (P) => {
  const n = P[0];
  const ma = [1, 2, 3, 4].map((k) => ({ k, key: `ma${k}`, fwd: Math.ceil(P[k] / 2.5 + 1), first: n + P[k] - 1 }));
  // Each moving average's value by bar, read back `fwd` bars later.
  const raw = ma.map(() => [] as number[]);
  return engine({
    init: () => ({ sums: [0, 0, 0, 0] }),
    step: (s, d, i, out) => {
      const row: CalcRow = {};
      if (i >= n) {
        let up = 0;
        let down = 0;
        for (let j = i - n + 1; j <= i; j++) {
          const m = crMid(d[j - 1]);
          up += Math.max(0, d[j].high - m);
          down += Math.max(0, m - d[j].low);
        }
        const cr = down !== 0 ? (up / down) * 100 : 0;
        row.cr = cr;
        for (let m = 0; m < 4; m++) s.sums[m] += cr;
        ma.forEach(({ k, key, fwd, first }, m) => {
          if (i >= first) {
            raw[m][i] = s.sums[m] / P[k];
            if (i >= first + fwd - 1) row[key] = i - fwd >= first ? raw[m][i - fwd] : undefined;
            s.sums[m] -= rowAt(out, row, i, i - (P[k] - 1)).cr ?? 0;
          }
        });
      }
      return row;
    },
  });
};
