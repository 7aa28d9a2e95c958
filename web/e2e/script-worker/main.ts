// A bare page for the browser test of the script engine: it exposes the engine, the
// worker and the presets so the test can drive them under the real content policy.
import { runScript } from "../../src/script/engine";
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

Object.assign(window, {
  vane: {
    runScript,
    requestRun,
    worker,
    presets: SCRIPT_PRESETS,
    bars: syntheticBars,
    violations,
    errors,
    ticks: () => ticks,
  },
});
document.title = "ready";
