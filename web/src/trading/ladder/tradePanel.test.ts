import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { MemoryStorage } from "../accounts/testkit";
import { autoPlacement, bestPrices, DEFAULT_PLACEMENT, dragPlacement, fitPlacement, PANEL_KEY, positionText, readPlacement, stepQty, writePlacement } from "./tradePanel";

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  setStorageForTests(storage);
});
afterEach(() => setStorageForTests(undefined));

describe("quantity stepper", () => {
  it.each([
    ["EURUSD at its step", 0.01, 0.01, -1, 0.01],
    ["EURUSD up", 0.01, 0.01, 1, 0.02],
    ["EURUSD up from 0.07", 0.07, 0.01, 1, 0.08],
    ["ES down to one", 2, 1, -1, 1],
    ["ES never below one", 1, 1, -1, 1],
    ["ES up", 1, 1, 1, 2],
    ["no step means 1", 3, undefined, 1, 4],
  ] as const)("%s", (_, q, step, dir, want) => {
    expect(stepQty(q, step, dir)).toBe(want);
  });
});

describe("placement", () => {
  const area = { width: 1200, height: 600 };
  const panel = { width: 240, height: 120 };

  it("reads the default from nothing or from anything unreadable", () => {
    expect(readPlacement()).toEqual(DEFAULT_PLACEMENT);
    for (const bad of ["{", "[]", '{"x":"1","y":2,"locked":false}', '{"x":1,"y":2}', "null"]) {
      storage.data.set(PANEL_KEY, bad);
      expect(readPlacement()).toEqual(DEFAULT_PLACEMENT);
    }
    writePlacement({ x: 30, y: 60, locked: true });
    expect(readPlacement()).toEqual({ x: 30, y: 60, locked: true });
  });

  it("first fit places it 80 px in from the right; later fits pull it back inside", () => {
    expect(fitPlacement(DEFAULT_PLACEMENT, area, panel)).toEqual({ x: 880, y: 46, locked: false });
    expect(fitPlacement({ x: -1, y: 46, locked: false }, { width: 250, height: 600 }, panel).x).toBe(12);
    expect(fitPlacement({ x: 2000, y: 46, locked: true }, area, panel)).toEqual({ x: 952, y: 46, locked: true });
    expect(fitPlacement({ x: 2, y: 900, locked: false }, area, panel)).toEqual({ x: 8, y: 472, locked: false });
    const inside = { x: 100, y: 100, locked: false };
    expect(fitPlacement(inside, area, panel)).toBe(inside);
  });

  it("a narrow area squeezes it to the edge, and sizes not laid out yet leave it alone", () => {
    expect(fitPlacement({ x: 500, y: 46, locked: false }, { width: 200, height: 100 }, panel)).toEqual({ x: 8, y: 0, locked: false });
    const p = { x: 2000, y: 46, locked: false };
    expect(fitPlacement(p, { width: 79, height: 600 }, panel)).toBe(p);
    expect(fitPlacement(p, area, { width: 19, height: 100 })).toBe(p);
  });

  it("a handle drag follows the pointer from the left edge and stays inside", () => {
    const p = { x: -1, y: 46, locked: false };
    expect(dragPlacement(p, 946, -100, 20, area, panel)).toEqual({ x: 846, y: 66, locked: false });
    expect(dragPlacement(p, 946, 500, -100, area, panel)).toEqual({ x: 952, y: 0, locked: false });
    expect(dragPlacement(p, 100, -300, 1000, area, panel)).toEqual({ x: 0, y: 472, locked: false });
  });
});

describe("readouts", () => {
  it.each([
    [{ qty: 0, avg: 0 }, undefined, "Flat"],
    [{ qty: 2, avg: 5000.25 }, undefined, "+2 @ 5000.25"],
    [{ qty: -0.03, avg: 1.0854 }, 0.01, "-0.03 @ 1.09"],
  ])("position %j reads %s", (pos, step, want) => {
    expect(positionText(pos, step)).toBe(want);
  });

  it("best bid and ask fall back to the last price", () => {
    expect(bestPrices({ last: 100, bids: [{ price: 99.99, size: 1 }], asks: [] })).toEqual({ bid: 99.99, ask: 100 });
  });
});

describe("where a panel not placed by the user goes", () => {
  const panel = { width: 260, height: 84 };
  const box = (left: number, top: number, w: number, h: number) => ({ left, top, right: left + w, bottom: top + h });
  it("alone over one chart: 80 px in from the right at its height, unless that covers the legend", () => {
    const area = { width: 1200, height: 800 };
    const cell = box(40, 0, 1160, 800);
    expect(autoPlacement(area, panel, [cell], [box(50, 6, 200, 22)], 46)).toEqual({ x: 860, y: 46 });
    // a legend reaching under that place sends it to the cell's bottom left
    expect(autoPlacement(area, panel, [cell], [box(850, 30, 200, 80)], 46)).toEqual({ x: 48, y: 800 - 84 - 56 });
  });
  it("in a 2×2 grid: the bottom left cell's bottom left corner, clear of every header and legend", () => {
    const area = { width: 882, height: 790 };
    const cells = [box(40, 0, 420, 394), box(462, 0, 420, 394), box(40, 396, 420, 394), box(462, 396, 420, 394)];
    const avoid = cells.flatMap((c) => [box(c.left + 10, c.top + 6, 250, 22), box(c.left + 10, c.top + 30, 200, 80)]);
    const p = autoPlacement(area, panel, cells, avoid, 46);
    expect(p).toEqual({ x: 48, y: 790 - 84 - 56 });
    // the bottom left corner taken by a replay bar: the next clear corner
    const bar = box(60, 660, 380, 60);
    expect(autoPlacement(area, panel, cells, [...avoid, bar], 46)).toEqual({ x: 462 + 8, y: 790 - 84 - 56 });
  });
  it("where nothing is clear, the place that covers the least", () => {
    const area = { width: 400, height: 300 };
    const cells = [box(0, 0, 400, 300)];
    const everywhere = box(0, 0, 400, 300);
    const corner = box(8, 160, 120, 84);
    const p = autoPlacement(area, panel, cells, [everywhere, corner], 46);
    expect(p).not.toEqual({ x: 8, y: 160 });
  });
});
