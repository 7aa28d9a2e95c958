// Every drawing the pane defines itself, by overlay name.
import type { DrawingTemplate } from "./common";
import { fibExtension, fibRetracement } from "./fib";
import { arrowLine, pitchfork } from "./lines";
import { measureTool, priceRange } from "./measure";
import { positionBox } from "./positionBox";
import { circle, rectangle } from "./shapes";

export const DRAWING_TEMPLATES: readonly DrawingTemplate[] = [
  measureTool, priceRange, positionBox, arrowLine, fibRetracement, fibExtension, pitchfork, rectangle, circle,
];
