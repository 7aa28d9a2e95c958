// The arrow and the pitchfork.
import { line, offPane, PLACE_BLUE, placingDots, polygon, template, type Figure, type FigureInput, type XY } from "./common";

const ARROW = "#e0a23b";
const FORK = "#ab47bc";

/** Tip at b, the two back corners 11 px back along the line, turned by plus and minus 0.42 rad. */
export function arrowHead(a: XY, b: XY): XY[] {
  const angle = Math.atan2(b.y - a.y, b.x - a.x);
  const back = (turn: number) => ({ x: b.x - 11 * Math.cos(angle + turn), y: b.y - 11 * Math.sin(angle + turn) });
  return [{ x: b.x, y: b.y }, back(0.42), back(-0.42)];
}

function arrowFigures(p: FigureInput): Figure[] {
  const dots = placingDots(p, ARROW, 1);
  const [a, b] = p.coordinates;
  if (!a || !b) return dots;
  if (offPane(p, Math.min(a.x, b.x), Math.min(a.y, b.y), Math.max(a.x, b.x), Math.max(a.y, b.y))) return dots;
  return [line(a, b, ARROW, 2), polygon(arrowHead(a, b), ARROW), ...dots];
}

/**
 * The end of a fork line from `start` in the direction pivot → middle, at the pane's right edge; the start
 * itself when the direction has (almost) no horizontal part.
 */
export function forkEnd(start: XY, pivot: XY, middle: XY, rightEdge: number): XY {
  const dx = middle.x - pivot.x;
  if (Math.abs(dx) < 0.001) return { x: start.x, y: start.y };
  return { x: rightEdge, y: start.y + ((rightEdge - start.x) * (middle.y - pivot.y)) / dx };
}

function pitchforkFigures(p: FigureInput): Figure[] {
  const dots = placingDots(p, PLACE_BLUE);
  const [p0, p1, p2] = p.coordinates;
  if (!p0 || !p1 || !p2) return dots;
  const m = { x: (p1.x + p2.x) / 2, y: (p1.y + p2.y) / 2 };
  const w = p.bounding.width;
  return [
    line(p1, p2, FORK, 1),
    line(p0, forkEnd(p0, p0, m, w), FORK, 1.5),
    line(p1, forkEnd(p1, p0, m, w), FORK, 1),
    line(p2, forkEnd(p2, p0, m, w), FORK, 1),
    ...dots,
  ];
}

export const arrowLine = template("arrowLine", 2, false, arrowFigures);
export const pitchfork = template("pitchfork", 3, false, pitchforkFigures);
