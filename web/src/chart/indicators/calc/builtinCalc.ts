// The built-in indicators' values, computed by us so a live tick costs one bar, not the whole history. Each
// built-in is a step function over kept state that gives one bar's row. Most use the same formulas, in the
// same order of operations, as the chart library's own templates (so those values are the same to the last
// bit); RSI, SAR, CR and EMV follow their standard definitions instead, and CCI reads 0 where the window's
// typical prices are all equal. `TailCalc` keeps the state as it stood before the last bar: a tick of that
// bar steps it once more, new bars step on from there.

/** A bar as the chart library hands it to an indicator. */
export interface CalcBar {
  timestamp: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume?: number;
  turnover?: number;
}

export type CalcRow = Record<string, number | undefined>;

/**
 * One built-in: its state before the first bar, and the step that reads bar `i` (and earlier bars and rows)
 * and advances the state. State holds only numbers, flags and short arrays of numbers, so a copy is cheap;
 * anything kept per bar lives in arrays indexed by bar that a step only writes at its own bar.
 */
export interface BuiltinEngine<S extends object = Record<string, unknown>> {
  init(): S;
  step(s: S, d: readonly CalcBar[], i: number, out: readonly CalcRow[]): CalcRow;
}

type Make = (params: readonly number[], keys: readonly string[]) => BuiltinEngine<never>;

const vol = (b: CalcBar | undefined) => b?.volume ?? 0;
const zeros = (n: number) => new Array<number>(n).fill(0);

function maxHighMinLow(d: readonly CalcBar[], from: number, to: number): [number, number] {
  let hi = Number.MIN_SAFE_INTEGER;
  let lo = Number.MAX_SAFE_INTEGER;
  for (let j = from; j <= to; j++) {
    hi = Math.max(d[j].high ?? Number.MIN_SAFE_INTEGER, hi);
    lo = Math.min(d[j].low ?? Number.MAX_SAFE_INTEGER, lo);
  }
  return [hi, lo];
}

function engine<S extends object>(e: BuiltinEngine<S>): BuiltinEngine<never> {
  return e as unknown as BuiltinEngine<never>;
}

const MA: Make = (P, keys) => engine({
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

const EMA: Make = (P, keys) => engine({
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

const SMA: Make = (P) => engine({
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

const BBI: Make = (P) => {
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

const BOLL: Make = (P) => {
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
const SAR: Make = (P) => {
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

const AVP: Make = () => engine({
  init: () => ({ turnover: 0, volume: 0 }),
  step: (s, d, i) => {
    const row: CalcRow = {};
    s.turnover += d[i].turnover ?? 0;
    s.volume += d[i].volume ?? 0;
    if (s.volume !== 0) row.avp = s.turnover / s.volume;
    return row;
  },
});

const VOL: Make = (P, keys) => engine({
  init: () => ({ sums: zeros(P.length) }),
  step: (s, d, i) => {
    const v = vol(d[i]);
    const row: CalcRow = { volume: v, open: d[i].open, close: d[i].close };
    P.forEach((p, k) => {
      s.sums[k] += v;
      if (i >= p - 1) {
        row[keys[k]] = s.sums[k] / p;
        s.sums[k] -= vol(d[i - (p - 1)]);
      }
    });
    return row;
  },
});

const MACD: Make = (P) => {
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
const RSI: Make = (P, keys) => {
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

const KDJ: Make = (P) => engine({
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

const CCI: Make = (P) => {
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

const DMI: Make = (P) => engine({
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

const WR: Make = (P, keys) => engine({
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

const OBV: Make = (P) => engine({
  init: () => ({ obv: 0, obvSum: 0 }),
  step: (s, d, i, out) => {
    const b = d[i];
    const prev = d[i - 1] ?? b;
    if (b.close < prev.close) s.obv -= b.volume ?? 0;
    else if (b.close > prev.close) s.obv += b.volume ?? 0;
    const row: CalcRow = { obv: s.obv };
    s.obvSum += s.obv;
    if (i >= P[0] - 1) {
      row.maObv = s.obvSum / P[0];
      s.obvSum -= rowAt(out, row, i, i - (P[0] - 1)).obv ?? 0;
    }
    return row;
  },
});

const TRIX: Make = (P) => engine({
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

/** Row `j` of the series, where `j` may be the bar being stepped (whose row is not in `out` yet). */
function rowAt(out: readonly CalcRow[], row: CalcRow, i: number, j: number): CalcRow {
  return j === i ? row : out[j];
}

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

const ROC = changeEngine("roc", "maRoc", (c, ago) => (ago !== 0 ? ((c - ago) / ago) * 100 : 0));
const MTM = changeEngine("mtm", "maMtm", (c, ago) => c - ago);

const mid = (b: CalcBar) => (b.low + b.high) / 2;

const AO: Make = (P) => {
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

const BIAS: Make = (P, keys) => engine({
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

const PSY: Make = (P) => engine({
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

const VR: Make = (P) => engine({
  init: () => ({ uvs: 0, dvs: 0, pvs: 0, vrSum: 0 }),
  step: (s, d, i, out) => {
    const row: CalcRow = {};
    const b = d[i];
    const preClose = (d[i - 1] ?? b).close;
    const v = vol(b);
    if (b.close > preClose) s.uvs += v;
    else if (b.close < preClose) s.dvs += v;
    else s.pvs += v;
    if (i >= P[0] - 1) {
      const halfPvs = s.pvs / 2;
      const vr = s.dvs + halfPvs === 0 ? 0 : ((s.uvs + halfPvs) / (s.dvs + halfPvs)) * 100;
      row.vr = vr;
      s.vrSum += vr;
      if (i >= P[0] + P[1] - 2) {
        row.maVr = s.vrSum / P[1];
        s.vrSum -= rowAt(out, row, i, i - (P[1] - 1)).vr ?? 0;
      }
      const ago = d[i - (P[0] - 1)];
      const agoPre = d[i - P[0]] ?? ago;
      const agoVol = vol(ago);
      if (ago.close > agoPre.close) s.uvs -= agoVol;
      else if (ago.close < agoPre.close) s.dvs -= agoVol;
      else s.pvs -= agoVol;
    }
    return row;
  },
});

const BRAR: Make = (P) => engine({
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
const CR: Make = (P) => {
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

const DMA: Make = (P) => {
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

/** One bar's ease of movement: the move of its middle over its volume per unit of range; 0 without either. */
function easeOfMovement(d: readonly CalcBar[], i: number): number {
  const b = d[i];
  const v = b.volume ?? 0;
  const moved = (b.high + b.low) / 2 - (d[i - 1].high + d[i - 1].low) / 2;
  return v === 0 || b.high - b.low === 0 ? 0 : moved / (v / 100000000 / (b.high - b.low));
}

/** EMV: the average of the one-bar ease of movement over the first parameter; MAEMV: EMV's over the second. */
const EMV: Make = (P) => engine({
  init: () => ({ sum: 0, emvSum: 0 }),
  step: (s, d, i, out) => {
    const row: CalcRow = {};
    if (i === 0) return row;
    s.sum += easeOfMovement(d, i);
    if (i > P[0]) s.sum -= easeOfMovement(d, i - P[0]);
    if (i >= P[0]) {
      const emv = s.sum / P[0];
      row.emv = emv;
      s.emvSum += emv;
      if (i >= P[0] + P[1] - 1) {
        row.maEmv = s.emvSum / P[1];
        s.emvSum -= rowAt(out, row, i, i - (P[1] - 1)).emv as number;
      }
    }
    return row;
  },
});

const PVT: Make = () => engine({
  init: () => ({ sum: 0 }),
  step: (s, d, i) => {
    const b = d[i];
    const v = b.volume ?? 1;
    const prevClose = (d[i - 1] ?? b).close;
    s.sum += prevClose !== 0 ? ((b.close - prevClose) / prevClose) * v : 0;
    return { pvt: s.sum };
  },
});

const MAKERS: Readonly<Record<string, Make>> = {
  MA, EMA, SMA, BBI, BOLL, SAR, AVP, VOL, MACD, RSI, KDJ, CCI, DMI, WR, OBV, TRIX, ROC, MTM, AO, BIAS, PSY, VR, BRAR, CR, DMA, EMV, PVT,
};

/** The built-ins computed here, by the chart library's name. */
export const CALC_BUILTINS: readonly string[] = Object.keys(MAKERS);

function copyState<S extends object>(s: S): S {
  const c = {} as Record<string, unknown>;
  for (const [k, v] of Object.entries(s)) c[k] = Array.isArray(v) ? v.slice() : v;
  return c as S;
}

/**
 * One built-in's rows for the chart's bars. Called again with the same array (the chart replaces its last bar
 * or appends bars in place), it steps only from the bar that was last when it was called before: the bars
 * before that one can no longer change. Any other array is computed in full.
 */
export class TailCalc {
  private readonly engine: BuiltinEngine<object>;
  private rows: CalcRow[] = [];
  private data: readonly CalcBar[] | null = null;
  /** Bars whose rows are final and folded into `saved`. */
  private done = 0;
  private doneStamp = NaN;
  private saved: object;

  constructor(name: string, params: readonly number[], keys: readonly string[]) {
    const make = MAKERS[name];
    if (!make) throw new Error(`no calculation for ${name}`);
    this.engine = make(params, keys) as BuiltinEngine<object>;
    this.saved = this.engine.init();
  }

  calc(data: readonly CalcBar[]): CalcRow[] {
    const n = data.length;
    const resume = data === this.data && n > this.done && (this.done === 0 || data[this.done - 1].timestamp === this.doneStamp);
    if (!resume) {
      this.rows = [];
      this.done = 0;
      this.saved = this.engine.init();
    }
    this.data = data;
    const rows = this.rows;
    const from = this.done;
    const s = copyState(this.saved);
    for (let i = from; i < n; i++) {
      if (i === n - 1 && i > from) {
        this.saved = copyState(s);
        this.done = i;
      }
      rows[i] = this.engine.step(s, data, i, rows);
    }
    this.doneStamp = this.done > 0 ? data[this.done - 1].timestamp : NaN;
    return rows;
  }
}

/** The rows of one built-in over all bars, computed afresh. */
export function fullCalc(name: string, params: readonly number[], keys: readonly string[], data: readonly CalcBar[]): CalcRow[] {
  return new TailCalc(name, params, keys).calc(data);
}
