import { describe, expect, it } from "vitest";
import { IndicatorEngine, runScript } from "./engine";
import { defaultLoader } from "./loader";
import { flatBars, syntheticBars } from "./testkit";
import type { Candle, LinePlot, RunOptions, ScriptResult } from "./types";

const bars10 = flatBars([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);

async function run(src: string, bars: Candle[] = bars10, options?: RunOptions): Promise<ScriptResult> {
  return runScript(src, bars, options);
}

describe("errors", () => {
  it.each([
    ["throw new TypeError('bad value');", "TypeError: bad value"],
    ["throw 'plain text';", "plain text"],
    ["throw 42;", "42"],
    ["throw { name: 'Custom', message: ' spaced ' };", "Custom:  spaced"],
    ["throw { message: 'no name' };", "Error: no name"],
    ["throw { code: 1 };", "[object Object]"],
    ["console.log('hi');", "ReferenceError: 'console' is not defined"],
    ["plot(close", "SyntaxError: expecting ','"],
    ["undefinedFn();", "ReferenceError: 'undefinedFn' is not defined"],
  ])("%s gives %s", async (src, error) => {
    expect((await run(src)).error).toBe(error);
  });

  it("keeps the plots, inputs, pane and name gathered before the error", async () => {
    const r = await run("indicator('Half'); pane('new'); var n = input('n', 3); plot(sma(close, n)); null.x;");
    expect(r.error).toMatch(/^TypeError: /);
    expect(r.separate).toBe(true);
    expect(r.name).toBe("Half");
    expect(r.inputs).toEqual([{ name: "n", value: 3, default: 3, type: "number" }]);
    expect(r.plots).toHaveLength(1);
  });

  it("an empty bar list gives an empty result without running the script", async () => {
    expect(await runScript("throw 'ran';", [])).toEqual({ plots: [], error: null, separate: false, inputs: [] });
  });

  it("reports a failed interpreter load and tries again on the next run", async () => {
    let calls = 0;
    const engine = new IndicatorEngine(() => {
      calls++;
      return calls === 1 ? Promise.reject(new Error("no wasm here")) : defaultLoader();
    });
    expect(await engine.run("plot(close)", bars10)).toEqual({
      plots: [],
      error: "Indicator engine failed to load: no wasm here",
      separate: false,
      inputs: [],
    });
    const ok = await engine.run("plot(close)", bars10);
    expect(ok.error).toBeNull();
    expect(calls).toBe(2);
    await engine.run("plot(close)", bars10);
    expect(calls).toBe(2);
  });

  it("a bar list whose values cannot be read is a failure outside the script", async () => {
    const bad = [{ time: 1, open: 1, high: 1, low: 1, close: { valueOf: () => { throw new Error("unreadable"); } }, volume: 1 }];
    const r = await runScript("plot(close)", bad as unknown as Candle[]);
    expect(r).toEqual({ plots: [], error: "unreadable", separate: false, inputs: [] });
  });
});

describe("limits", () => {
  const bars = syntheticBars(100);

  it("stops an endless loop at the deadline, and the next run succeeds", async () => {
    const r = await run("plot(close); while (true) {}", bars);
    expect(r.error).toBe("InternalError: interrupted");
    expect(r.plots).toHaveLength(1);
    expect((await run("plot(close)", bars)).error).toBeNull();
  }, 20000);

  it.each([
    ["one long window scan", "highest(close.concat(close, close, close, close), 100000);"],
    ["window scans in a loop that swallows errors", "for (;;) { try { highest(close, 10000); } catch (e) {} }"],
  ])("stops %s at the deadline, though the work is outside the interpreter", async (_name, src) => {
    const long = syntheticBars(40000);
    const r = await run(src, long);
    expect(r.error).toBe("InternalError: interrupted");
    expect((await run("plot(close)", bars)).error).toBeNull();
  }, 30000);

  it.each([
    ["plain recursion", "function f(n) { return f(n + 1) + 1; } f(0);"],
    ["recursion through a built-in", "function f(n) { return [n].map(function (x) { return f(x + 1); }); } f(0);"],
    ["a getter calling itself", "var o = { get x() { return this.x; } }; o.x;"],
    // Deep nesting recursed in C can exhaust the host's stack first; the engine must still recover.
    ["a deeply nested JSON.stringify", "var o = {}, p = o; for (var i = 0; i < 30000; i++) { p.a = {}; p = p.a; } JSON.stringify(o);"],
    ["a deeply nested array join", "var a = []; for (var i = 0; i < 30000; i++) a = [a]; String(a);"],
  ])("ends %s with a stack overflow, and the engine stays usable", async (_name, src) => {
    const r = await run("indicator('deep'); " + src, bars);
    expect(r.error).toBe("InternalError: stack overflow");
    const next = await run("plot(sma(close, 5))", bars);
    expect(next.error).toBeNull();
    expect((next.plots[0] as LinePlot).data).toHaveLength(100);
  }, 20000);

  it("ends recursion through script functions inside the interpreter, not the host, and allows 500 levels", async () => {
    const engine = new IndicatorEngine();
    for (const src of [
      "function f(n) { return f(n + 1) + 1; } f(0);",
      "function f(n) { return [n].map(function (x) { return f(x + 1); }); } f(0);",
      "var o = { get x() { return this.x; } }; o.x;",
    ]) {
      expect((await engine.run(src, bars)).error).toBe("InternalError: stack overflow");
    }
    const r = await engine.run("function f(n) { return n ? f(n - 1) + 1 : 0; } hline(f(500));", bars);
    expect(r.plots[0]).toMatchObject({ value: 500 });
    expect(engine.hostFailures).toBe(0);
  });

  it.each([
    ["a stack overflow", "function f(n) { return f(n + 1) + 1; } f(0);", "InternalError: stack overflow", true],
    ["running out of memory", "new ArrayBuffer(1e9);", "InternalError: out of memory", true],
    ["the deadline", "while (true) {}", "InternalError: interrupted", true],
    ["a script's own error", "null.x;", "TypeError: cannot read property 'x' of null", false],
    ["a syntax error", "plot(close", "SyntaxError: expecting ','", false],
    ["a caught stack overflow", "function f(n) { return f(n + 1) + 1; } try { f(0); } catch (e) {} plot(close);", null, false],
  ])("after %s the next run works, on a fresh interpreter only after an abnormal end", async (_name, src, error, fresh) => {
    let loads = 0;
    const engine = new IndicatorEngine(() => {
      loads++;
      return defaultLoader();
    });
    expect((await engine.run(src, bars)).error).toBe(error);
    const next = await engine.run("plot(sma(close, 5))", bars);
    expect(next.error).toBeNull();
    expect((next.plots[0] as LinePlot).data).toHaveLength(100);
    expect(loads).toBe(fresh ? 2 : 1);
    expect(engine.hostFailures).toBe(0);
  }, 20000);

  it("a run waiting while another retires the interpreter runs on a fresh one", async () => {
    let loads = 0;
    const engine = new IndicatorEngine(() => {
      loads++;
      return defaultLoader();
    });
    const [deep, next] = await Promise.all([
      engine.run("function f(n) { return f(n + 1) + 1; } f(0);", bars),
      engine.run("plot(sma(close, 5))", bars),
    ]);
    expect(deep.error).toBe("InternalError: stack overflow");
    expect(next.error).toBeNull();
    expect(loads).toBe(2);
  });

  // The library turns whatever a host function throws into a script error and goes on running;
  // the host's stack running out inside one (in a call back into the interpreter) must still end the run.
  it.each([
    ["uncaught", "symbol('NQ'); plot(close);"],
    ["caught by the script", "try { symbol('NQ'); } catch (e) {} plot(close);"],
  ])("the host failing inside a host function ends the run, %s, and the next run is fresh", async (_name, src) => {
    let loads = 0;
    const engine = new IndicatorEngine(() => {
      loads++;
      return defaultLoader();
    });
    const symbols = {
      get NQ(): Candle[] {
        throw new RangeError("Maximum call stack size exceeded");
      },
    };
    const r = await engine.run(src, bars, { symbols });
    expect(r.error).toBe("InternalError: stack overflow");
    expect(engine.hostFailures).toBe(1);
    const next = await engine.run("plot(sma(close, 5))", bars);
    expect(next.error).toBeNull();
    expect(loads).toBe(2);
  }, 20000);

  it("a bad argument reaching a host function stays the script's own error", async () => {
    const engine = new IndicatorEngine();
    const symbols = {
      get NQ(): Candle[] {
        throw new RangeError("Invalid array length");
      },
    };
    expect((await engine.run("symbol('NQ');", bars, { symbols })).error).toBe("RangeError: Invalid array length");
    expect(engine.hostFailures).toBe(0);
  });

  it.each([
    ["one huge buffer", "new ArrayBuffer(1e9);"],
    ["a huge typed array", "new Float64Array(2e7);"],
    ["a huge string", "'x'.repeat(2e8);"],
  ])("ends %s at the memory limit, and the engine stays usable", async (_name, src) => {
    const r = await run(src, bars);
    expect(r.error).toBe("InternalError: out of memory");
    expect((await run("plot(close)", bars)).error).toBeNull();
  }, 60000);

  // Collecting a nearly full heap is slow, so which limit comes first depends on the machine.
  it.each([
    ["objects", "var x = []; while (true) x.push({ a: 1, b: [1, 2, 3] });"],
  ])("ends a growing heap of %s cleanly, and the engine stays usable", async (_name, src) => {
    const r = await run("plot(close); " + src, bars);
    expect(["InternalError: out of memory", "InternalError: interrupted"]).toContain(r.error);
    expect(r.plots).toHaveLength(1);
    expect((await run("plot(close)", bars)).error).toBeNull();
  }, 60000);
});
