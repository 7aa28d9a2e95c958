// A bare page for the browser test of the script engine: it exposes the engine, the
// worker and the presets so the test can drive them under the real content policy.
import { IndicatorEngine, runScript } from "../../src/script/engine";
import { SCRIPT_PRESETS } from "../../src/script/presets";
import { ScriptWorker, requestRun } from "../../src/script/scriptWorker";
import { syntheticBars } from "../../src/script/testkit";

const violations: string[] = [];
const errors: string[] = [];
window.addEventListener("error", (e) => errors.push(String(e.message)));
window.addEventListener("unhandledrejection", (e) => errors.push(String(e.reason)));
document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));

let ticks = 0;
setInterval(() => ticks++, 20);

const worker = new ScriptWorker();

/** Busy workers that keep the machine's cores loaded until `stop` is called or `ms` have passed. */
function load(count: number, ms: number): { stop(): void } {
  const src = `const end = Date.now() + ${ms}; while (Date.now() < end) {} close();`;
  const url = URL.createObjectURL(new Blob([src], { type: "text/javascript" }));
  const busy = Array.from({ length: count }, () => new Worker(url));
  return {
    stop() {
      for (const w of busy) w.terminate();
      URL.revokeObjectURL(url);
    },
  };
}

// The stress check's bars and options, built once so every call compares like with like.
const stressCandles = syntheticBars(500);
const stress = {
  candles: stressCandles,
  long: syntheticBars(40000),
  options: { symbols: { NQ: syntheticBars(500, 5) }, delta: stressCandles.map(() => 1) },
  /** A result as text, numbers included as text so that NaN equals NaN. */
  key: (res: unknown) => JSON.stringify(res, (_k, v: unknown) => (typeof v === "number" ? String(v) : v)),
};

Object.assign(window, {
  vane: {
    runScript,
    requestRun,
    worker,
    newWorker: () => new ScriptWorker(),
    newEngine: () => new IndicatorEngine(),
    stress,
    load,
    presets: SCRIPT_PRESETS,
    bars: syntheticBars,
    violations,
    errors,
    ticks: () => ticks,
  },
});
document.title = "ready";
