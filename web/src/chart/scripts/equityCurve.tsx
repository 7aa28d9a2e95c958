// The small equity drawing of a strategy back-test: cumulative R per trade, green at or above 0, red below.

export interface EquityPoint {
  equity_r: number;
}

export interface EquitySegment {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string;
}

export interface EquityGeometry {
  zeroY: number;
  segments: EquitySegment[];
}

const W = 520;
const H = 120;
const MAX_POINTS = 240;

/** The drawing's lines in a 520 x 120 box, or null with fewer than two points. */
export function equityGeometry(points: readonly EquityPoint[]): EquityGeometry | null {
  let values = points.map((p) => Number(p?.equity_r)).filter((v) => Number.isFinite(v));
  if (values.length < 2) return null;
  if (values.length > MAX_POINTS) {
    const n = values.length;
    values = Array.from({ length: MAX_POINTS }, (_, i) => values[Math.floor((i * n) / MAX_POINTS)]);
  }
  const bottom = Math.min(0, ...values);
  const top = Math.max(0, ...values);
  const range = top - bottom || 1;
  const x = (i: number) => (i / (values.length - 1)) * W;
  const y = (v: number) => H - ((v - bottom) / range) * H;
  const segments: EquitySegment[] = [];
  for (let i = 1; i < values.length; i++) {
    segments.push({ x1: x(i - 1), y1: y(values[i - 1]), x2: x(i), y2: y(values[i]), color: values[i] >= 0 ? "#26a69a" : "#ef5350" });
  }
  return { zeroY: y(0), segments };
}

/** The equity drawing, stretched to its box; nothing with fewer than two points. */
export function equityCurve(points: readonly EquityPoint[]) {
  const g = equityGeometry(points);
  if (!g) return null;
  return (
    <svg className="bt-equity" viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none">
      <line x1={0} y1={g.zeroY} x2={W} y2={g.zeroY} stroke="#3a4150" strokeWidth={1} strokeDasharray="4 4" />
      {g.segments.map((s, i) => (
        <line key={i} x1={s.x1} y1={s.y1} x2={s.x2} y2={s.y2} stroke={s.color} strokeWidth={1.5} />
      ))}
    </svg>
  );
}
