import { afterEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import {
  CHART_KEYS, DEFAULT_FAVS, readChartSettings, readChartType, readCustom, readDockHeight, readFavs, readInterval,
} from "./chartKeys";

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), map: m };
}

afterEach(() => setStorageForTests(undefined));

describe("stored keys", () => {
  it.each([
    [undefined, 1], ["0", 1], ["x", 1], ["", 1], ["4.6", 5], ["240", 240], ["-3", 1], ["Infinity", 1],
  ])("interval %j reads as %d", (stored, want) => {
    setStorageForTests(memory(stored === undefined ? {} : { [CHART_KEYS.tf]: stored }));
    expect(readInterval()).toBe(want);
  });

  it.each([[undefined, 280], ["100", 280], ["700", 280], ["140", 140], ["640", 640], ["abc", 280]])("dock height %j reads as %d", (stored, want) => {
    setStorageForTests(memory(stored === undefined ? {} : { [CHART_KEYS.dockHeight]: stored }));
    expect(readDockHeight()).toBe(want);
  });

  it("falls back for unknown chart types, bad favourite lists and bad custom lists", () => {
    setStorageForTests(memory({
      [CHART_KEYS.type]: "renko", [CHART_KEYS.favs]: "[1,2]", [CHART_KEYS.custom]: "[7, 0]",
    }));
    expect(readChartType()).toBe("candle_solid");
    expect(readFavs()).toEqual(DEFAULT_FAVS);
    expect(readCustom()).toEqual([]);
    setStorageForTests(memory({ [CHART_KEYS.type]: "area", [CHART_KEYS.favs]: '["m3"]', [CHART_KEYS.custom]: "[140, 7, 7]" }));
    expect(readChartType()).toBe("area");
    expect(readFavs()).toEqual(["m3"]);
    expect(readCustom()).toEqual([7, 140]);
  });

  it("lays stored chart settings over the defaults, field by field", () => {
    setStorageForTests(memory({ [CHART_KEYS.settings]: '{"invert":true,"indTip":"bogus","lastPrice":"no"}' }));
    expect(readChartSettings()).toEqual({ invert: true, lastPrice: true, indTip: "always" });
    setStorageForTests(memory({ [CHART_KEYS.settings]: "{not json" }));
    expect(readChartSettings()).toEqual({ invert: false, lastPrice: true, indTip: "always" });
  });

  it("reads defaults when storage itself throws", () => {
    setStorageForTests({ getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); } });
    expect(readInterval()).toBe(1);
    expect(readFavs()).toEqual(DEFAULT_FAVS);
  });
});
