import { describe, expect, it } from "vitest";
import { resolveZone, timezoneOffsetHours, timezoneOffsetLabel } from "./timezone";

const at = (iso: string) => new Date(iso);

describe("timezoneOffsetHours", () => {
  it.each([
    ["UTC", "2024-06-01T12:00:00Z", 0],
    ["Asia/Tokyo", "2024-06-01T12:00:00Z", 9],
    ["Asia/Hong_Kong", "2024-01-01T00:00:00Z", 8],
    ["Europe/Berlin", "2024-01-15T12:00:00Z", 1],
    ["Europe/Berlin", "2024-07-15T12:00:00Z", 2],
    ["Europe/London", "2024-01-15T12:00:00Z", 0],
    ["America/Chicago", "2024-01-15T12:00:00Z", -6],
    ["America/Los_Angeles", "2024-07-15T12:00:00Z", -7],
    ["Asia/Kolkata", "2024-07-15T12:00:00Z", 5.5],
    ["Asia/Kathmandu", "2024-07-15T12:00:00Z", 5.75],
  ])("%s at %s is %d", (zone, when, h) => {
    expect(timezoneOffsetHours(zone, at(when))).toBe(h);
  });

  it("follows New York across its spring daylight-saving change", () => {
    // 2024-03-10 07:00 UTC is 02:00 EST, when clocks jump to 03:00 EDT.
    expect(timezoneOffsetHours("America/New_York", at("2024-03-10T06:59:59Z"))).toBe(-5);
    expect(timezoneOffsetHours("America/New_York", at("2024-03-10T07:00:00Z"))).toBe(-4);
    expect(timezoneOffsetHours("America/New_York", at("2024-11-03T05:59:59Z"))).toBe(-4);
    expect(timezoneOffsetHours("America/New_York", at("2024-11-03T06:00:00Z"))).toBe(-5);
  });

  it("uses the machine's offset for the empty id and unknown zones", () => {
    const d = at("2024-03-10T12:00:00Z");
    const machine = -d.getTimezoneOffset() / 60;
    expect(timezoneOffsetHours("", d)).toBe(machine);
    expect(timezoneOffsetHours("Mars/Olympus", d)).toBe(machine);
    expect(timezoneOffsetHours("Not a zone!", d)).toBe(machine);
  });

  it("handles midnight and the date line", () => {
    expect(timezoneOffsetHours("Asia/Tokyo", at("2024-12-31T15:00:00Z"))).toBe(9);
    expect(timezoneOffsetHours("Pacific/Kiritimati", at("2024-12-31T10:30:00Z"))).toBe(14);
    expect(timezoneOffsetHours("Pacific/Pago_Pago", at("2024-01-01T00:00:00Z"))).toBe(-11);
  });
});

describe("timezoneOffsetLabel", () => {
  it.each([[5.5, "UTC+5:30"], [0, "UTC"], [-7, "UTC-7"], [9, "UTC+9"], [-4, "UTC-4"], [5.75, "UTC+5:45"], [-3.5, "UTC-3:30"]])(
    "%d gives %s", (h, l) => expect(timezoneOffsetLabel(h)).toBe(l));
});

describe("time zone", () => {
  it("Default gives the machine's own zone, a named zone stays", () => {
    expect(resolveZone("Asia/Tokyo")).toBe("Asia/Tokyo");
    expect(resolveZone("")).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
    expect(resolveZone("")).not.toBe("");
  });
});
