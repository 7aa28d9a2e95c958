// Bridge measurement in the real window: median round trip of a small synchronous command and of a 5 MB
// answer, against a plain fetch of a 5 MB embedded file in the same page. Reports times and ratios; asserts none.
//   node web/e2e/bridge.bench.mjs     (uses build/tickvane-bridge-bench, or TICKVANE_BUILD_DIR)
import { join } from "node:path";
import { existsSync } from "node:fs";
import { launch, programPath } from "./lib/desktop.mjs";
import { bridgeScript } from "./lib/bridge-under-test.mjs";

const bin = join(programPath(), "..", "tickvane-bridge-bench");
if (!existsSync(bin)) {
  console.log(`bridge bench: ${bin} not built; skipped`);
  process.exit(0);
}
process.env.TICKVANE_BIN = bin;
const s = await launch();
try {
  await s.waitFor("return document.readyState === 'complete' && !!window.__TICKVANE__", "the page");
  await s.exec(bridgeScript());
  await s.setScriptTimeout(600_000);
  const r = await s.execAsync(`
    const b = window.__bridge;
    // With \`own\`, each round reports its own time.
    async function median(fn, n, own = false) {
      for (let i = 0; i < 3; i++) await fn();  // warm-up
      const t = [];
      for (let i = 0; i < n; i++) { const a = performance.now(); const r = await fn(); t.push(own ? r : performance.now() - a); }
      t.sort((x, y) => x - y);
      return t[n >> 1];
    }
    (async () => {
      const small = await median(() => b.invoke("bench_small"), 200);
      const large = await median(async () => { const v = await b.invoke("bench_large"); if (!v.length) throw 1; }, 11);
      const fetched = await median(async () => { const v = await (await fetch("/bench/large.json")).json(); if (!v.length) throw 1; }, 11);
      const text = await (await fetch("/bench/large.json")).text();
      const bytes = text.length;
      // What the page must spend anyway: parsing the same text, and a plain memory copy of its bytes.
      const parse = await median(async () => { if (!JSON.parse(text).length) throw 1; }, 11);
      const raw = new TextEncoder().encode(text);
      // The copy into a buffer made beforehand, repeated for 20 ms a round: the engine's clock moves in whole
      // milliseconds, and a new buffer of this size would time the allocation and its page faults, not the copy.
      const into = new Uint8Array(raw.length);
      const copy = await median(async () => {
        const a = performance.now();
        let n = 0;
        do { into.set(raw); n++; } while (performance.now() - a < 20);
        return (performance.now() - a) / n;
      }, 5, true);
      done({ small, large, fetched, bytes, parse, copy });
    })().catch((e) => done({ error: String(e) }));`);
  if (r.error) throw new Error(r.error);
  const ms = (x) => `${x.toFixed(3)} ms`;
  console.log(`bridge bench: small S command round trip (median of 200): ${ms(r.small)}`);
  console.log(`bridge bench: ${(r.bytes / 1e6).toFixed(2)} MB answer through the bridge (median of 11): ${ms(r.large)} (packing, the hop into the page and the records)`);
  console.log(`bridge bench: fetch of the same ${(r.bytes / 1e6).toFixed(2)} MB embedded file (median of 11): ${ms(r.fetched)}`);
  console.log(`bridge bench: JSON.parse of the same text in the page (median of 11): ${ms(r.parse)}`);
  console.log(`bridge bench: memory copy of the same bytes in the page (median of 5 rounds of 20 ms): ${ms(r.copy)}`);
  console.log(`bridge bench: ratio 5 MB bridge answer / JSON.parse of its text = ${(r.large / Math.max(r.parse, 0.001)).toFixed(2)} (goal: under 1, the records in the page sooner than their text alone parses)`);
  console.log(`bridge bench: ratio 5 MB bridge answer / memory copy of its bytes = ${(r.large / Math.max(r.copy, 0.001)).toFixed(1)} (goal: a few memory copies)`);
  console.log(`bridge bench: ratio 5 MB bridge answer / 5 MB fetch = ${(r.large / r.fetched).toFixed(2)}`);
  console.log(`bridge bench: ratio small command / 5 MB fetch = ${(r.small / r.fetched).toFixed(4)}`);
} finally {
  await s.close();
}
