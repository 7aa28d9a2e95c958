import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type KeyValueStorage, setStorageForTests } from "./storage";
import {
  DEFAULT_SETTINGS, FORMER_DEFAULT_LLM_URL, SETTINGS_KEY, readStoredSetting, readStoredSettings, repaintDelay,
  resetSettingsForTests, settingsStore, subscribeSettings, update,
} from "./settings";

class MemStorage implements KeyValueStorage {
  map = new Map<string, string>();
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { this.map.set(k, v); }
}

let mem: MemStorage;
beforeEach(() => {
  mem = new MemStorage();
  setStorageForTests(mem);
  resetSettingsForTests();
});
afterEach(() => setStorageForTests(undefined));

describe("settings store", () => {
  it("has 31 fields with the documented defaults", () => {
    expect(Object.keys(DEFAULT_SETTINGS)).toHaveLength(31);
    expect(settingsStore().get()).toEqual(DEFAULT_SETTINGS);
    expect(DEFAULT_SETTINGS).toMatchObject({ activeBroker: "paper", dataRate: "fast", alertVolume: 0.22, paperBalance: "100000" });
  });

  const throwing: KeyValueStorage = {
    getItem() { throw new Error("denied"); },
    setItem() { throw new Error("quota"); },
  };
  it.each([
    ["garbage JSON", "{not json"],
    ["JSON null", "null"],
    ["an array", "[1,2]"],
    ["a number", "42"],
  ])("%s gives the defaults", (_n, text) => {
    mem.setItem(SETTINGS_KEY, text);
    expect(settingsStore().get()).toEqual(DEFAULT_SETTINGS);
    expect(readStoredSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it("a throwing or missing storage gives the defaults and runs on from memory", () => {
    for (const s of [throwing, null]) {
      setStorageForTests(s);
      resetSettingsForTests();
      expect(settingsStore().get()).toEqual(DEFAULT_SETTINGS);
      update({ dataRate: "slow" });
      expect(settingsStore().get().dataRate).toBe("slow");
      expect(readStoredSettings()).toEqual(DEFAULT_SETTINGS);
    }
  });

  it("fields of the wrong type keep their defaults; unknown fields survive a save", () => {
    mem.setItem(SETTINGS_KEY, JSON.stringify({ alertVolume: "loud", alertSound: "yes", axisTextSize: null, gridStyle: "solid", legacy: { a: 1 } }));
    const s = settingsStore().get();
    expect(s.alertVolume).toBe(0.22);
    expect(s.alertSound).toBe(true);
    expect(s.axisTextSize).toBe(12);
    expect(s.gridStyle).toBe("solid");
    update({ dataRate: "normal" });
    const stored = JSON.parse(mem.getItem(SETTINGS_KEY)!);
    expect(stored.legacy).toEqual({ a: 1 });
    expect(stored.dataRate).toBe("normal");
    expect(stored.gridStyle).toBe("solid");
  });

  it("keys stay in memory and are never written", () => {
    update({ llmKey: "k1", databentoKey: "db-x", polygonKey: "pg" });
    expect(settingsStore().get()).toMatchObject({ llmKey: "k1", databentoKey: "db-x", polygonKey: "pg" });
    const stored = JSON.parse(mem.getItem(SETTINGS_KEY)!);
    expect([stored.llmKey, stored.databentoKey, stored.polygonKey]).toEqual(["", "", ""]);
    expect(mem.getItem(SETTINGS_KEY)).not.toContain("db-x");
  });

  it("hand-written keys are read into memory, scrubbed from storage at once, and absent from readStoredSettings", () => {
    mem.setItem(SETTINGS_KEY, JSON.stringify({ polygonKey: "secret", llmModel: "m" }));
    expect(settingsStore().get().polygonKey).toBe("secret");
    expect(mem.getItem(SETTINGS_KEY)).not.toContain("secret");
    expect(JSON.parse(mem.getItem(SETTINGS_KEY)!).llmModel).toBe("m");
    expect(readStoredSettings().polygonKey).toBe("");
  });

  it.each([
    [FORMER_DEFAULT_LLM_URL, ""],
    ["http://127.0.0.1:1234/v1/chat/completions", "http://127.0.0.1:1234/v1/chat/completions"],
    ["http://localhost:8080/v1/chat/completions", "http://localhost:8080/v1/chat/completions"],
  ])("llmUrl %s reads as %j", (url, want) => {
    mem.setItem(SETTINGS_KEY, JSON.stringify({ llmUrl: url }));
    expect(settingsStore().get().llmUrl).toBe(want);
    expect(readStoredSettings().llmUrl).toBe(want);
  });

  it("readStoredSettings and readStoredSetting read fresh each call", () => {
    expect(readStoredSettings().paperBalance).toBe("100000");
    expect(readStoredSetting("activeBroker")).toBe("paper");
    mem.setItem(SETTINGS_KEY, JSON.stringify({ paperBalance: "5000", activeBroker: "alpaca" }));
    expect(readStoredSettings().paperBalance).toBe("5000");
    expect(readStoredSetting("activeBroker")).toBe("alpaca");
    // The same text read again gives the same record, and a caller's changes to its copy stay its own.
    const mine = readStoredSettings();
    mine.activeBroker = "paper";
    mine.extra = "x";
    expect(readStoredSettings()).toMatchObject({ activeBroker: "alpaca", paperBalance: "5000" });
    expect(readStoredSettings().extra).toBeUndefined();
    expect(readStoredSetting("activeBroker")).toBe("alpaca");
    mem.setItem(SETTINGS_KEY, "{not json");
    expect(readStoredSetting("activeBroker")).toBe("paper");
    mem.map.delete(SETTINGS_KEY);
    expect(readStoredSettings()).toEqual(DEFAULT_SETTINGS);
    mem.setItem(SETTINGS_KEY, JSON.stringify({ activeBroker: "alpaca", databentoKey: "db-secret" }));
    expect(readStoredSetting("databentoKey")).toBe("");
    expect(readStoredSetting("activeBroker")).toBe("alpaca");
  });

  it("listeners run synchronously, in order, and can be removed", () => {
    const calls: string[] = [];
    const offA = subscribeSettings((s) => calls.push(`a:${s.dataRate}`));
    subscribeSettings((s) => calls.push(`b:${s.dataRate}`));
    update({ dataRate: "slow" });
    expect(calls).toEqual(["a:slow", "b:slow"]);
    offA();
    update({ dataRate: "normal" });
    expect(calls).toEqual(["a:slow", "b:slow", "b:normal"]);
  });

  it("update makes a new record object", () => {
    const before = settingsStore().get();
    update({ chartShowGrid: false });
    expect(settingsStore().get()).not.toBe(before);
    expect(before.chartShowGrid).toBe(true);
  });

  it.each([["fast", 0], ["normal", 200], ["slow", 600], ["weird", 0]])("repaintDelay(%s) = %i", (r, d) => {
    expect(repaintDelay(r)).toBe(d);
  });
});
