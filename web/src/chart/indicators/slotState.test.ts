import { describe, expect, it } from "vitest";
import { mergeBatch, sameValue } from "./slotState";

const decl = (value: number, extra: Record<string, unknown> = {}) => ({ name: "len", value, default: 14, type: "number", ...extra });

describe("sameValue", () => {
  it.each([
    ["equal strings", "a", "a", true],
    ["different strings", "a", "b", false],
    ["NaN and NaN", NaN, NaN, true],
    ["0 and '0'", 0, "0", false],
    ["null and an object", null, {}, false],
    ["array and object", [], {}, false],
    ["equal input lists", [decl(14), decl(20)], [decl(14), decl(20)], true],
    ["a changed value", [decl(14)], [decl(15)], false],
    ["a longer list", [decl(14)], [decl(14), decl(14)], false],
    ["keys in another order", { a: 1, b: 2 }, { b: 2, a: 1 }, true],
    ["an added option", [decl(14)], [decl(14, { options: ["x"] })], false],
    ["an option list changed", [decl(14, { options: ["x"] })], [decl(14, { options: ["y"] })], false],
    ["an absent key and an undefined one", { a: 1 }, { a: 1, min: undefined }, true],
    ["an undefined key and a different key", { a: 1, min: undefined }, { a: 1, max: 3 }, false],
  ])("%s", (_name, a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
    expect(sameValue(b, a)).toBe(same);
  });
});

describe("mergeBatch", () => {
  const old: ReadonlyMap<string, string> = new Map([["s1", "boom"], ["s2", "#ff0000"]]);
  it.each([
    ["the same entries again", [["s1", "boom"]], ["s1"], true, [["s1", "boom"], ["s2", "#ff0000"]]],
    ["an unchanged batch of neither script's entry", [], ["s3"], true, [["s1", "boom"], ["s2", "#ff0000"]]],
    ["an error cleared", [], ["s1"], false, [["s2", "#ff0000"]]],
    ["an error changed", [["s1", "bang"]], ["s1"], false, [["s1", "bang"], ["s2", "#ff0000"]]],
    ["a new script's entry", [["s3", "x"]], ["s3"], false, [["s1", "boom"], ["s2", "#ff0000"], ["s3", "x"]]],
  ] as [string, [string, string][], string[], boolean, [string, string][]][])("%s", (_name, fresh, ids, kept, after) => {
    const r = mergeBatch(old, new Map(fresh), ids);
    expect(r === old).toBe(kept);
    expect(new Map(r)).toEqual(new Map(after));
  });

  it("keeps the old map for input lists equal by value but new in identity", () => {
    const m: ReadonlyMap<string, unknown[]> = new Map([["s1", [decl(14, { options: ["a", "b"] })]]]);
    expect(mergeBatch(m, new Map([["s1", [decl(14, { options: ["a", "b"] })]]]), ["s1"])).toBe(m);
    expect(mergeBatch(m, new Map([["s1", [decl(14, { options: ["a", "c"] })]]]), ["s1"]).get("s1")).toEqual([decl(14, { options: ["a", "c"] })]);
  });
});
