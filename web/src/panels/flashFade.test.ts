import { describe, expect, it } from "vitest";
import { easeOut, FlashFade, flashAt } from "./flashFade";

describe("the watchlist's price flash", () => {
  it("fades as CSS ease-out does, from the flash colour to nothing over half a second", () => {
    // Reference points of cubic-bezier(0, 0, 0.58, 1).
    expect(easeOut(0.5)).toBeCloseTo(0.6846, 4);
    expect(easeOut(0.25)).toBeCloseTo(0.3781, 4);
    expect([easeOut(-1), easeOut(0), easeOut(1), easeOut(2)]).toEqual([0, 0, 1, 1]);
    expect(flashAt("#26a69a66", 0)).toBe("rgba(38, 166, 154, 0.4)");
    expect(flashAt("#ef535066", 250)).toBe(`rgba(239, 83, 80, ${Number((0.4 * (1 - 0.6846431874)).toFixed(4))})`);
    expect(flashAt("#26a69a66", 500)).toBeNull();
    const alphas = [0, 50, 100, 200, 300, 400, 499].map((ms) => Number(/([\d.]+)\)$/.exec(flashAt("#26a69a66", ms)!)![1]));
    expect(alphas).toEqual([...alphas].sort((a, b) => b - a));
  });

  it("steps each cell in the view's turns until it has faded, a new price starting it again", () => {
    let now = 0;
    let asks = 0;
    const fade = new FlashFade<{ style: { backgroundColor: string } }>(() => asks++, () => now);
    const a = { style: { backgroundColor: "" } };
    const b = { style: { backgroundColor: "" } };
    fade.start(a, "#26a69a66");
    expect(a.style.backgroundColor).toBe("rgba(38, 166, 154, 0.4)");
    now = 300;
    fade.start(b, "#ef535066");
    fade.step();
    expect(a.style.backgroundColor).toBe(flashAt("#26a69a66", 300));
    now = 450;
    fade.start(a, "#ef535066");
    now = 600;
    fade.step();
    // a started again at 450, in the new colour.
    expect(b.style.backgroundColor).toBe(flashAt("#ef535066", 300));
    expect(a.style.backgroundColor).toBe(flashAt("#ef535066", 150));
    const before = asks;
    now = 1000;
    fade.step();
    expect([a.style.backgroundColor, b.style.backgroundColor]).toEqual(["", ""]);
    // Nothing left: no further turn is asked for.
    expect(asks).toBe(before);
  });
});
