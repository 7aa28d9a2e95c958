import { describe, expect, it } from "vitest";
import { tickDecimals } from "../../app/catalogue";
import { cleanQty, moneyAtLeast, priceDiff, snapToTick } from "./num";

describe("snapToTick", () => {
  it.each<[number, number, number]>([
    [99.13, 0.25, 99.25],
    [1.08537, 0.00001, 1.08537],
    [1.085374, 0.00001, 1.08537],
    [110.3, 0.015625, 110.296875],
    [0.0067123, 0.0000005, 0.0067125],
    [5003, 5, 5005],
    [70.004, 0.01, 70],
  ])("%s on tick %s → %s", (p, tick, want) => {
    expect(snapToTick(p, tick)).toBe(want);
    expect(snapToTick(p, tick, tickDecimals(tick))).toBe(want);
  });

  it("leaves the price alone without a usable tick", () => {
    expect(snapToTick(1.2345, 0)).toBe(1.2345);
    expect(snapToTick(1.2345, NaN)).toBe(1.2345);
  });
});

describe("cleaning", () => {
  it.each<[number, number]>([
    [0.1 + 0.2 - 0.3, 0],
    [0.1 + 0.2, 0.3],
    [-(0.1 + 0.2), -0.3],
    [3, 3],
  ])("cleanQty(%s) = %s", (q, want) => {
    expect(cleanQty(q)).toBe(want);
  });

  it.each<[number, number, number]>([
    [4000.1, 4000, 0.1],
    [1.08542, 1.08537, 0.00005],
    [0.0067125, 0.006712, 0.0000005],
    [100, 100, 0],
  ])("priceDiff(%s, %s) = %s", (a, b, want) => {
    expect(priceDiff(a, b)).toBe(want);
  });

  it("money limits compare up to a micro-dollar", () => {
    expect(moneyAtLeast(499.99999999997, 500)).toBe(true);
    expect(moneyAtLeast(499.99, 500)).toBe(false);
  });
});
