// The two measuring drawings: the measure (price change, percent and bars between two points) and the price
// range (price change and percent over a box).
import {
  barsBetween, DOWN, line, offPane, PLACE_BLUE, placingDots, priceDecimals, priceOf, rect, signed, span, template, text, UP,
  type Figure, type FigureInput,
} from "./common";

export interface Change {
  d: number;
  pct: number;
  up: boolean;
  decimals: number;
}

/** Change from a to b; a change from a price of 0 counts as 0 %. */
export function change(a: number, b: number): Change {
  const d = b - a;
  return { d, pct: a === 0 ? 0 : (d / a) * 100, up: d >= 0, decimals: priceDecimals(a) };
}

/** "+12.50 (+0.25%)": the change with the decimals of the first price, the percent with 2. */
export function changeText(c: Change): string {
  return `${signed(c.d, c.decimals)} (${signed(c.pct, 2)}%)`;
}

export function measureText(c: Change, bars: number): string {
  return `${changeText(c)} · ${bars} bars`;
}

const LABEL = { color: "#0b0e13", size: 11, align: "center" as const };

function measureFigures(p: FigureInput): Figure[] {
  const dots = placingDots(p, PLACE_BLUE, 1);
  const [a, b] = p.coordinates;
  const pa = priceOf(p, 0);
  const pb = priceOf(p, 1);
  if (!a || !b || pa === undefined || pb === undefined) return dots;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  const w = Math.abs(b.x - a.x);
  if (offPane(p, x, y, x + w, Math.max(a.y, b.y))) return dots;
  const c = change(pa, pb);
  const color = c.up ? UP : DOWN;
  const fill = c.up ? "rgba(38,166,154,0.15)" : "rgba(239,83,80,0.15)";
  return [
    rect(x, y, w, Math.abs(b.y - a.y), { style: "stroke_fill", color: fill, borderColor: color, borderSize: 1, borderRadius: 0 }),
    line(a, b, color, 1, [4, 4]),
    text(x + w / 2, y - 6, measureText(c, barsBetween(p, 0, 1)), { ...LABEL, background: color }),
    ...dots,
  ];
}

function priceRangeFigures(p: FigureInput): Figure[] {
  const dots = placingDots(p, PLACE_BLUE, 1);
  const [a, b] = p.coordinates;
  const pa = priceOf(p, 0);
  const pb = priceOf(p, 1);
  if (!a || !b || pa === undefined || pb === undefined) return dots;
  const { left, width } = span([a.x, b.x]);
  const top = Math.min(a.y, b.y);
  const right = left + width;
  if (offPane(p, left, top, right, Math.max(a.y, b.y))) return dots;
  const c = change(pa, pb);
  const color = c.up ? UP : DOWN;
  const fill = c.up ? "rgba(38,166,154,0.13)" : "rgba(239,83,80,0.13)";
  return [
    rect(left, top, width, Math.abs(b.y - a.y), { style: "stroke_fill", color: fill, borderColor: color, borderSize: 1, borderRadius: 0 }),
    line({ x: left, y: a.y }, { x: right, y: a.y }, color),
    line({ x: left, y: b.y }, { x: right, y: b.y }, color),
    text(left + width / 2, top - 6, changeText(c), { ...LABEL, background: color }),
    ...dots,
  ];
}

export const measureTool = template("measureTool", 2, false, measureFigures);
export const priceRange = template("priceRange", 2, true, priceRangeFigures);
