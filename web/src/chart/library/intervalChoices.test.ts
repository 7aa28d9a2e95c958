import { describe, expect, it } from "vitest";
import { DEFAULT_FAVS } from "./chartKeys";
import { applyCustomText, intervalId, intervalName, moreButtonText, pinnedIntervals, removeCustom, toggleFav } from "./intervalChoices";

describe("intervals and favourites", () => {
  it("typing 240 selects the 4-hour row and adds no custom interval; 7m adds 7", () => {
    expect(applyCustomText("240", [])).toEqual({ interval: 240, custom: [] });
    expect(intervalId(240)).toBe("h4");
    expect(applyCustomText("7m", [140])).toEqual({ interval: 7, custom: [7, 140] });
    expect(applyCustomText("7m", [7])).toEqual({ interval: 7, custom: [7] });
    expect(applyCustomText("nonsense", [])).toBeUndefined();
  });

  it("pinned buttons follow the table, then custom lengths ascending", () => {
    const pins = pinnedIntervals(["c140", "h1", "m1", "c7", "t1"], [140, 7]);
    expect(pins.map((r) => r.id)).toEqual(["m1", "h1", "c7", "c140"]);
    expect(pins.map((r) => r.label)).toEqual(["1m", "1h", "7m", "2h20m"]);
  });

  it("removing the custom interval in use keeps the interval but drops its pin", () => {
    const favs = [...DEFAULT_FAVS, "c7"];
    const r = removeCustom([7, 140], favs, 7);
    expect(r.custom).toEqual([140]);
    expect(r.favs).toEqual(DEFAULT_FAVS);
    // the pane keeps 7 as its interval: the menu button now names it
    expect(moreButtonText(7, r.favs, r.custom)).toBe("7m ▾");
    expect(moreButtonText(5, r.favs, r.custom)).toBe("▾");
  });

  it("names intervals by their table label, else in minutes", () => {
    expect(intervalName(60)).toBe("1h");
    expect(intervalName(140)).toBe("140m");
    expect(intervalName(1440)).toBe("1D");
  });

  it("toggles a favourite on and off", () => {
    expect(toggleFav(["m1"], "m5")).toEqual(["m1", "m5"]);
    expect(toggleFav(["m1", "m5"], "m1")).toEqual(["m5"]);
  });
});
