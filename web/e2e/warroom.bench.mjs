// War Room benchmark in Debian's Chromium (not part of the test run): the animation steps with 5,000 aircraft
// (each dead-reckoned, the dots in view that visibly move sent to the map) against one replacement of the same
// features without the reckoning, main-thread time, measured in the same page. Two measures: up to the data
// handed to the map's worker, and everything the page's main thread did until the map had drawn the update
// (from a trace). Prints ratios; asserts nothing.
// Run: node e2e/warroom.bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { launch, policy, serve, webDir } from "./lib/workspace-page.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 4);
// One round: the reference three times, then ten seconds of steps at 10 a second after the aircraft were last
// all placed (as after a refresh), then one step after a 30 s pause.
const REFS = 3;
const STEPS = 100;
const WARM = 1;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

/** Main-thread time inside each marked update, from the trace's top-level tasks on the page's main thread. */
function busyTimes(events) {
  const marks = new Map();
  for (const e of events) if (e.cat?.includes("blink.user_timing") && /^[ab]:/.test(e.name)) marks.set(e.name, e);
  const pid = [...marks.values()][0]?.pid;
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.pid === pid && e.args?.name === "CrRendererMain").map((e) => e.tid));
  // Nested tasks are merged, so no time counts twice.
  const tasks = [];
  for (const e of events.filter((x) => x.ph === "X" && x.pid === pid && main.has(x.tid) && /RunTask/.test(x.name)).sort((x, y) => x.ts - y.ts)) {
    const last = tasks[tasks.length - 1];
    if (last && e.ts <= last[1]) last[1] = Math.max(last[1], e.ts + e.dur);
    else tasks.push([e.ts, e.ts + e.dur]);
  }
  const out = new Map();
  for (const [name, a] of marks) {
    if (!name.startsWith("a:")) continue;
    const b = marks.get(`b:${name.slice(2)}`);
    if (!b) continue;
    let s = 0;
    for (const [x, y] of tasks) s += Math.max(0, Math.min(y, b.ts) - Math.max(x, a.ts));
    out.set(name.slice(2), s / 1000);
  }
  return out;
}

const out = mkdtempSync(join(tmpdir(), "tickvane-warroom-bench-"));
await build({
  root: webDir, configFile: false, logLevel: "warn", base: "/",
  build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(webDir, "e2e/warroom-bench/index.html") } },
});
const server = await serve(out, policy());
const run = await launch({ width: 1300, height: 900 });
try {
  const page = await run.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/e2e/warroom-bench/index.html`);
  await page.waitForFunction(() => document.title === "ready", null, { timeout: 60_000 });
  const cdp = await run.context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  await cdp.send("Tracing.start", { categories: "toplevel,blink.user_timing,__metadata", transferMode: "ReportEvents" });
  const r = await page.evaluate(async ({ rounds, steps, warm, REFS_ }) => {
    const b = window.vaneBench;
    const acc = { setData: [], whole: [], step: [], catchUp: [], sent: [], caught: [] };
    for (let i = 0; i < rounds + warm; i++) {
      const keep = i >= warm;
      const refs = [];
      for (let k = 0; k < REFS_; k++) refs.push(await b.measure("setData", keep ? `setData:${i}:${k}` : ""));
      const whole = await b.measure("whole", keep ? `whole:${i}` : "");
      await b.measure("repaint", keep ? `repaint:${i}` : "");
      await b.measure("sync");
      const round = await b.paced(steps, keep ? `paced:${i}` : "");
      const c = await b.measure("catchUp", keep ? `catchUp:${i}` : "");
      if (!keep) continue;
      for (const r of refs) acc.setData.push(r.ms);
      acc.whole.push(whole.ms);
      for (const s of round) acc.step.push(s.ms), acc.sent.push(s.sent);
      acc.catchUp.push(c.ms);
      acc.caught.push(c.sent);
    }
    return { ...acc, drawn: b.drawn() };
  }, { rounds: ROUNDS, steps: STEPS, warm: WARM, REFS_: REFS });
  const done = new Promise((res) => cdp.once("Tracing.tracingComplete", res));
  await cdp.send("Tracing.end");
  await done;
  const busy = busyTimes(events);
  const of = (kind) => [...busy].filter(([k]) => k.startsWith(`${kind}:`)).map(([, v]) => v);
  if (errors.length) console.log(`page errors: ${errors.join("; ")}`);
  const f = (x) => x.toFixed(2);
  const step = mean(r.step);
  const ref = median(r.setData);
  const catchUp = median(r.catchUp);
  console.log(`(${r.drawn} aircraft drawn on screen; a step sent ${f(mean(r.sent))} of them on average, a step after a pause ${median(r.caught)})`);
  console.log(`War Room step, 5,000 aircraft dead-reckoned and redrawn: ${f(step)} ms vs one setData of the same features ${f(ref)} ms = ratio ${f(step / ref)} (goal <= 1.5)`);
  console.log(`War Room step, 5,000 aircraft: ${f(step)} ms = ratio ${f(step / 8)} of an 8 ms budget (goal < 1)`);
  console.log(`War Room step as it was (every aircraft moved, the whole source replaced): ${f(median(r.whole))} ms vs one setData ${f(ref)} ms = ratio ${f(median(r.whole) / ref)}`);
  console.log(`War Room step after a pause, every aircraft in view moved: ${f(catchUp)} ms vs one setData ${f(ref)} ms = ratio ${f(catchUp / ref)}`);
  const bStep = of("paced").map((v) => v / STEPS);
  const bRef = of("setData");
  const bCatch = of("catchUp");
  if (bStep.length && bRef.length) {
    console.log(`War Room main thread until drawn: a step ${f(mean(bStep))} ms (ten seconds of steps and their drawing, per step), after a pause ${f(median(bCatch))} ms, as it was ${f(median(of("whole")))} ms, vs one setData ${f(median(bRef))} ms = ratio ${f(mean(bStep) / median(bRef))}; the map drawn again with nothing changed ${f(median(of("repaint")))} ms`);
  }
} finally {
  await run.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
