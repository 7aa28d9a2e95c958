import { describe, expect, it } from "vitest";
import {
  BUILTIN_INTERVAL_MINUTES, INTERVALS, periodForInterval, MAX_INTERVAL_MINUTES, customIntervalRow, intervalFullName, intervalLabel, parseInterval,
} from "./intervals";

describe("parseInterval", () => {
  it.each([
    ["7m", 7], ["2h20m", 140], ["2h 20m", 140], ["140", 140], ["2:20", 140], ["  2H 20M  ", 140], ["90", 90],
    ["1:5", 65], ["1:05", 65], ["0:01", 1], ["1d", 1440], ["1d2h", 1560], ["3 hours", 180], ["45 mins", 45],
    ["1 day 2 hrs 3 min", 1563], ["2hr30minutes", 150], ["10 0", 100], ["0007m", 7],
    [String(MAX_INTERVAL_MINUTES), MAX_INTERVAL_MINUTES], ["365d", 525_600],
  ])("%j gives %i", (t, m) => {
    expect(parseInterval(t)).toBe(m);
  });

  it.each([
    "", "   ", "0m", "0", "0:00", "1.5h", "2:75", "3:60", "m", "h2", "5x", "-5", "5m-", "1:", ":5", "1:2:3", "5 m m",
    "9".repeat(400), "9".repeat(400) + "m", "366d", String(MAX_INTERVAL_MINUTES + 1), "1e3",
  ])("%j is no interval", (t) => {
    expect(parseInterval(t)).toBeUndefined();
  });
});

describe("labels", () => {
  it.each([[45, "45m"], [60, "1h"], [61, "1h1m"], [140, "2h20m"], [1440, "1D"], [1500, "25h"], [2880, "2D"], [1, "1m"]])(
    "intervalLabel(%i) = %s", (m, l) => expect(intervalLabel(m)).toBe(l));
  it.each([[1, "1 minute"], [2, "2 minutes"], [60, "1 hour"], [120, "2 hours"], [90, "1h30m"], [1440, "1 day"], [4320, "3 days"], [1500, "25 hours"]])(
    "intervalFullName(%i) = %s", (m, l) => expect(intervalFullName(m)).toBe(l));
});

describe("interval table", () => {
  it("lists 24 rows; only minute-based rows can be chosen", () => {
    expect(INTERVALS).toHaveLength(24);
    expect(INTERVALS.filter((r) => !r.enabled).map((r) => r.id)).toEqual(["t1", "t10", "t100", "t1000", "s1", "s5", "s10", "s15", "s30", "s45"]);
    expect(BUILTIN_INTERVAL_MINUTES).toEqual([1, 2, 3, 4, 5, 10, 15, 30, 45, 60, 120, 180, 240, 1440]);
    expect(INTERVALS.find((r) => r.id === "d1")).toMatchObject({ label: "1D", fullName: "1 day", category: "Days" });
    expect(INTERVALS.find((r) => r.id === "s45")).toMatchObject({ label: "45s", fullName: "45 seconds", minutes: null });
    expect(customIntervalRow(140)).toEqual({ id: "c140", category: "Custom", label: "2h20m", fullName: "2h20m", minutes: 140, enabled: true });
  });
});

describe("chart period", () => {
  it.each<[number, string, number]>([
    [1, "minute", 1], [45, "minute", 45], [90, "minute", 90], [60, "hour", 1], [240, "hour", 4], [1440, "day", 1], [2880, "day", 2],
  ])("%s minutes → %s × %s", (m, type, span) => {
    expect(periodForInterval(m)).toEqual({ type, span });
  });
});
