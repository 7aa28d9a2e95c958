import { afterEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../app/storage";
import { CARD_TEXTS, connectKey, finishOnboarding, primaryLabel, type CardStatus } from "./onboarding";

afterEach(() => setStorageForTests(undefined));

function run(input: string, desktop: boolean, answers: Record<string, () => unknown> = {}) {
  const states: CardStatus[] = [];
  const keys: string[] = [];
  const calls: string[] = [];
  const invoke = (cmd: string) => {
    calls.push(cmd);
    const a = answers[cmd];
    if (!a) return Promise.reject("no handler");
    try {
      return Promise.resolve(a());
    } catch (e) {
      return Promise.reject(e);
    }
  };
  return connectKey(input, { desktop, setKey: (k) => keys.push(k), invoke, onStatus: (s) => states.push(s) }).then((end) => ({ end, states, keys, calls }));
}

describe("first-run card", () => {
  it("an empty key is bad and stores nothing", async () => {
    const r = await run("  ", true);
    expect(r.states).toEqual([{ state: "bad", message: CARD_TEXTS.empty }]);
    expect(r.keys).toEqual([]);
    expect(r.calls).toEqual([]);
  });

  it("preview mode keeps the key in the settings and says the desktop app verifies it", async () => {
    const r = await run(" pk_1 ", false);
    expect(r.keys).toEqual(["pk_1"]);
    expect(r.calls).toEqual([]);
    expect(r.end).toEqual({ state: "ok", message: CARD_TEXTS.preview });
  });

  it.each<[string, Record<string, () => unknown>, CardStatus]>([
    ["a connected answer is ok", { set_polygon_key: () => null, probe_polygon: () => "Connected — real stocks & FX" }, { state: "ok", message: "Connected — real stocks & FX" }],
    ["any other answer is bad", { set_polygon_key: () => null, probe_polygon: () => "Rejected — check the Polygon key" }, { state: "bad", message: "Rejected — check the Polygon key" }],
    ["a failed probe is bad with the fixed text", { probe_polygon: () => { throw "x"; } }, { state: "bad", message: CARD_TEXTS.unreachable }],
  ])("desktop: %s", async (_w, answers, end) => {
    const r = await run("pk_1", true, answers);
    expect(r.calls).toEqual(["set_polygon_key", "probe_polygon"]);
    expect(r.states[0]).toEqual({ state: "checking", message: "" });
    expect(r.end).toEqual(end);
  });

  it.each([["idle", "Connect"], ["bad", "Connect"], ["checking", "Checking…"], ["ok", "Start charting →"]] as const)("%s reads %s", (s, label) =>
    expect(primaryLabel(s)).toBe(label));

  it("finishing marks the card done", () => {
    const m = new Map<string, string>();
    setStorageForTests({ getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v) });
    finishOnboarding();
    expect(m.get("tickvane.dataOnboarded")).toBe("1");
  });
});
