import { describe, expect, it } from "vitest";
import { CHECKING, databentoLeft, polygonLeft, readKeyFlags, statusTone } from "./dataKeys";

function backend(answers: Record<string, () => unknown>) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const a = answers[cmd];
    if (!a) return Promise.reject(`no ${cmd}`);
    try {
      return Promise.resolve(a());
    } catch (e) {
      return Promise.reject(e);
    }
  };
  return { calls, invoke };
}
const reject = (e: unknown) => () => {
  throw e;
};

describe("key fields", () => {
  it("Polygon: an empty field sends nothing and clears its status", async () => {
    const b = backend({});
    const lines: string[] = [];
    await polygonLeft("   ", b.invoke, (s) => lines.push(s));
    expect(b.calls).toEqual([]);
    expect(lines).toEqual([""]);
  });

  // The last column: whether the charts are told the vendor took the key.
  it.each<[string, Record<string, () => unknown>, string, boolean]>([
    ["a good key", { set_polygon_key: () => null, probe_polygon: () => "Connected — real stocks & FX" }, "Connected — real stocks & FX", true],
    ["a rejected key", { set_polygon_key: () => null, probe_polygon: () => "Rejected — check the Polygon key" }, "Rejected — check the Polygon key", false],
    ["the store failing still probes", { set_polygon_key: reject("keychain"), probe_polygon: () => "Connected — real stocks & FX" }, "Connected — real stocks & FX", true],
    ["the probe failing", { set_polygon_key: () => null, probe_polygon: reject("gone") }, "Could not test the key", false],
  ])("Polygon: %s", async (_w, answers, last, told) => {
    const b = backend(answers);
    const lines: string[] = [];
    let accepted = 0;
    await polygonLeft(" pk_abc ", b.invoke, (s) => lines.push(s), () => accepted++);
    expect(b.calls).toEqual([["set_polygon_key", { key: "pk_abc" }], ["probe_polygon", undefined]]);
    expect(lines).toEqual([CHECKING, last]);
    expect(accepted).toBe(told ? 1 : 0);
  });

  it.each<[string, string, Record<string, () => unknown>, string[], string, boolean]>([
    ["an empty field still probes the key already held", "", { probe_databento: () => "No key set" }, ["probe_databento"], "No key set", false],
    ["a typed key is stored first", " db-x ", { set_databento_key: () => null, probe_databento: () => "Connected" }, ["set_databento_key", "probe_databento"], "Connected", true],
    ["a failure shows its text", "", { probe_databento: reject("Timed out reaching Databento") }, ["probe_databento"], "Timed out reaching Databento", false],
    ["a failure without text", "", { probe_databento: reject({}) }, ["probe_databento"], "Could not reach Databento", false],
  ])("Databento: %s", async (_w, text, answers, cmds, last, told) => {
    const b = backend(answers);
    const lines: string[] = [];
    let accepted = 0;
    await databentoLeft(text, b.invoke, (s) => lines.push(s), () => accepted++);
    expect(b.calls.map((c) => c[0])).toEqual(cmds);
    if (text.trim()) expect(b.calls[0][1]).toEqual({ key: text.trim() });
    expect(lines).toEqual([CHECKING, last]);
    expect(accepted).toBe(told ? 1 : 0);
  });

  it.each<[string, string]>([
    ["Connected — real stocks & FX", "good"],
    [CHECKING, "neutral"],
    ["No key set", "bad"],
    ["connected (lower case)", "bad"],
    ["Could not test the key", "bad"],
  ])("status %s is %s", (text, tone) => expect(statusTone(text)).toBe(tone));

  it.each<[unknown, boolean[]]>([
    [[true, false, true], [true, false, true]],
    [[1, "true", null], [false, false, false]],
    [null, [false, false, false]],
  ])("key flags %j", (answer, flags) => expect(readKeyFlags(answer)).toEqual(flags));
});
