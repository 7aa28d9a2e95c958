// Fibonacci retracement (levels between two points) and extension (levels measured from a third point).
// Each level is placed at its own price through the axis's conversion, so the levels stay true on a log scale.
import { fixed, heightOf, line, PLACE_BLUE, placingDots, priceDecimals, priceOf, template, text, type Figure, type FigureInput } from "./common";

export const RETRACEMENT_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1] as const;
export const EXTENSION_LEVELS = [0, 0.382, 0.618, 1, 1.382, 1.618, 2.618] as const;

const GUIDE = "#6b7280";

const grouped = new Map<number, Intl.NumberFormat>();

/** "5,123.25 (61.8%)": the price with US digit grouping and exactly the decimals of r. */
export function retracementText(price: number, level: number, r: number): string {
  const d = priceDecimals(r);
  let f = grouped.get(d);
  if (!f) {
    f = new Intl.NumberFormat("en-US", { minimumFractionDigits: d, maximumFractionDigits: d });
    grouped.set(d, f);
  }
  return `${f.format(price)} (${(level * 100).toFixed(1)}%)`;
}

/** "1.618 (4210.50)". */
export function extensionText(price: number, level: number, r: number): string {
  return `${level} (${fixed(price, priceDecimals(r))})`;
}

function levelFigures(
  p: FigureInput, levels: readonly number[], priceAt: (k: number) => number, fromX: number,
  a: { price: number; y: number }, b: { price: number; y: number },
  lineColor: string, textColor: string, label: (price: number, k: number) => string,
): Figure[] {
  const right = p.bounding.width;
  const out: Figure[] = [];
  if (fromX > right) return out;
  for (const k of levels) {
    const price = priceAt(k);
    const y = heightOf(p, price, a, b);
    // a level above or below the pane shows neither its line nor its label
    if (y === undefined || !Number.isFinite(price) || y < -12 || y > p.bounding.height + 12) continue;
    out.push(line({ x: fromX, y }, { x: right, y }, lineColor));
    out.push(text(right - 4, y - 2, label(price, k), { color: textColor, size: 10, align: "right" }));
  }
  return out;
}

function retracementFigures(p: FigureInput): Figure[] {
  const dots = placingDots(p, PLACE_BLUE);
  const [a, b] = p.coordinates;
  const pa = priceOf(p, 0);
  const pb = priceOf(p, 1);
  if (!a || !b || pa === undefined || pb === undefined) return dots;
  if (pa === pb) return dots;
  return [
    line(a, b, GUIDE, 1, [3, 3]),
    ...levelFigures(
      p, RETRACEMENT_LEVELS, (k) => pa + k * (pb - pa), Math.min(a.x, b.x),
      { price: pa, y: a.y }, { price: pb, y: b.y }, "#4c9aff", "#4c9aff", (price, k) => retracementText(price, k, pb),
    ),
    ...dots,
  ];
}

function extensionFigures(p: FigureInput): Figure[] {
  const dots = placingDots(p, PLACE_BLUE);
  const [a, b, c] = p.coordinates;
  const pa = priceOf(p, 0);
  const pb = priceOf(p, 1);
  if (!a || !b || pa === undefined || pb === undefined) return dots;
  if (pa === pb) return dots;
  const out: Figure[] = [line(a, b, GUIDE, 1, [3, 3])];
  const pc = priceOf(p, 2);
  if (c && pc !== undefined) {
    out.push(line(b, c, GUIDE, 1, [3, 3]));
    out.push(...levelFigures(
      p, EXTENSION_LEVELS, (k) => pc + k * (pb - pa), c.x,
      { price: pa, y: a.y }, { price: pb, y: b.y }, "#f0b429", "#c9a227", (price, k) => extensionText(price, k, pc),
    ));
  }
  return [...out, ...dots];
}

export const fibRetracement = template("fibRetracement", 2, false, retracementFigures);
export const fibExtension = template("fibExtension", 3, false, extensionFigures);
