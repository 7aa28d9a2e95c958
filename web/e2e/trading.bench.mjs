// Trading-lines benchmark in Debian's Chromium (not part of the test run): eight charts with 20 pending-order
// lines each, scrolled one step per frame; the scroll frame with the lines re-placed against the same scroll with
// the layer off, measured in the same page. Prints ratios; asserts nothing. Run: node e2e/trading.bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { launch, policy, serve, webDir } from "./lib/workspace-page.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 7);
const CHARTS = 8;
const LINES = 20;
const STEPS = 30;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const out = mkdtempSync(join(tmpdir(), "tickvane-trading-bench-"));
await build({
  root: webDir, configFile: false, logLevel: "warn", base: "/",
  build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(webDir, "e2e/trading-bench/index.html") } },
});
const server = await serve(out, policy());
const run = await launch({ width: 1400, height: 900 });
try {
  const page = await run.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${server.address().port}/e2e/trading-bench/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const r = await page.evaluate(async ({ rounds, steps, charts, lines }) => {
    const b = window.vaneBench;
    b.setup(charts, lines);
    const res = { lines: 0, offSync: [], onSync: [], offTotal: [], onTotal: [] };
    const pass = async (on) => {
      const n = await b.render(on);
      if (on) res.lines = n;
      for (let i = 0; i < steps; i++) {
        const f = await b.scrollFrame(i % 2 ? -6 : 6);
        res[on ? "onSync" : "offSync"].push(f.sync);
        res[on ? "onTotal" : "offTotal"].push(f.total);
      }
    };
    await pass(false);
    await pass(true);
    for (let i = 0; i < rounds; i++) {
      await pass(false);
      await pass(true);
    }
    return res;
  }, { rounds: ROUNDS, steps: STEPS, charts: CHARTS, lines: LINES });
  console.log(`trading lines: ${r.lines} lines over ${CHARTS} charts`);
  // Without its lines the ratio below compares two empty layers.
  if (r.lines !== CHARTS * LINES) {
    throw new Error(`the page drew ${r.lines} lines, not ${LINES} on each of ${CHARTS} charts${errors.length ? `: ${errors.join("; ")}` : ""}`);
  }
  const m = Object.fromEntries(Object.entries(r).filter(([, v]) => Array.isArray(v)).map(([k, v]) => [k, median(v)]));
  const f = (x) => x.toFixed(2);
  const frameMs = 1000 / 60;
  console.log(`scroll step on 8 charts to painted frame, lines re-placed vs layer off: ${f(m.onTotal)} ms / ${f(m.offTotal)} ms = ratio ${f(m.onTotal / m.offTotal)} (goal <= 1.5)`);
  console.log(`scroll handling alone (the library lays out and draws later; the lines follow its layout): ${f(m.onSync)} ms / ${f(m.offSync)} ms`);
  const extra = Math.max(0, m.onTotal - m.offTotal);
  console.log(`re-placing the lines (the frame's extra time): ${f(extra)} ms = ${f(extra / frameMs)} of a 60 Hz frame (goal < 1)`);
} finally {
  await run.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
