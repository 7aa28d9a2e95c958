import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { findInstrument } from "../../app/catalogue";
import { setStorageForTests } from "../../app/storage";
import type { Candle } from "../../market/types";
import {
  applyCustomText, CHART_KEYS, clampMenu, DEFAULT_FAVS, firstAtOrAfter, intervalId, intervalName, LiveMerger, menuPrice,
  mergeBar, moreButtonText, orderItems, pinnedIntervals, planDisplay, positionBoxPoints, RateLimiter, readChartSettings,
  readChartType, readCustom, readDockHeight, readFavs, readInterval, removeCustom, resolveZone, shortcutTool, toggleFav,
} from "./paneLogic";

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), map: m };
}

const bar = (time: number, close = 100): Candle => ({ time, open: close, high: close, low: close, close, volume: 1 });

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

describe("merging live bars", () => {
  it("ignores older bars, replaces the same minute, appends later ones", () => {
    const bars = [bar(60), bar(120)];
    expect(mergeBar(bars, bar(60, 5))).toBe(bars);
    expect(mergeBar(bars, bar(120, 7)).map((b) => b.close)).toEqual([100, 7]);
    expect(mergeBar(bars, bar(180, 8)).map((b) => b.time)).toEqual([60, 120, 180]);
    expect(mergeBar([], bar(60))).toEqual([]);
    expect(bars).toHaveLength(2);
  });

  it("changes in place only arrays it made, a slot at a time, and gives a new array for a new bar", () => {
    const history = [bar(60), bar(120)];
    const frozen = JSON.stringify(history);
    const first = mergeBar(history, bar(120, 1));
    expect(first).not.toBe(history);
    expect(JSON.stringify(history)).toBe(frozen);
    const replaced = first[1];
    const tick = mergeBar(first, bar(120, 2));
    expect(tick).toBe(first);
    expect(tick.map((b) => b.close)).toEqual([100, 2]);
    expect(replaced.close).toBe(1);
    const next = mergeBar(tick, bar(180, 3));
    expect(next).not.toBe(tick);
    expect(tick.map((b) => b.time)).toEqual([60, 120]);
    expect(mergeBar(next, bar(180, 4))).toBe(next);
    expect(next.map((b) => [b.time, b.close])).toEqual([[60, 100], [120, 2], [180, 4]]);
  });

  it("keeps both minutes when two arrive within one repaint period, and checks every bar", () => {
    let bars: readonly Candle[] = [bar(0)];
    const checks: number[] = [];
    let scheduled = 0;
    const m = new LiveMerger({
      merge: (b) => (bars = mergeBar(bars, b)),
      check: (c) => checks.push(c),
      schedule: () => scheduled++,
    });
    m.push(bar(60, 1));
    m.push(bar(60, 2));
    m.push(bar(120, 3));
    expect(bars.map((b) => [b.time, b.close])).toEqual([[0, 100], [60, 2]]);
    expect(m.flush()).toEqual({ close: 3, live: true });
    expect(bars.map((b) => b.time)).toEqual([0, 60, 120]);
    expect(m.flush()).toBeUndefined();
    expect(checks).toEqual([1, 2, 3]);
    expect(scheduled).toBe(3);
  });

  it("merges an earlier minute at once, keeps the pending live bar, and checks and marks only live prices", () => {
    let bars: readonly Candle[] = [bar(0)];
    const merged: number[] = [];
    const checks: number[] = [];
    const m = new LiveMerger({
      merge: (b) => {
        merged.push(b.time);
        bars = mergeBar(bars, b);
      },
      check: (c) => checks.push(c),
      schedule: () => {},
    });
    m.push(bar(600, 5));
    m.push(bar(300, 1), false);
    m.push(bar(360, 2), false);
    expect(merged).toEqual([300, 360]);
    expect(m.flush()).toEqual({ close: 5, live: true });
    // A replayed bar of the pending minute takes its place, and its flush is no live price.
    m.push(bar(660, 6));
    m.push(bar(660, 6.5), false);
    expect(m.flush()).toEqual({ close: 6.5, live: false });
    expect(checks).toEqual([5, 6]);
  });

  it("says a settled bar is settled whether merged at once, flushed by a newer bar or flushed when due", () => {
    const merged: [number, boolean][] = [];
    const m = new LiveMerger({ merge: (b, settled) => merged.push([b.time, settled]), check: () => {}, schedule: () => {} });
    m.push(bar(600, 5));
    m.push(bar(300, 1), false, true);
    m.flush();
    m.push(bar(360, 2), false, true);
    m.push(bar(420, 3), false, false);
    m.push(bar(480, 4), false, true);
    m.flush();
    expect(merged).toEqual([[300, true], [600, false], [360, true], [420, false], [480, true]]);
  });
});

describe("planning the chart's data", () => {
  const display = [bar(0), bar(300), bar(600)];

  it("loads in full on first display and on a new interval, then updates from the last shown bar", () => {
    let r = planDisplay({ appliedKey: "", lastApplied: 0 }, display, 5);
    expect(r.plan).toEqual({ kind: "full", bars: display });
    expect(r.next).toEqual({ appliedKey: "5", lastApplied: 600 });

    r = planDisplay(r.next, display, 5);
    expect(r.plan).toEqual({ kind: "update", bars: [display[2]] });

    const grown = [...display, bar(900), bar(1200)];
    r = planDisplay({ appliedKey: "5", lastApplied: 600 }, grown, 5);
    expect(r.plan.kind).toBe("update");
    expect(r.plan.kind === "update" && r.plan.bars.map((b) => b.time)).toEqual([600, 900, 1200]);
    expect(r.next.lastApplied).toBe(1200);

    r = planDisplay({ appliedKey: "5", lastApplied: 600 }, display, 15);
    expect(r.plan.kind).toBe("full");
    expect(planDisplay({ appliedKey: "replay", lastApplied: 600 }, display, 5).plan.kind).toBe("full");
    expect(planDisplay({ appliedKey: "5", lastApplied: 0 }, [], 5).plan.kind).toBe("none");
  });

  it("finds the first bar at or after a time", () => {
    expect(firstAtOrAfter(display, -1)).toBe(0);
    expect(firstAtOrAfter(display, 300)).toBe(1);
    expect(firstAtOrAfter(display, 301)).toBe(2);
    expect(firstAtOrAfter(display, 601)).toBe(3);
  });
});

describe("redraw nudge", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs at most once per 100 ms, putting off a request inside the gap", () => {
    let now = 1000;
    let runs = 0;
    const r = new RateLimiter(() => runs++, 100, () => now);
    r.request();
    expect(runs).toBe(1);
    now = 1040;
    r.request();
    r.request();
    expect(runs).toBe(1);
    now = 1100;
    vi.advanceTimersByTime(60);
    expect(runs).toBe(2);
    now = 1300;
    r.request();
    expect(runs).toBe(3);
  });
});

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

describe("context menu", () => {
  it("keeps the menu 6 px inside its holder", () => {
    expect(clampMenu(10, 10, 100, 50, 400, 300)).toEqual({ x: 10, y: 10 });
    expect(clampMenu(380, 290, 100, 50, 400, 300)).toEqual({ x: 294, y: 244 });
    expect(clampMenu(-5, 2, 100, 50, 400, 300)).toEqual({ x: 6, y: 6 });
  });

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

describe("position box", () => {
  it("rewrites two points into entry, stop and target", () => {
    const pts = positionBoxPoints({ timestamp: 1, value: 100 }, { timestamp: 2, value: 104 }, 1);
    expect(pts).toEqual([{ timestamp: 1, value: 100 }, { timestamp: 1, dataIndex: undefined, value: 96 }, { timestamp: 2, dataIndex: undefined, value: 104 }]);
    const short = positionBoxPoints({ timestamp: 1, value: 100 }, { timestamp: 2, value: 100 }, -1);
    expect(short[1].value).toBeCloseTo(100.5);
    expect(short[2].value).toBeCloseTo(99.5);
    const neg = positionBoxPoints({ timestamp: 1, value: -20 }, { timestamp: 2, value: -20 }, 1);
    expect(neg[2].value).toBeCloseTo(-19.9);
  });
});

describe("time zone", () => {
  it("Default gives the machine's own zone, a named zone stays", () => {
    expect(resolveZone("Asia/Tokyo")).toBe("Asia/Tokyo");
    expect(resolveZone("")).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
    expect(resolveZone("")).not.toBe("");
  });
});
