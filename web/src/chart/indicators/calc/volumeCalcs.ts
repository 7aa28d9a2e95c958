// The built-ins read from volume.
import { vol, zeros, engine, rowAt, type CalcBar, type CalcRow, type Make } from "./calcStep";

export const VOL: Make = (P, keys) => engine({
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

export const OBV: Make = (P) => engine({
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

export const VR: Make = (P) => engine({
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

/** One bar's ease of movement: the move of its middle over its volume per unit of range; 0 without either. */
function easeOfMovement(d: readonly CalcBar[], i: number): number {
  const b = d[i];
  const v = b.volume ?? 0;
  const moved = (b.high + b.low) / 2 - (d[i - 1].high + d[i - 1].low) / 2;
  return v === 0 || b.high - b.low === 0 ? 0 : moved / (v / 100000000 / (b.high - b.low));
}

/** EMV: the average of the one-bar ease of movement over the first parameter; MAEMV: EMV's over the second. */
export const EMV: Make = (P) => engine({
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

export const PVT: Make = () => engine({
  init: () => ({ sum: 0 }),
  step: (s, d, i) => {
    const b = d[i];
    const v = b.volume ?? 1;
    const prevClose = (d[i - 1] ?? b).close;
    s.sum += prevClose !== 0 ? ((b.close - prevClose) / prevClose) * v : 0;
    return { pvt: s.sum };
  },
});
