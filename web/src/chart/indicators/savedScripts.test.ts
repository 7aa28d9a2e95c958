import { afterEach, beforeEach, expect, it } from "vitest";
import { type KeyValueStorage, setStorageForTests } from "../../app/storage";
import { saveScriptAs } from "./indicators";
import { savedScripts } from "./savedScripts";

class Mem implements KeyValueStorage {
  map = new Map<string, string>();
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { this.map.set(k, v); }
}
beforeEach(() => {
  setStorageForTests(new Mem());
  savedScripts.reload();
});
afterEach(() => setStorageForTests(undefined));

it("keeps a script another pane or window saved since this page last read the list", () => {
  savedScripts.save("Mine", "plot(close)");
  // another window writes its own script behind this page's back
  saveScriptAs("Theirs", "plot(open)");
  expect(savedScripts.get().map((s) => s.name)).toEqual(["Mine"]);
  savedScripts.save("Mine too", "plot(high)");
  expect(savedScripts.get().map((s) => s.name)).toEqual(["Mine", "Theirs", "Mine too"]);
  savedScripts.remove("saved_Mine");
  expect(savedScripts.get().map((s) => s.name)).toEqual(["Theirs", "Mine too"]);
});

it("replaces a script of the same name and tells its subscribers", () => {
  let calls = 0;
  const off = savedScripts.subscribe(() => calls++);
  savedScripts.save("", "a");
  savedScripts.save("Untitled", "b");
  off();
  expect(savedScripts.get()).toEqual([{ id: "saved_Untitled", name: "Untitled", source: "b" }]);
  expect(calls).toBe(2);
});

it("saves under the trimmed name, so the same name with blanks around it replaces the entry", () => {
  savedScripts.save(" A ", "plot(close)");
  savedScripts.save("A", "plot(open)");
  savedScripts.save("  ", "plot(high)");
  expect(savedScripts.get()).toEqual([
    { id: "saved_A", name: "A", source: "plot(open)" },
    { id: "saved_Untitled", name: "Untitled", source: "plot(high)" },
  ]);
});
