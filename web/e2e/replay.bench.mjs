// Replay benchmark in Debian's Chromium (not part of the test run): a chart of 40,320 one-minute bars with 5
// built-in indicators; main-thread time per frame of a replay playing at 4× against one live bar of the same
// chart, both measured in the same page. Prints ratios; asserts nothing. Run: node e2e/replay.bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { launch, policy, serve, webDir } from "./lib/workspace-page.mjs";

const FRAMES = Number(process.env.FRAMES ?? 24);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const out = mkdtempSync(join(tmpdir(), "tickvane-replay-bench-"));
await build({
  root: webDir, configFile: false, logLevel: "warn", base: "/",
  build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(webDir, "e2e/replay-bench/index.html") } },
});
const server = await serve(out, policy());
const run = await launch({ width: 1300, height: 800 });
try {
  const page = await run.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/e2e/replay-bench/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const r = await page.evaluate(async (frames) => {
    const b = window.vaneBench;
    await b.setup();
    const live = [];
    const replay = [];
    // Alternating rounds, so a busy machine weighs on both sides alike.
    for (let round = 0; round < 3; round++) {
      for (let i = 0; i < frames / 3 + 1; i++) live.push(await b.live(i));
      replay.push(...(await b.replay(Math.round(frames / 3))));
    }
    return { live, replay };
  }, FRAMES);
  const m = { live: median(r.live), replay: median(r.replay) };
  const f = (x) => x.toFixed(2);
  const frameMs = 1000 / 60;
  console.log(`replay frame at 4×, 40,320 bars + 5 built-ins, vs one live bar of the same chart: ${f(m.replay)} ms / ${f(m.live)} ms = ratio ${f(m.replay / m.live)} (goal: ratio at most 1.5)`);
  console.log(`replay frame as a share of a 60 Hz frame: ${f(m.replay)} ms / ${f(frameMs)} ms = ratio ${f(m.replay / frameMs)} (goal: ratio under 1)`);
  console.log(`frames timed: ${r.replay.length} replay, ${r.live.length} live`);
} finally {
  await run.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
