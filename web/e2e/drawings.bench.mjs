// Drawings benchmark in Debian's Chromium: work per pan and per zoom frame on a chart of 40,320 one-minute bars
// with 200 drawings of every tool, against the same chart without drawings, measured in the same page. Prints
// ratios and the share of a 60 Hz frame; asserts nothing. Run from web/: node e2e/drawings.bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { launch, policy, serve, webDir } from "./lib/workspace-page.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const FRAMES = 60;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const out = mkdtempSync(join(tmpdir(), "tickvane-drawings-bench-"));
await build({
  root: webDir, configFile: false, logLevel: "warn", base: "/",
  build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(webDir, "e2e/drawings-bench/index.html") } },
});
const server = await serve(out, policy());
const run = await launch({ width: 1300, height: 800 });
try {
  const page = await run.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/e2e/drawings-bench/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  // The chart listens to the wheel only while the pointer is over it.
  await page.mouse.move(720, 350);
  const r = await page.evaluate(async ({ rounds, frames, drawings }) => {
    const b = window.vaneBench;
    const data = b.bars(40_320);
    const res = { panBare: [], panDrawn: [], zoomBare: [], zoomDrawn: [], drawn: 0 };
    for (let i = 0; i < rounds; i++) {
      await b.load(data, 0);
      res.panBare.push((await b.steps("pan", frames)));
      res.zoomBare.push((await b.steps("zoom", frames)));
      await b.load(data, drawings);
      res.drawn = b.overlays();
      res.panDrawn.push((await b.steps("pan", frames)));
      res.zoomDrawn.push((await b.steps("zoom", frames)));
    }
    return res;
  }, { rounds: ROUNDS, frames: FRAMES, drawings: 200 });
  const f = (x) => x.toFixed(2);
  const frameMs = 1000 / 60;
  for (const kind of ["pan", "zoom"]) {
    const bare = median(r[`${kind}Bare`]);
    const drawn = median(r[`${kind}Drawn`]);
    console.log(`${kind} frame, 40,320 bars with ${r.drawn} drawings vs none: ${f(drawn)} ms / ${f(bare)} ms = ratio ${f(drawn / bare)} (goal 1.5); ${f(drawn / frameMs)} of a 60 Hz frame (goal under 1)`);
  }
} finally {
  await run.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
