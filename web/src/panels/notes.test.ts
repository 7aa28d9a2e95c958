import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests, type KeyValueStorage } from "../app/storage";
import { NOTES_KEY, OLD_NOTES_KEY, addNote, deleteNote, editNote, loadNotes, newNoteId, saveNotes, type Note } from "./notes";

class Mem implements KeyValueStorage {
  map = new Map<string, string>();
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { this.map.set(k, v); }
}

let mem: Mem;
beforeEach(() => {
  mem = new Mem();
  setStorageForTests(mem);
});
afterEach(() => setStorageForTests(undefined));

describe("notes store", () => {
  it("migrates a padded old text once and leaves the old key alone", () => {
    mem.setItem(OLD_NOTES_KEY, "  \n buy CL at 71.20\nstop 70.80  \n");
    const list = loadNotes(5_000);
    expect(list).toEqual([{ id: "migrated", time: 5_000, text: "buy CL at 71.20\nstop 70.80" }]);
    saveNotes(list);
    mem.setItem(OLD_NOTES_KEY, "changed later");
    expect(loadNotes(9_000)).toEqual(list);
    expect(mem.getItem(OLD_NOTES_KEY)).toBe("changed later");
  });

  it.each([
    ["nothing stored", null, null, []],
    ["a blank old text", null, "   \n ", []],
    ["an unreadable list, even with an old text", "{oops", "old", []],
    ["a value that is not a list", '{"a":1}', null, []],
    ["an empty stored list beats the old text", "[]", "old", []],
  ])("%s gives an empty list", (_n, v2, old, want) => {
    if (v2 !== null) mem.setItem(NOTES_KEY, v2);
    if (old !== null) mem.setItem(OLD_NOTES_KEY, old);
    expect(loadNotes()).toEqual(want);
  });

  it("drops stored entries that are not notes", () => {
    mem.setItem(NOTES_KEY, JSON.stringify([{ id: "a", time: 1, text: "ok" }, { id: 2 }, null, { id: "b", time: 2, text: "e", edited: 3 }]));
    expect(loadNotes().map((n) => n.id)).toEqual(["a", "b"]);
  });

  it("adds trimmed notes at the top with a dated id; blank adds nothing", () => {
    const one = addNote([], "  first ", 1_000)!;
    const two = addNote(one, "second", 2_000)!;
    expect(two.map((n) => n.text)).toEqual(["second", "first"]);
    expect(two[0].id).toMatch(/^n2000[0-9a-z]{4}$/);
    expect(two[0].edited).toBeUndefined();
    expect(addNote(two, " \n\t ")).toBeNull();
    expect(newNoteId(7, () => 0.999)).toBe("n7zzzz");
  });

  it("edits with a trim and a stamp; a blank edit keeps the old text", () => {
    const list: Note[] = [{ id: "a", time: 1, text: "old" }, { id: "b", time: 2, text: "other" }];
    expect(editNote(list, "a", "  new  ", 50)[0]).toEqual({ id: "a", time: 1, text: "new", edited: 50 });
    expect(editNote(list, "a", "   ", 50)).toEqual(list);
    expect(deleteNote(list, "a")).toEqual([{ id: "b", time: 2, text: "other" }]);
  });

  it("runs from memory when storage is unavailable", () => {
    setStorageForTests(null);
    expect(loadNotes()).toEqual([]);
    expect(() => saveNotes([{ id: "x", time: 1, text: "t" }])).not.toThrow();
  });
});
