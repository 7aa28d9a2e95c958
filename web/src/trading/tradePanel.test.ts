import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../app/storage";
import { MemoryStorage } from "./testkit";
import { bestPrices, DEFAULT_PLACEMENT, dragPlacement, fitPlacement, PANEL_KEY, positionText, readPlacement, stepQty, writePlacement } from "./tradePanel";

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
