import { describe, expect, it } from "vitest";
import { equityCurve, equityGeometry } from "./equityCurve";

const pts = (...v: number[]) => v.map((equity_r) => ({ equity_r }));

describe("equity curve", () => {
  it("needs two points", () => {
    expect(equityGeometry([])).toBeNull();
    expect(equityGeometry(pts(1))).toBeNull();
    expect(equityCurve(pts(1))).toBeNull();
  });

  it("spans min(0, low) to max(0, high) and colours each step by its end value", () => {
    const g = equityGeometry(pts(1, -1, 2))!;
    expect(g.zeroY).toBeCloseTo(80);
    expect(g.segments).toEqual([
      { x1: 0, y1: 120 - (2 / 3) * 120, x2: 260, y2: 120, color: "#ef5350" },
      { x1: 260, y1: 120, x2: 520, y2: 0, color: "#26a69a" },
    ]);
  });

  it("a flat zero line counts its range as 1; more than 240 values are thinned", () => {
    expect(equityGeometry(pts(0, 0))!.segments[0]).toMatchObject({ y1: 120, y2: 120, color: "#26a69a" });
    const many = equityGeometry(pts(...Array.from({ length: 1000 }, (_, i) => i)))!;
    expect(many.segments).toHaveLength(239);
    expect(many.segments[1].y1).toBeCloseTo(120 - (4 / 995) * 120);
    expect(many.segments[238].y2).toBe(0);
  });
});
