// The points of a long or short position box, from the two a user places.

export interface PricePoint {
  timestamp?: number;
  value?: number;
  dataIndex?: number;
}

/** Long or short position box: entry, stop at entry - dir*d (entry's time), target at entry + dir*d (second point's time). */
export function positionBoxPoints(p1: PricePoint, p2: PricePoint, dir: 1 | -1): PricePoint[] {
  const entry = p1.value ?? 0;
  let d = Math.abs((p2.value ?? entry) - entry);
  if (d === 0) d = Math.max(Math.abs(entry) * 0.005, 0.000001);
  return [
    { ...p1, value: entry },
    { timestamp: p1.timestamp, dataIndex: p1.dataIndex, value: entry - dir * d },
    { timestamp: p2.timestamp, dataIndex: p2.dataIndex, value: entry + dir * d },
  ];
}
