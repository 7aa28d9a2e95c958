// Market panels benchmark in Debian's Chromium (not part of the test run): the news feed and the Signal Layer
// over 500 events and a 30-symbol watchlist against 500 plain rows, first render to a painted frame and the
// re-render after one new event, measured in the same page. Prints ratios; asserts nothing.
// Run: node e2e/panels.bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { launch, policy, serve, webDir } from "./lib/workspace-page.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 9);
const N = 500;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const out = mkdtempSync(join(tmpdir(), "tickvane-panels-bench-"));
await build({
  root: webDir, configFile: false, logLevel: "warn", base: "/", plugins: [react()],
  define: { __CALENDAR_WIDGET_HOST__: JSON.stringify("calendar-widget.invalid") },
  build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(webDir, "e2e/panels-bench/index.html") } },
});
const server = await serve(out, policy());
const run = await launch({ width: 1300, height: 900 });
try {
  const page = await run.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/e2e/panels-bench/index.html`);
  await page.waitForFunction(() => document.title === "ready");
  const r = await page.evaluate(async ({ rounds, n }) => {
    const b = window.vaneBench;
    await b.measure("plain", n);
    await b.measure("panels", n);
    const acc = { plain: [], panels: [] };
    for (let i = 0; i < rounds; i++) {
      acc.plain.push(await b.measure("plain", n));
      acc.panels.push(await b.measure("panels", n));
    }
    return acc;
  }, { rounds: ROUNDS, n: N });
  const m = (kind, key) => median(r[kind].map((x) => x[key]));
  const f = (x) => x.toFixed(2);
  const frameMs = 1000 / 60;
  for (const [key, label] of [["commit", "render and commit"], ["painted", "to the painted frame"], ["rerender", "re-render after one new event"]]) {
    const a = m("panels", key);
    const b = m("plain", key);
    console.log(`news feed + Signal Layer, ${N} events, 30-symbol watchlist, ${label}: ${f(a)} ms vs ${N} plain rows ${f(b)} ms = ratio ${f(a / b)} (goal <= 2)`);
  }
  console.log(`re-render after one new event: ${f(m("panels", "rerender"))} ms = ratio ${f(m("panels", "rerender") / frameMs)} of a 60 Hz frame (goal < 1)`);
} finally {
  await run.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
