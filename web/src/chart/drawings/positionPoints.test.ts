import { describe, expect, it } from "vitest";
import { positionBoxPoints } from "./positionPoints";

describe("position box", () => {
  it("rewrites two points into entry, stop and target", () => {
    const pts = positionBoxPoints({ timestamp: 1, value: 100 }, { timestamp: 2, value: 104 }, 1);
    expect(pts).toEqual([{ timestamp: 1, value: 100 }, { timestamp: 1, dataIndex: undefined, value: 96 }, { timestamp: 2, dataIndex: undefined, value: 104 }]);
    const short = positionBoxPoints({ timestamp: 1, value: 100 }, { timestamp: 2, value: 100 }, -1);
    expect(short[1].value).toBeCloseTo(100.5);
    expect(short[2].value).toBeCloseTo(99.5);
    const neg = positionBoxPoints({ timestamp: 1, value: -20 }, { timestamp: 2, value: -20 }, 1);
    expect(neg[2].value).toBeCloseTo(-19.9);
  });
});
