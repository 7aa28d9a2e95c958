// War Room benchmark in Debian's Chromium (not part of the test run): one animation step with 5,000 aircraft
// (each dead-reckoned, then the planes source replaced) against one replacement of the same features without
// the reckoning, main-thread time, measured in the same page. Prints ratios; asserts nothing.
// Run: node e2e/warroom.bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { launch, policy, serve, webDir } from "./lib/workspace-page.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 41);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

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
  const r = await page.evaluate(async (rounds) => {
    const b = window.vaneBench;
    for (let i = 0; i < 5; i++) {
      await b.measure("setData");
      await b.measure("step");
    }
    const acc = { step: [], setData: [] };
    for (let i = 0; i < rounds; i++) {
      acc.setData.push(await b.measure("setData"));
      acc.step.push(await b.measure("step"));
    }
    return { ...acc, drawn: b.drawn() };
  }, ROUNDS);
  if (errors.length) console.log(`page errors: ${errors.join("; ")}`);
  const f = (x) => x.toFixed(2);
  const step = median(r.step);
  const ref = median(r.setData);
  console.log(`(${r.drawn} aircraft drawn on screen)`);
  console.log(`War Room step, 5,000 aircraft dead-reckoned and redrawn: ${f(step)} ms vs one setData of the same features ${f(ref)} ms = ratio ${f(step / ref)} (goal <= 1.5)`);
  console.log(`War Room step, 5,000 aircraft: ${f(step)} ms = ratio ${f(step / 8)} of an 8 ms budget (goal < 1)`);
} finally {
  await run.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
