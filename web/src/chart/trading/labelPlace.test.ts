import { describe, expect, it } from "vitest";
import { clipOutside, placeLabel, type Box } from "./labelPlace";

// A 400 px pane; the label block's own place is against its right edge, 100 × 16 px, at 50 … 66 px.
const pane = { left: 0, right: 400 };
const label: Box = { left: 300, top: 50, right: 400, bottom: 66 };
const box = (left: number, right: number, top = 40, bottom = 120): Box => ({ left, top, right, bottom });

describe("a label under the trade panel", () => {
  it.each([
    ["no panel", null, label, pane, 300, false],
    ["panel above the label's rows", box(280, 390, 0, 50), label, pane, 300, false],
    ["panel below the label's rows", box(280, 390, 66, 150), label, pane, 300, false],
    ["panel left of the label", box(20, 300), label, pane, 300, false],
    ["panel over the price axis only", box(400, 480), label, pane, 300, false],
    ["panel over the label: just left of it", box(320, 380), label, pane, 214, false],
    ["panel over one pixel row of it", box(320, 380, 65, 120), label, pane, 214, false],
    ["panel over its start: just left of it", box(250, 340), label, pane, 144, false],
    ["just room left of it, with the gap", box(106, 380), label, pane, 0, false],
    ["no room left of it: right of the panel", box(50, 180), { left: 100, top: 50, right: 200, bottom: 66 }, pane, 186, false],
    // no room on either side inside the pane: it stays and is drawn over the panel
    ["a panel wider than the room left of it, over its right part", box(60, 380), label, pane, 300, true],
    ["no room left of the panel inside a pane that starts at 40", box(140, 380), label, { left: 40, right: 400 }, 300, true],
    ["a panel from the pane's left edge over its start", box(8, 330), label, pane, 300, true],
    ["a panel over the whole pane", box(-10, 420), label, pane, 300, true],
    ["a label wider than its pane", box(0, 50), { left: -20, top: 50, right: 80, bottom: 66 }, { left: 0, right: 80 }, -20, true],
  ] as const)("%s", (_, panel, own, bounds, left, over) => {
    expect(placeLabel(own, panel, bounds)).toEqual({ left, over });
  });
});

describe("a line drawn over the panel", () => {
  it.each([
    ["the panel off the line", 400, 500, ""],
    ["the panel inside it: both ends kept", 100, 300, "polygon(0px 0px, 100px 0px, 100px 11px, 300px 11px, 300px 0px, 400px 0px, 400px 11px, 0px 11px)"],
    ["the panel past its right end", 120, 520, "polygon(0px 0px, 120px 0px, 120px 11px, 400px 11px, 400px 0px, 400px 0px, 400px 11px, 0px 11px)"],
    ["the panel past its left end", -40, 120, "polygon(0px 0px, 0px 0px, 0px 11px, 120px 11px, 120px 0px, 400px 0px, 400px 11px, 0px 11px)"],
  ] as const)("%s", (_, from, to, want) => {
    expect(clipOutside(400, 11, from, to)).toBe(want);
  });
});
