// Chart benchmark in Debian's Chromium (not part of the test run): first painted frame of a chart given 40,320
// one-minute bars against an empty chart's, and a burst of 1,000 trades through the pane's live path against a
// no-op update, both measured in the same page. Prints ratios; asserts nothing. Run: node e2e/chart.bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { launch, policy, serve, webDir } from "./lib/workspace-page.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const out = mkdtempSync(join(tmpdir(), "tickvane-chart-bench-"));
await build({
  root: webDir, configFile: false, logLevel: "warn", base: "/",
  build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(webDir, "e2e/chart-bench/index.html") } },
});
const server = await serve(out, policy());
const run = await launch({ width: 1300, height: 800 });
try {
  const page = await run.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/e2e/chart-bench/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const r = await page.evaluate(async (rounds) => {
    const b = window.vaneBench;
    const big = b.bars(40_320);
    const empty = [], full = [], burst1 = [], burst5 = [], noop = [], work1 = [], work5 = [];
    await b.firstFrame([]);
    await b.firstFrame(big);
    for (let i = 0; i < rounds; i++) {
      empty.push(await b.firstFrame([]));
      full.push(await b.firstFrame(big));
      noop.push((await b.liveBurst(big, 1000, 1, true)).total);
      const a = await b.liveBurst(big, 1000, 1, false);
      burst1.push(a.total);
      work1.push(a.burst + a.work);
      const c = await b.liveBurst(big, 1000, 5, false);
      burst5.push(c.total);
      work5.push(c.burst + c.work);
    }
    return { empty, full, noop, burst1, burst5, work1, work5 };
  }, ROUNDS);
  const m = Object.fromEntries(Object.entries(r).map(([k, v]) => [k, median(v)]));
  const f = (x) => x.toFixed(2);
  console.log(`first painted frame, 40,320 bars vs empty chart: ${f(m.full)} ms / ${f(m.empty)} ms = ratio ${f(m.full / m.empty)} (goal: under 2, four weeks of bars cost less than a second empty frame)`);
  console.log(`1,000-trade burst to painted frame (1m) vs no-op update: ${f(m.burst1)} ms / ${f(m.noop)} ms = ratio ${f(m.burst1 / m.noop)} (goal: under 3)`);
  console.log(`1,000-trade burst to painted frame (5m) vs no-op update: ${f(m.burst5)} ms / ${f(m.noop)} ms = ratio ${f(m.burst5 / m.noop)} (goal: under 3)`);
  const frameMs = 1000 / 60;
  console.log(`live update work (burst + one throttled merge): 1m ${f(m.work1)} ms, 5m ${f(m.work5)} ms = ratio ${f(m.work1 / frameMs)} and ${f(m.work5 / frameMs)} of a 60 Hz frame (goal: under 1)`);
} finally {
  await run.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
