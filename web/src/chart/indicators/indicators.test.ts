import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { type KeyValueStorage, setStorageForTests } from "../../app/storage";
import {
  INDICATORS_KEY, SAVED_INDICATORS_KEY, canAddIndicator, firstFreeSlot, loadIndicators, loadSavedIndicators,
  newIndicatorId, resetIndicatorIdsForTests, saveIndicators, saveScriptAs,
} from "./indicators";

class Mem implements KeyValueStorage {
  map = new Map<string, string>();
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { this.map.set(k, v); }
}
let mem: Mem;
beforeEach(() => { mem = new Mem(); setStorageForTests(mem); resetIndicatorIdsForTests(); });
afterEach(() => setStorageForTests(undefined));

const entry = (n: number, extra: Record<string, unknown> = {}) =>
  ({ id: `ind_${n}`, name: `S${n}`, kind: "script", source: "plot(close)", visible: true, slot: 29, ...extra });

describe("loadIndicators", () => {
  it("keeps the first 30 of 35, slots 0-29, and the next id is above the largest stored", () => {
    const list = Array.from({ length: 35 }, (_, i) => entry(i * 3));
    mem.setItem(INDICATORS_KEY, JSON.stringify(list));
    const got = loadIndicators();
    expect(got).toHaveLength(30);
    expect(got.map((e) => e.slot)).toEqual(Array.from({ length: 30 }, (_, i) => i));
    expect(got[29].id).toBe("ind_87");
    expect(newIndicatorId()).toBe("ind_103");
    expect(newIndicatorId()).toBe("ind_104");
  });

  it("renumbers stored slots and reads a missing kind as script", () => {
    mem.setItem(INDICATORS_KEY, JSON.stringify([entry(1, { slot: 4, kind: undefined }), entry(2, { slot: 9, kind: "builtin", builtin: { native: "MA", overlay: true } })]));
    const got = loadIndicators();
    expect(got.map((e) => [e.slot, e.kind])).toEqual([[0, "script"], [1, "builtin"]]);
    expect(got[1].builtin).toEqual({ native: "MA", overlay: true });
  });

  it("skips an entry without an id instead of dropping the list", () => {
    mem.setItem(INDICATORS_KEY, JSON.stringify([entry(1), { name: "broken", source: "x" }, null, "text", entry(5)]));
    const got = loadIndicators();
    expect(got.map((e) => [e.id, e.slot])).toEqual([["ind_1", 0], ["ind_5", 1]]);
  });

  it.each([["absent", null], ["invalid JSON", "[{"], ["an object", "{\"id\":\"ind_1\"}"]])("%s gives an empty list", (_n, text) => {
    if (text !== null) mem.setItem(INDICATORS_KEY, text);
    expect(loadIndicators()).toEqual([]);
  });

  it("ignores ids that are not ind_ numbers for the counter and never lowers it", () => {
    newIndicatorId(); newIndicatorId(); newIndicatorId(); newIndicatorId(); newIndicatorId(); newIndicatorId();
    mem.setItem(INDICATORS_KEY, JSON.stringify([entry(2), { ...entry(0), id: "custom" }, { ...entry(0), id: "ind_x" }]));
    expect(loadIndicators()).toHaveLength(3);
    expect(newIndicatorId()).toBe("ind_6");
  });

  it("a throwing storage reads empty and a save is ignored", () => {
    setStorageForTests({ getItem() { throw new Error("no"); }, setItem() { throw new Error("no"); } });
    expect(loadIndicators()).toEqual([]);
    expect(() => saveIndicators([])).not.toThrow();
  });

  it("round-trips through save", () => {
    mem.setItem(INDICATORS_KEY, JSON.stringify([entry(3, { inputs: { Length: 14 } })]));
    const got = loadIndicators();
    saveIndicators(got);
    expect(JSON.parse(mem.getItem(INDICATORS_KEY)!)).toEqual([{ ...entry(3, { inputs: { Length: 14 } }), slot: 0 }]);
  });
});

describe("slots", () => {
  it("finds the lowest free slot; -1 when all 30 are taken", () => {
    expect(firstFreeSlot([])).toBe(0);
    expect(firstFreeSlot([{ slot: 0 }, { slot: 1 }, { slot: 3 }])).toBe(2);
    const full = Array.from({ length: 30 }, (_, slot) => ({ slot }));
    expect(firstFreeSlot(full)).toBe(-1);
    expect(canAddIndicator(full)).toBe(false);
    expect(canAddIndicator(full.slice(1))).toBe(true);
  });
});

describe("saved scripts", () => {
  it("absent or invalid gives []; bad entries are left out", () => {
    expect(loadSavedIndicators()).toEqual([]);
    mem.setItem(SAVED_INDICATORS_KEY, "nope");
    expect(loadSavedIndicators()).toEqual([]);
    mem.setItem(SAVED_INDICATORS_KEY, JSON.stringify([{ id: "saved_a", name: "a", source: "1" }, { name: 3 }, null]));
    expect(loadSavedIndicators()).toEqual([{ id: "saved_a", name: "a", source: "1" }]);
  });

  it("saving under a name replaces that name, appends, and re-reads what another pane stored", () => {
    saveScriptAs("RSI fast", "a");
    mem.setItem(SAVED_INDICATORS_KEY, JSON.stringify([...loadSavedIndicators(), { id: "saved_Other", name: "Other", source: "o" }]));
    const list = saveScriptAs("RSI fast", "b");
    expect(list).toEqual([{ id: "saved_Other", name: "Other", source: "o" }, { id: "saved_RSI fast", name: "RSI fast", source: "b" }]);
    expect(saveScriptAs("   ", "c").at(-1)).toEqual({ id: "saved_Untitled", name: "Untitled", source: "c" });
    expect(loadSavedIndicators()).toHaveLength(3);
  });
});
