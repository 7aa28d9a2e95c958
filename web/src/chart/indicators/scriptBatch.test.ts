import { describe, expect, it } from "vitest";
import { DEADLINE_ERROR } from "../../script/sandboxRun";
import { WATCHDOG_ERROR } from "../../script/scriptWorker";
import { emptyResult, type ScriptResult } from "../../script/types";
import { syntheticBars } from "../../script/testkit";
import type { IndicatorRecord } from "./indicators";
import { runBatch, type BatchDeps } from "./scriptBatch";

const rec = (id: string): IndicatorRecord =>
  ({ id, kind: "script", name: id, visible: true, source: `plot(close) // ${id}`, inputs: {} }) as unknown as IndicatorRecord;
const ok: ScriptResult = { ...emptyResult(), plots: [{ kind: "line", data: [1], color: "#fff", width: 1 }] };

/** A runner that answers each script's runs in turn from its own list. */
function runner(answers: Record<string, ScriptResult[]>, onRun?: () => void) {
  const runs: string[] = [];
  const deps: BatchDeps = {
    loadSymbol: async () => [],
    loadDelta: async () => [],
    run: async (source) => {
      const id = source.split("// ")[1];
      runs.push(id);
      onRun?.();
      const list = answers[id];
      return list.length > 1 ? list.shift()! : list[0];
    },
  };
  return { deps, runs };
}

const input = (scripts: IndicatorRecord[], superseded = () => false) => ({
  scripts, bars: syntheticBars(30), intervalMinutes: 1, tz: 0, cache: new Map(), superseded,
});

describe("a run cut short by the deadline is run once more in the same batch", () => {
  it.each([
    ["the deadline, then a result", [emptyResult(DEADLINE_ERROR), ok], 2, null],
    ["the worker's watchdog, then a result", [emptyResult(WATCHDOG_ERROR), ok], 2, null],
    ["the deadline twice (a script that never ends)", [emptyResult(DEADLINE_ERROR)], 2, DEADLINE_ERROR],
    ["a script's own error", [emptyResult("ReferenceError: console is not defined")], 1, "ReferenceError: console is not defined"],
    ["a result", [ok], 1, null],
  ])("%s", async (_name, answers, runs, error) => {
    const r = runner({ a: [...answers] });
    const out = await runBatch(input([rec("a")]), r.deps);
    expect(r.runs).toEqual(Array(runs).fill("a"));
    expect(out!.results[0].result.error).toBe(error);
  });

  it("only the script that overran runs again; a superseded batch tries nothing more", async () => {
    const r = runner({ a: [ok], b: [emptyResult(DEADLINE_ERROR), ok] });
    const out = await runBatch(input([rec("a"), rec("b")]), r.deps);
    expect(r.runs.sort()).toEqual(["a", "b", "b"]);
    expect(out!.results.map((x) => x.result.error)).toEqual([null, null]);

    let gone = false;
    const s = runner({ a: [emptyResult(DEADLINE_ERROR), ok] }, () => (gone = true));
    expect(await runBatch(input([rec("a")], () => gone), s.deps)).toBeUndefined();
    expect(s.runs).toEqual(["a"]);
  });
});
