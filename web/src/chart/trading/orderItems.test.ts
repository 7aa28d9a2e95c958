import { describe, expect, it } from "vitest";
import { findInstrument } from "../../app/catalogue";
import { menuPrice, orderItems } from "./orderItems";

describe("context menu", () => {
  it("snaps the clicked price to the tick without float noise", () => {
    expect(menuPrice(99.13, 0.25)).toBe(99.25);
    expect(menuPrice(1.085371, 0.00001)).toBe(1.08537);
    expect(String(menuPrice(0.3000000004, 0.1))).toBe("0.3");
  });

  it("offers Buy and Sell only with the paper broker or during replay", () => {
    const es = findInstrument("ES")!;
    const base = { price: 99.25, current: 100, qty: 1, instrument: es };
    expect(orderItems({ ...base, paper: false, replay: false })).toEqual([]);
    expect(orderItems({ ...base, paper: true, replay: false }).map((i) => i.label)).toEqual(["Buy limit 1 @ 99.25", "Sell stop 1 @ 99.25"]);
    expect(orderItems({ ...base, paper: false, replay: true }).map((i) => i.kind)).toEqual(["limit", "stop"]);
    expect(orderItems({ ...base, price: 101, paper: true, replay: false }).map((i) => i.label)).toEqual(["Buy stop 1 @ 101.00", "Sell limit 1 @ 101.00"]);
    // no current price: the clicked price stands in, so both are limits
    expect(orderItems({ ...base, current: 0, paper: true, replay: false }).map((i) => i.kind)).toEqual(["limit", "limit"]);
    const fx = findInstrument("EURUSD")!;
    expect(orderItems({ price: 1.08537, current: 1.09, qty: 0.01, instrument: fx, paper: true, replay: false })[0].label).toBe("Buy limit 0.01 @ 1.08537");
  });
});
