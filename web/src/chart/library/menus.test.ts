import { describe, expect, it } from "vitest";
import { clampMenu } from "./menus";

describe("context menu", () => {
  it("keeps the menu 6 px inside its holder", () => {
    expect(clampMenu(10, 10, 100, 50, 400, 300)).toEqual({ x: 10, y: 10 });
    expect(clampMenu(380, 290, 100, 50, 400, 300)).toEqual({ x: 294, y: 244 });
    expect(clampMenu(-5, 2, 100, 50, 400, 300)).toEqual({ x: 6, y: 6 });
  });
});
