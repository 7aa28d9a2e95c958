import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests, type KeyValueStorage } from "../app/storage";
import type { CalendarEvent } from "../bridge/records";
import {
  CAL_MODE_KEY, builtInDocument, dayLabel, embedBackground, frameContent, groupByDay, impactColor, isPast, readCalMode,
  releaseTime, rowTooltip, writeCalMode,
} from "./calendar";
import loaderText from "../../../app/calendar-loader.js?raw";

const row = (time: number, title: string, over: Partial<CalendarEvent> = {}): CalendarEvent =>
  ({ time, currency: "USD", title, impact: "High", forecast: "", previous: "", ...over });

class Mem implements KeyValueStorage {
  map = new Map<string, string>();
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { this.map.set(k, v); }
}

describe("release list", () => {
  it("sorts earliest first with unknown times leading, grouped by consecutive day label", () => {
    const label = (t: number) => (t < 200 ? "Mon" : "Tue");
    const groups = groupByDay([row(250, "d"), row(100, "b"), row(0, "z"), row(150, "c"), row(300, "e"), row(0, "y")], label);
    expect(groups.map((g) => [g.label, g.rows.map((r) => r.title)])).toEqual([
      [null, ["z", "y"]], ["Mon", ["b", "c"]], ["Tue", ["d", "e"]],
    ]);
  });
  it("puts releases of unknown time under no date heading, never the first day of 1970", () => {
    const monday = new Date(2026, 2, 2, 13, 30).getTime() / 1000;
    const groups = groupByDay([row(monday, "CPI"), row(0, "Bank Holiday")]);
    expect(groups.map((g) => [g.label, g.rows.map((r) => r.title)])).toEqual([
      [null, ["Bank Holiday"]], [dayLabel(monday), ["CPI"]],
    ]);
    expect(groups.map((g) => g.label)).not.toContain(dayLabel(0));
  });
  it("shows an unknown time as a dash and never marks it past", () => {
    expect(releaseTime(0)).toBe("\u2014");
    expect(isPast(0, Date.now())).toBe(false);
    expect(isPast(1_000, 1_000_001)).toBe(true);
    expect(isPast(1_000, 1_000_000)).toBe(false);
  });
  it("writes the local time as two-digit hours and minutes", () => {
    const t = new Date(2026, 2, 4, 8, 5).getTime() / 1000;
    expect(releaseTime(t)).toBe("08:05");
  });
  it.each([
    ["High", "#ef5350"], ["Medium", "#f0b429"], ["Low", "#5c6b7a"], ["Holiday", "#42a5f5"], ["Non-Economic", "#5c6b7a"],
    ["toString", "#5c6b7a"],
  ])("impact %s is %s", (impact, color) => {
    expect(impactColor(impact)).toBe(color);
  });
  it("names forecast and previous in the tooltip only when present", () => {
    expect(rowTooltip(row(1, "CPI", { forecast: "0.3%", previous: "0.4%" }))).toBe("CPI \u00b7 forecast 0.3% \u00b7 previous 0.4%");
    expect(rowTooltip(row(1, "CPI", { previous: "0.4%" }))).toBe("CPI \u00b7 previous 0.4%");
    expect(rowTooltip(row(1, "Holiday"))).toBe("Holiday");
  });
});

describe("calendar mode", () => {
  let mem: Mem;
  beforeEach(() => {
    mem = new Mem();
    setStorageForTests(mem);
  });
  afterEach(() => setStorageForTests(undefined));
  it.each([[null, "live"], ["lite", "lite"], ["live", "live"], ["LITE", "live"], ["", "live"]])("stored %s reads %s", (v, want) => {
    if (v !== null) mem.setItem(CAL_MODE_KEY, v);
    expect(readCalMode()).toBe(want);
  });
  it("is written on a switch and falls back to Live without storage", () => {
    writeCalMode("lite");
    expect(mem.getItem(CAL_MODE_KEY)).toBe("lite");
    setStorageForTests(null);
    writeCalMode("lite");
    expect(readCalMode()).toBe("live");
  });
});

describe("widget frame document", () => {
  it.each([
    ["a query parameter", '<script src="x?backColor=131722&fontColor=fff">', "#131722"],
    ["an object key with a quoted hash colour", '{"backColor": "#0b0e14", "x": 1}', "#0b0e14"],
    ["a short colour after a colon", "backColor : 'abc'", "#abc"],
    ["the first of two", "backColor=111111 backColor=222222", "#111111"],
    ["no colour", "<div>backColor=zzz</div>", "#1e222d"],
    ["no word at all", "<iframe src='https://example.com'></iframe>", "#1e222d"],
  ])("background from %s", (_n, embed, want) => {
    expect(embedBackground(embed)).toBe(want);
  });

  it("uses a trimmed custom embed as the whole document", () => {
    const c = frameContent("  <p>mine backColor=000000</p>\n", "L", "host.example");
    expect(c).toEqual({ doc: "<p>mine backColor=000000</p>", background: "#000000" });
  });

  it("carries the loader unchanged, so its digest matches the one the policy is built from", async () => {
    const file = loaderText;
    expect(file.length).toBeGreaterThan(0);
    const doc = frameContent("   ", loaderText, "cal.example").doc;
    expect(doc).toBe(builtInDocument(loaderText, "cal.example"));
    const inline = /<script>([\s\S]*?)<\/script>/.exec(doc)?.[1];
    const digest = async (t: string) =>
      btoa(String.fromCharCode(...new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(t)))));
    expect(inline).toBeDefined();
    expect(await digest(inline!)).toBe(await digest(file));
    expect(doc).toContain('<script src="https://cal.example/widgets/widgets.js"></script>');
    expect(doc).toContain('<div id="fj-eco"></div>');
  });
});
