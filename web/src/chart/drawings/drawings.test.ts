import { describe, expect, it } from "vitest";
import { positionBoxPoints } from "./positionPoints";
import { DRAW_FINISHED, priceDecimals, type DrawingPoint, type Figure, type FigureInput, type XY } from "./common";
import { fibExtension, fibRetracement, RETRACEMENT_LEVELS, EXTENSION_LEVELS } from "./fib";
import { DRAWING_TEMPLATES } from "./index";
import { arrowLine, pitchfork } from "./lines";
import { measureTool, priceRange } from "./measure";
import { positionBox } from "./positionBox";
import { circle, rectangle } from "./shapes";

type Axis = (v: number) => number;
const linear: Axis = (v) => 600 - v * 0.1;
const BAR = 8;

interface Opts {
  axis?: Axis | null;
  step?: number;
  extendData?: unknown;
  width?: number;
  /** No chart: bars come from the points' indexes. */
  noChart?: boolean;
}

/** The chart's side of a draw: screen positions from bar indexes and the axis, as the library computes them. */
function input(points: DrawingPoint[], o: Opts = {}): FigureInput {
  const axis = o.axis === undefined ? linear : o.axis;
  const coordinates = points.map((p) => ({ x: (p.dataIndex ?? 0) * BAR, y: axis && p.value !== undefined ? axis(p.value) : 0 }));
  return {
    overlay: { points, currentStep: o.step ?? DRAW_FINISHED, extendData: o.extendData },
    coordinates,
    bounding: { width: o.width ?? 1000, height: 600 },
    yAxis: axis ? { convertToPixel: axis } : null,
    chart: o.noChart ? null : { getBarSpace: () => ({ bar: BAR }) },
  };
}

function inputAt(points: DrawingPoint[], coordinates: XY[], o: Opts = {}): FigureInput {
  return { ...input(points, o), coordinates };
}

const texts = (fs: Figure[]) => fs.filter((f) => f.type === "text").map((f) => (f.attrs as { text: string }).text);
const ofType = (fs: Figure[], t: Figure["type"]) => fs.filter((f) => f.type === t);
const lineEnds = (f: Figure) => (f.attrs as { coordinates: XY[] }).coordinates;
const rectOf = (f: Figure) => f.attrs as { x: number; y: number; width: number; height: number };

/** Every number a figure carries, to catch NaN and Infinity anywhere. */
function numbers(v: unknown, out: number[] = []): number[] {
  if (typeof v === "number") out.push(v);
  else if (Array.isArray(v)) v.forEach((x) => numbers(x, out));
  else if (v && typeof v === "object") Object.values(v).forEach((x) => numbers(x, out));
  return out;
}

function expectSound(fs: Figure[]) {
  for (const n of numbers(fs.map((f) => f.attrs))) expect(Number.isFinite(n)).toBe(true);
  for (const t of texts(fs)) expect(t).not.toMatch(/NaN|Infinity|undefined/);
}

describe("position box", () => {
  const entry = { timestamp: 1_000, dataIndex: 10, value: 5000 };

  it("a long box placed with its second point at the entry gets stop and target 0.5 % away and reads R:R 1.00", () => {
    const pts = positionBoxPoints(entry, { timestamp: 2_000, dataIndex: 20, value: 5000 }, 1);
    expect(pts.map((p) => p.value)).toEqual([5000, 4975, 5025]);
    const fs = positionBox.createPointFigures(input(pts, { extendData: { direction: 1, hover: true } }));
    expect(texts(fs)).toEqual(["R:R 1.00 · risk 25.00 · reward 25.00"]);
    const [green, red] = ofType(fs, "rect").map(rectOf);
    const entryY = linear(5000);
    expect(green.y + green.height).toBe(entryY); // target above the entry
    expect(red.y).toBe(entryY);
    expectSound(fs);
  });

  it("a short box has its stop above the entry and its target below", () => {
    const pts = positionBoxPoints(entry, { timestamp: 2_000, dataIndex: 20, value: 4990 }, -1);
    expect(pts[1].value).toBe(5010);
    expect(pts[2].value).toBe(4990);
    const fs = positionBox.createPointFigures(input(pts, { extendData: { direction: -1, hover: true } }));
    const [green, red] = ofType(fs, "rect").map(rectOf);
    expect(red.y + red.height).toBe(linear(5000));
    expect(green.y).toBe(linear(5000));
  });

  it("reads the ratio from the three kept points: a target twice the stop's distance gives R:R 2.00", () => {
    const pts = [{ dataIndex: 10, value: 100 }, { dataIndex: 10, value: 95 }, { dataIndex: 30, value: 110 }];
    const fs = positionBox.createPointFigures(input(pts, { extendData: { direction: 1, hover: true } }));
    expect(texts(fs)).toEqual(["R:R 2.00 · risk 5.00 · reward 10.00"]);
    // left-aligned 4 px inside the box, 4 px above the higher of entry and target
    expect(fs.find((f) => f.type === "text")?.attrs).toMatchObject({ x: 84, y: linear(110) - 4, align: "left" });
  });

  it("shows the label only while hovered or placed, and with nothing at risk the ratio is 0", () => {
    const pts = [{ dataIndex: 10, value: 100 }, { dataIndex: 10, value: 100 }, { dataIndex: 30, value: 110 }];
    expect(texts(positionBox.createPointFigures(input(pts, { extendData: { direction: 1, hover: false } })))).toEqual([]);
    expect(texts(positionBox.createPointFigures(input(pts, { extendData: { direction: 1, hover: true } })))).toEqual(["R:R 0.00 · risk 0.00 · reward 10.00"]);
  });

  it("while placing mirrors stop and target around the entry on screen, and one placed point is a dot", () => {
    const two = [{ dataIndex: 10, value: 5000 }, { dataIndex: 12, value: 4980 }];
    for (const dir of [1, -1] as const) {
      const fs = positionBox.createPointFigures(input(two, { step: 2, extendData: { direction: dir } }));
      const [green, red] = ofType(fs, "rect").map(rectOf);
      const entryY = linear(5000);
      const dy = Math.abs(linear(4980) - entryY);
      expect(green.height).toBeCloseTo(dy);
      expect(red.height).toBeCloseTo(dy);
      expect(dir === 1 ? green.y < entryY : green.y >= entryY).toBe(true);
      // narrower than 30 px: widened to 90 from its left edge
      expect(green).toMatchObject({ x: 80, width: 90 });
      expect(texts(fs)).toEqual(["R:R 1.00 · risk 20.00 · reward 20.00"]);
    }
    const one = positionBox.createPointFigures(input([{ dataIndex: 10, value: 5000 }], { step: 2, extendData: { direction: 1 } }));
    expect(one).toEqual([{ type: "circle", attrs: { x: 80, y: linear(5000), r: 3 }, styles: { style: "fill", color: "#42a5f5" } }]);
  });
});

describe("measure and price range", () => {
  it.each([
    ["up", 5000, 5012.5, 10, 24, "+12.50 (+0.25%) · 14 bars", "#26a69a"],
    ["down keeps its own minus", 5000, 4987.5, 10, 24, "-12.50 (-0.25%) · 14 bars", "#ef5350"],
    ["from a price of 0", 0, 0.5, 3, 5, "+0.50000 (+0.00%) · 2 bars", "#26a69a"],
    ["from 0 downward", 0, -2, 3, 5, "-2.00000 (+0.00%) · 2 bars", "#ef5350"],
    ["equal prices, one bar", 42, 42, 7, 7, "+0.000 (+0.00%) · 0 bars", "#26a69a"],
    ["backwards in time", 1.25, 1.2, 24, 10, "-0.050 (-4.00%) · 14 bars", "#ef5350"],
  ])("%s", (_n, a, b, ia, ib, label, color) => {
    const pts = [{ dataIndex: ia, value: a }, { dataIndex: ib, value: b }];
    for (const noChart of [false, true]) {
      const fs = measureTool.createPointFigures(input(pts, { noChart }));
      expect(texts(fs)).toEqual([label]);
      expectSound(fs);
      const box = fs.find((f) => f.type === "rect");
      expect(box?.styles).toMatchObject({ borderColor: color });
      expect(ofType(fs, "line")[0].styles).toMatchObject({ style: "dashed", dashedValue: [4, 4], color });
    }
  });

  it("centres the measure's label 6 px above its rectangle", () => {
    const fs = measureTool.createPointFigures(input([{ dataIndex: 10, value: 5000 }, { dataIndex: 24, value: 5012.5 }]));
    const r = rectOf(fs[0]);
    expect(fs[2].attrs).toMatchObject({ x: r.x + r.width / 2, y: r.y - 6, align: "center" });
    expect(fs[2].styles).toMatchObject({ color: "#0b0e13", size: 11, backgroundColor: "#26a69a", paddingLeft: 5, paddingTop: 2, borderRadius: 3 });
  });

  it("price range: change and percent over a box widened to 90 px when narrow", () => {
    const fs = priceRange.createPointFigures(input([{ dataIndex: 10, value: 200 }, { dataIndex: 12, value: 190 }]));
    expect(texts(fs)).toEqual(["-10.00 (-5.00%)"]);
    expect(rectOf(fs[0])).toMatchObject({ x: 80, width: 90 });
    expect(fs[0].styles).toMatchObject({ color: "rgba(239,83,80,0.13)", borderColor: "#ef5350" });
    const lines = ofType(fs, "line").map(lineEnds);
    expect(lines).toEqual([
      [{ x: 80, y: linear(200) }, { x: 170, y: linear(200) }],
      [{ x: 80, y: linear(190) }, { x: 170, y: linear(190) }],
    ]);
    const wide = priceRange.createPointFigures(input([{ dataIndex: 10, value: 0 }, { dataIndex: 40, value: 3 }]));
    expect(texts(wide)).toEqual(["+3.00000 (+0.00%)"]);
    expect(rectOf(wide[0])).toMatchObject({ x: 80, width: 240 });
  });

  it("while placing shows a dot at the first point", () => {
    const fs = measureTool.createPointFigures(input([{ dataIndex: 10, value: 5000 }, { dataIndex: 12, value: 5010 }], { step: 2 }));
    expect(fs.at(-1)).toEqual({ type: "circle", attrs: { x: 80, y: linear(5000), r: 3 }, styles: { style: "fill", color: "#42a5f5" } });
    expect(measureTool.createPointFigures(input([{ dataIndex: 10, value: 5000 }], { step: 2 }))).toHaveLength(1);
  });
});

describe("Fibonacci", () => {
  const levelYs = (fs: Figure[]) => ofType(fs, "line").filter((f) => (f.styles as { color: string }).color !== "#6b7280").map((f) => lineEnds(f)[0].y);

  it("a retracement or extension whose first two points share a price draws nothing", () => {
    expect(fibRetracement.createPointFigures(input([{ dataIndex: 1, value: 50 }, { dataIndex: 9, value: 50 }]))).toEqual([]);
    expect(fibExtension.createPointFigures(input([{ dataIndex: 1, value: 50 }, { dataIndex: 9, value: 50 }, { dataIndex: 12, value: 60 }]))).toEqual([]);
  });

  it("retracement labels: US grouping with the decimals of the second price, level in percent", () => {
    const fs = fibRetracement.createPointFigures(input([{ dataIndex: 1, value: 4000 }, { dataIndex: 9, value: 5000 }]));
    expect(texts(fs)).toEqual([
      "4,000.00 (0.0%)", "4,236.00 (23.6%)", "4,382.00 (38.2%)", "4,500.00 (50.0%)", "4,618.00 (61.8%)", "4,786.00 (78.6%)", "5,000.00 (100.0%)",
    ]);
    expect(fs.find((f) => f.type === "text")).toMatchObject({ attrs: { x: 996, align: "right" }, styles: { color: "#4c9aff", size: 10 } });
    const below1 = texts(fibRetracement.createPointFigures(input([{ dataIndex: 1, value: 0.5 }, { dataIndex: 9, value: 0.75 }])));
    expect(below1[6]).toBe("0.75000 (100.0%)");
  });

  it.each([[150, 2], [100, 2], [99.99, 3], [1, 3], [0.9999, 5], [0, 5], [-250, 2], [-2, 3]])("decimals of %s: %s", (r, d) => {
    expect(priceDecimals(r)).toBe(d);
  });

  it("extension levels from the third point, labelled level then price", () => {
    const pts = [{ dataIndex: 1, value: 4000 }, { dataIndex: 5, value: 4100 }, { dataIndex: 9, value: 4050 }];
    const fs = fibExtension.createPointFigures(input(pts));
    expect(texts(fs)).toEqual(["0 (4050.00)", "0.382 (4088.20)", "0.618 (4111.80)", "1 (4150.00)", "1.382 (4188.20)", "1.618 (4211.80)", "2.618 (4311.80)"]);
    const levelLine = ofType(fs, "line").find((f) => (f.styles as { color: string }).color === "#f0b429");
    expect(lineEnds(levelLine!)[0].x).toBe(9 * BAR);
    expect(ofType(fs, "line").filter((f) => (f.styles as { style: string }).style === "dashed")).toHaveLength(2);
  });

  it("on a log axis each level stands at its own price, not at a straight share of the pixels", () => {
    const log: Axis = (v) => 600 - 200 * Math.log10(v);
    const a = 10;
    const b = 1000;
    const fs = fibRetracement.createPointFigures(input([{ dataIndex: 1, value: a }, { dataIndex: 9, value: b }], { axis: log }));
    expect(levelYs(fs)).toEqual(RETRACEMENT_LEVELS.map((k) => log(a + k * (b - a))));
    // The half level (505) sits far from the pixel midpoint, which is where 100 would be.
    expect(Math.abs(log(505) - log(100))).toBeGreaterThan(100);

    // Extension levels that fall to 0 or below have no place on a log axis and are left out.
    const down = fibExtension.createPointFigures(input([{ dataIndex: 1, value: 100 }, { dataIndex: 5, value: 20 }, { dataIndex: 9, value: 60 }], { axis: log }));
    const prices = EXTENSION_LEVELS.map((k) => 60 + k * (20 - 100)).filter((p) => p > 0);
    expect(levelYs(down)).toEqual(prices.map(log));
    expectSound(down);
  });

  it("leaves out levels above or below the pane, and all of them left of it past its right edge", () => {
    const fs = fibRetracement.createPointFigures(inputAt([{ value: 100 }, { value: 200 }], [{ x: 8, y: 500 }, { x: 72, y: -300 }], { axis: null }));
    // heights 500 - k * 800: only the levels from 0 to 0.618 stand within the 600-px pane
    expect(texts(fs)).toEqual(["100.00 (0.0%)", "123.60 (23.6%)", "138.20 (38.2%)", "150.00 (50.0%)", "161.80 (61.8%)"]);
    const right = fibRetracement.createPointFigures(inputAt([{ value: 100 }, { value: 200 }], [{ x: 1200, y: 500 }, { x: 1300, y: 100 }], { axis: null }));
    expect(texts(right)).toEqual([]);
  });

  it("without an axis, heights are interpolated between the first two points", () => {
    const pts = [{ dataIndex: 1, value: 100 }, { dataIndex: 9, value: 200 }];
    const fs = fibRetracement.createPointFigures(inputAt(pts, [{ x: 8, y: 500 }, { x: 72, y: 100 }], { axis: null }));
    const want = RETRACEMENT_LEVELS.map((k) => 500 - k * 400);
    expect(levelYs(fs)).toHaveLength(want.length);
    levelYs(fs).forEach((y, i) => expect(y).toBeCloseTo(want[i], 9));
  });

  it("while placing, dots at each placed point", () => {
    const fs = fibExtension.createPointFigures(input([{ dataIndex: 1, value: 10 }, { dataIndex: 5, value: 20 }, { dataIndex: 7, value: 15 }], { step: 3 }));
    expect(ofType(fs, "circle").map((f) => f.attrs)).toEqual([{ x: 8, y: linear(10), r: 3 }, { x: 40, y: linear(20), r: 3 }]);
  });
});

describe("pitchfork and arrow", () => {
  const fork = (c: XY[]) => pitchfork.createPointFigures(inputAt(c.map(() => ({ value: 1 })), c, { width: 1000 }));

  it("runs the median and both side lines to the right edge in the pivot-to-middle direction", () => {
    const fs = fork([{ x: 100, y: 300 }, { x: 300, y: 200 }, { x: 300, y: 400 }]);
    expect(fs.map(lineEnds)).toEqual([
      [{ x: 300, y: 200 }, { x: 300, y: 400 }],
      [{ x: 100, y: 300 }, { x: 1000, y: 300 }],
      [{ x: 300, y: 200 }, { x: 1000, y: 200 }],
      [{ x: 300, y: 400 }, { x: 1000, y: 400 }],
    ]);
    expect(fs.map((f) => (f.styles as { size: number }).size)).toEqual([1, 1.5, 1, 1]);
    expect(fs.every((f) => (f.styles as { color: string }).color === "#ab47bc")).toBe(true);
    const sloped = fork([{ x: 0, y: 500 }, { x: 100, y: 300 }, { x: 100, y: 500 }]);
    expect(lineEnds(sloped[1])[1]).toEqual({ x: 1000, y: 500 - 1000 });
  });

  it("with its pivot straight below the middle, only the P1 to P2 segment has length", () => {
    const fs = fork([{ x: 200, y: 500 }, { x: 150, y: 100 }, { x: 250, y: 200 }]);
    const lengths = fs.map((f) => {
      const [a, b] = lineEnds(f);
      return Math.hypot(b.x - a.x, b.y - a.y);
    });
    expect(lengths[0]).toBeGreaterThan(0);
    expect(lengths.slice(1)).toEqual([0, 0, 0]);
    expectSound(fs);
  });

  it("an arrow's head has its tip at the second point and corners 11 px back, turned 0.42 rad", () => {
    const fs = arrowLine.createPointFigures(inputAt([{ value: 1 }, { value: 2 }], [{ x: 0, y: 0 }, { x: 100, y: 0 }]));
    expect(fs[0]).toMatchObject({ type: "line", styles: { color: "#e0a23b", size: 2 } });
    const [tip, c1, c2] = (fs[1].attrs as { coordinates: XY[] }).coordinates;
    expect(tip).toEqual({ x: 100, y: 0 });
    for (const c of [c1, c2]) expect(Math.hypot(c.x - 100, c.y)).toBeCloseTo(11);
    expect(Math.atan2(c1.y, 100 - c1.x)).toBeCloseTo(-0.42);
    expect(Math.atan2(c2.y, 100 - c2.x)).toBeCloseTo(0.42);
    expectSound(arrowLine.createPointFigures(inputAt([{ value: 1 }, { value: 1 }], [{ x: 5, y: 5 }, { x: 5, y: 5 }])));
  });
});

describe("rectangle and circle", () => {
  it("draw an outline with a faint fill between their two points", () => {
    const r = rectangle.createPointFigures(inputAt([{ value: 1 }, { value: 2 }], [{ x: 50, y: 80 }, { x: 10, y: 20 }]));
    expect(r).toEqual([{ type: "rect", attrs: { x: 10, y: 20, width: 40, height: 60 }, styles: expect.objectContaining({ style: "stroke_fill", borderSize: 1 }) }]);
    const c = circle.createPointFigures(inputAt([{ value: 1 }, { value: 2 }], [{ x: 10, y: 10 }, { x: 13, y: 14 }]));
    expect(c[0]).toMatchObject({ type: "circle", attrs: { x: 10, y: 10, r: 5 } });
  });
});

describe("templates", () => {
  it("a finished drawing wholly outside the pane draws nothing", () => {
    const far = [{ dataIndex: -400, value: 5000 }, { dataIndex: -380, value: 5010 }, { dataIndex: -390, value: 4990 }];
    for (const t of [measureTool, priceRange, positionBox, arrowLine, rectangle, circle]) {
      expect(t.createPointFigures(input(far.slice(0, t.totalStep - 1), { extendData: { direction: 1, hover: true } }))).toEqual([]);
    }
  });

  it.each([
    ["measureTool", 2, false], ["priceRange", 2, true], ["positionBox", 2, true], ["arrowLine", 2, false],
    ["fibRetracement", 2, false], ["fibExtension", 3, false], ["pitchfork", 3, false], ["rect", 2, true], ["circle", 2, true],
  ])("%s: %s points, handles %s", (name, points, handles) => {
    const t = DRAWING_TEMPLATES.find((x) => x.name === name);
    expect(t).toMatchObject({ totalStep: points + 1, needDefaultPointFigure: handles });
  });

  it("draw nothing unsound from points without prices or at one spot", () => {
    const bare = [{ dataIndex: 3 }, { dataIndex: 3 }, { dataIndex: 3 }];
    const zero = [{ dataIndex: 3, value: 0 }, { dataIndex: 3, value: 0 }, { dataIndex: 3, value: 0 }];
    for (const t of DRAWING_TEMPLATES) {
      for (const pts of [bare, zero]) {
        for (const step of [DRAW_FINISHED, 2, 3]) {
          expectSound(t.createPointFigures(input(pts.slice(0, t.totalStep - 1), { step })));
        }
      }
    }
  });
});
