import { describe, expect, it } from "vitest";
import { shortcutTool } from "./shortcuts";

describe("shortcuts", () => {
  const k = (key: string, extra: Partial<{ shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean; editable: boolean; code: string }> = {}) =>
    ({ key, altKey: true, shiftKey: false, ctrlKey: false, metaKey: false, editable: false, ...extra });

  it.each([
    ["Alt T starts a trend line", k("t"), true, "Trend line"],
    ["Alt Shift R starts the rectangle", k("R", { shiftKey: true }), true, "Rectangle"],
    ["Alt R without Shift starts nothing", k("r"), true, undefined],
    ["Alt Shift T starts nothing", k("T", { shiftKey: true }), true, undefined],
    ["typing in a field does nothing", k("t", { editable: true }), true, undefined],
    ["Control held does nothing", k("t", { ctrlKey: true }), true, undefined],
    ["no Alt does nothing", k("t", { altKey: false }), true, undefined],
    ["an unfocused shared pane does nothing", k("t"), false, undefined],
    ["a layout's Alt character still names the key", k("†", { code: "KeyT" }), true, "Trend line"],
  ])("%s", (_name, key, active, want) => {
    expect(shortcutTool(key, active)?.label).toBe(want);
  });
});
