// Rectangle and circle: two points each, an outline with a faint fill, handles on both points.
import { circle as circleFigure, offPane, PLACE_BLUE, placingDots, rect as rectFigure, template, type Figure, type FigureInput } from "./common";

const OUTLINE = "#42a5f5";
const FILL = "rgba(66,165,245,0.12)";

function rectFigures(p: FigureInput): Figure[] {
  const dots = placingDots(p, PLACE_BLUE, 1);
  const [a, b] = p.coordinates;
  if (!a || !b) return dots;
  if (offPane(p, Math.min(a.x, b.x), Math.min(a.y, b.y), Math.max(a.x, b.x), Math.max(a.y, b.y))) return dots;
  return [
    rectFigure(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y), {
      style: "stroke_fill", color: FILL, borderColor: OUTLINE, borderSize: 1, borderRadius: 0,
    }),
    ...dots,
  ];
}

/** Centre at the first point, through the second. */
function circleFigures(p: FigureInput): Figure[] {
  const dots = placingDots(p, PLACE_BLUE, 1);
  const [a, b] = p.coordinates;
  if (!a || !b) return dots;
  const r = Math.hypot(b.x - a.x, b.y - a.y);
  if (offPane(p, a.x - r, a.y - r, a.x + r, a.y + r)) return dots;
  return [circleFigure(a, r, { style: "stroke_fill", color: FILL, borderColor: OUTLINE, borderSize: 1 }), ...dots];
}

export const rectangle = template("rect", 2, true, rectFigures);
export const circle = template("circle", 2, true, circleFigures);
