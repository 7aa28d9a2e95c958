// Long and short position boxes: entry, stop and target, with the risk-to-reward label while hovered or placed.
import { fixed, isPlacing, line, offPane, PLACE_BLUE, placingDots, priceDecimals, priceOf, rect, span, template, text, type Figure, type FigureInput } from "./common";

export interface PositionBoxData {
  direction: 1 | -1;
  hover?: boolean;
}

/** "R:R 2.00 · risk 5.00 · reward 10.00"; the ratio is 0 when nothing is at risk. */
export function riskRewardText(risk: number, reward: number, entry: number): string {
  const d = priceDecimals(entry);
  const rr = risk === 0 ? 0 : reward / risk;
  return `R:R ${fixed(rr, 2)} · risk ${fixed(risk, d)} · reward ${fixed(reward, d)}`;
}

function boxData(p: FigureInput): PositionBoxData {
  const e = p.overlay.extendData as Partial<PositionBoxData> | undefined;
  return { direction: e?.direction === -1 ? -1 : 1, hover: e?.hover === true };
}

function positionBoxFigures(p: FigureInput): Figure[] {
  const { direction, hover } = boxData(p);
  const c = p.coordinates;
  const entry = priceOf(p, 0);
  if (c.length < 2 || entry === undefined) return placingDots(p, PLACE_BLUE, 1);
  let stopY: number;
  let targetY: number;
  let risk: number;
  let reward: number;
  let xs: number[];
  if (c.length >= 3) {
    const stop = priceOf(p, 1);
    const target = priceOf(p, 2);
    if (stop === undefined || target === undefined) return [];
    stopY = c[1].y;
    targetY = c[2].y;
    risk = Math.abs(entry - stop);
    reward = Math.abs(target - entry);
    xs = [c[0].x, c[1].x, c[2].x];
  } else {
    // While placing: stop and target mirrored around the entry on screen, the target above for a long box.
    const second = priceOf(p, 1);
    if (second === undefined) return placingDots(p, PLACE_BLUE, 1);
    const dy = Math.abs(c[1].y - c[0].y);
    targetY = c[0].y - direction * dy;
    stopY = c[0].y + direction * dy;
    risk = reward = Math.abs(second - entry);
    xs = [c[0].x, c[1].x];
  }
  const entryY = c[0].y;
  const { left, width } = span(xs);
  if (offPane(p, left, Math.min(entryY, targetY, stopY), left + width, Math.max(entryY, targetY, stopY))) return [];
  const figures: Figure[] = [
    rect(left, Math.min(entryY, targetY), width, Math.abs(targetY - entryY), { style: "fill", color: "rgba(38,166,154,0.15)", borderSize: 0, borderRadius: 0 }),
    rect(left, Math.min(entryY, stopY), width, Math.abs(stopY - entryY), { style: "fill", color: "rgba(239,83,80,0.15)", borderSize: 0, borderRadius: 0 }),
    line({ x: left, y: entryY }, { x: left + width, y: entryY }, "#b2b5be"),
  ];
  if (hover || isPlacing(p)) {
    figures.push(text(left + 4, Math.min(entryY, targetY) - 4, riskRewardText(risk, reward, entry), {
      color: "#e6e9ef", size: 11, background: "rgba(18,20,26,0.88)",
    }));
  }
  return figures;
}

export const positionBox = template("positionBox", 2, true, positionBoxFigures);
