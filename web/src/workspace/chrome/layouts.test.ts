import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { canSave, deleteLayout, LAYOUTS_KEY, listLayouts, loadLayout, MAX_LAYOUTS, resetLayoutCounterForTests, saveLayout } from "./layouts";

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return {
    map: m,
    refuse: new Set<string>(),
    getItem(k: string) {
      return m.get(k) ?? null;
    },
    setItem(k: string, v: string) {
      if (this.refuse.has(k)) throw new Error("QuotaExceededError");
      m.set(k, v);
    },
  };
}

let mem: ReturnType<typeof memory>;
beforeEach(() => {
  resetLayoutCounterForTests();
  mem = memory({ "tickvane.active": "GC", "tickvane.chart.tf": "5", "tickvane.showdom": "0", "tickvane.watchlist": '["CL"]' });
  setStorageForTests(mem);
});
afterEach(() => setStorageForTests(undefined));

describe("saved layouts", () => {
  it("a save keeps only the snapshot keys that have a value, with a per-load id", () => {
    const s = saveLayout("  Morning  ", 1_700_000_000_000)!;
    expect(s).toEqual({
      id: `lay_${(1_700_000_000_000).toString(36)}_0`,
      name: "Morning",
      savedAt: 1_700_000_000_000,
      data: { "tickvane.active": "GC", "tickvane.chart.tf": "5", "tickvane.showdom": "0" },
    });
    expect(saveLayout("Evening", 1)!.id).toBe("lay_1_1");
    expect(listLayouts().map((l) => l.name)).toEqual(["Morning", "Evening"]);
    expect(saveLayout("   ")).toBeNull();
  });

  it("saving under a stored name replaces it and moves it to the end", () => {
    saveLayout("A", 1);
    saveLayout("B", 2);
    mem.map.set("tickvane.chart.tf", "60");
    const again = saveLayout("A", 3)!;
    const list = listLayouts();
    expect(list.map((l) => l.name)).toEqual(["B", "A"]);
    expect(list[1]).toEqual(again);
    expect(again.savedAt).toBe(3);
    expect(again.data["tickvane.chart.tf"]).toBe("60");
  });

  it("30 stored: a new name is refused, a stored name still replaces; after a delete the new name saves last", () => {
    for (let i = 0; i < MAX_LAYOUTS; i++) saveLayout(`L${i}`, i);
    expect(canSave(listLayouts(), "new")).toBe(false);
    expect(saveLayout("new")).toBeNull();
    expect(saveLayout("L3", 99)).not.toBeNull();
    expect(listLayouts()).toHaveLength(MAX_LAYOUTS);
    deleteLayout(listLayouts()[0].id);
    expect(listLayouts()).toHaveLength(MAX_LAYOUTS - 1);
    saveLayout("new", 100);
    expect(listLayouts().at(-1)!.name).toBe("new");
  });

  it("load writes back only the keys the layout holds, then reloads", () => {
    const s = saveLayout("A")!;
    mem.map.set("tickvane.active", "ES");
    mem.map.set("tickvane.tradepanel", '{"x":1}');
    mem.map.set("tickvane.watchlist", '["NQ"]');
    let reloads = 0;
    expect(loadLayout(s.id, () => reloads++)).toBe(true);
    expect(reloads).toBe(1);
    expect(mem.map.get("tickvane.active")).toBe("GC");
    // saved while the trade panel had no value: the current value stays
    expect(mem.map.get("tickvane.tradepanel")).toBe('{"x":1}');
    expect(mem.map.get("tickvane.watchlist")).toBe('["NQ"]');
    expect(loadLayout("lay_nope", () => reloads++)).toBe(false);
    expect(reloads).toBe(1);
  });

  it("entries outside the snapshot keys are ignored on load, and a refused write stops the reload", () => {
    mem.map.set(LAYOUTS_KEY, JSON.stringify([{ id: "x", name: "X", savedAt: 1, data: { "tickvane.active": "NQ", "tickvane.settings": "{}" } }]));
    mem.refuse.add("tickvane.active");
    let reloads = 0;
    expect(loadLayout("x", () => reloads++)).toBe(false);
    expect(reloads).toBe(0);
    expect(mem.map.has("tickvane.settings")).toBe(false);
  });

  it.each([
    ["not JSON", "{", 0],
    ["not an array", '{"a":1}', 0],
    ["elements without a name or with empty data are dropped", JSON.stringify([{ id: "a", data: { k: "v" } }, { id: "b", name: "B", data: {} }, { id: "c", name: "C", data: { k: "v" } }, 7]), 1],
  ])("reading: %s", (_what, stored, n) => {
    mem.map.set(LAYOUTS_KEY, stored as string);
    expect(listLayouts()).toHaveLength(n as number);
  });

  it("without storage the list is empty and nothing is saved", () => {
    setStorageForTests(null);
    expect(saveLayout("A")).toBeNull();
    expect(listLayouts()).toEqual([]);
    deleteLayout("x");
  });
});
