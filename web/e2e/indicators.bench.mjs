// Indicators benchmark in Debian's Chromium (not part of the test run): a chart of 40,320 one-minute bars with
// 10 built-ins and 5 preset scripts. Main-thread time of one full redraw of the indicator list and of one live
// tick of the same bar, each against the bare chart's own update of that bar measured in the same page, the
// tick against a repaint of the same chart without new data (painting alone), a tick of the volume alone (a
// trade at the same price) against the bare chart's, and the volume profile of the visible 5,000 bars. Prints
// ratios; asserts nothing. Run: node e2e/indicators.bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { launch, policy, serve, webDir } from "./lib/workspace-page.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 9);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const out = mkdtempSync(join(tmpdir(), "tickvane-indicators-bench-"));
await build({
  root: webDir, configFile: false, logLevel: "warn", base: "/",
  build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(webDir, "e2e/indicators-bench/index.html") } },
});
const server = await serve(out, policy());
const run = await launch({ width: 1300, height: 800 });
try {
  const page = await run.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/e2e/indicators-bench/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const r = await page.evaluate(async (rounds) => {
    const b = window.vaneBench;
    const bare = [], redraw = [], tick = [], repaint = [], bareVolume = [], tickVolume = [];
    await b.setup(false);
    for (let i = 0; i < rounds + 1; i++) bare.push(await b.tick(i));
    for (let i = 0; i < rounds + 1; i++) bareVolume.push(await b.tick(i, true));
    await b.setup(true);
    for (let i = 0; i < rounds + 1; i++) tick.push(await b.tick(i));
    for (let i = 0; i < rounds + 1; i++) tickVolume.push(await b.tick(i, true));
    for (let i = 0; i < rounds + 1; i++) repaint.push(await b.repaint());
    for (let i = 0; i < rounds + 1; i++) redraw.push(await b.redraw());
    return { bare: bare.slice(1), tick: tick.slice(1), bareVolume: bareVolume.slice(1), tickVolume: tickVolume.slice(1), redraw: redraw.slice(1), repaint: repaint.slice(1), profile: b.profileMs(200), errors: b.scriptErrors() };
  }, ROUNDS);
  if (r.errors.length) console.log(`preset errors: ${r.errors.join("; ")}`);
  const m = { bare: median(r.bare), tick: median(r.tick), redraw: median(r.redraw), repaint: median(r.repaint), bareVolume: median(r.bareVolume), tickVolume: median(r.tickVolume) };
  const f = (x) => x.toFixed(2);
  const frameMs = 1000 / 60;
  console.log(`live tick of the same bar, 10 built-ins + 5 scripts vs bare chart: ${f(m.tick)} ms / ${f(m.bare)} ms = ratio ${f(m.tick / m.bare)} (goal: ratio at most 1.5)`);
  console.log(`live tick as a share of a 60 Hz frame: ${f(m.tick)} ms / ${f(frameMs)} ms = ratio ${f(m.tick / frameMs)} (goal: ratio under 1)`);
  console.log(`live tick of the volume alone (a trade at the same price) vs the bare chart's: ${f(m.tickVolume)} ms / ${f(m.bareVolume)} ms = ratio ${f(m.tickVolume / m.bareVolume)} (goal: none, reported)`);
  console.log(`live tick vs a repaint of the same chart without new data: ${f(m.tick)} ms / ${f(m.repaint)} ms = ratio ${f(m.tick / m.repaint)} (goal: none, reported)`);
  console.log(`full redraw of the indicator list vs bare chart update: ${f(m.redraw)} ms / ${f(m.bare)} ms = ratio ${f(m.redraw / m.bare)} (goal: none, reported)`);
  console.log(`profile of the visible 5,000 bars (after 50 warm-up runs): ${f(r.profile)} ms / 2.00 ms = ratio ${f(r.profile / 2)} (goal: ratio under 1)`);
} finally {
  await run.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
