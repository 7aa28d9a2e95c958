// The script interpreter's WebAssembly gives the same result in every run in the real program's web process,
// also while the engine suspends the worker's thread over and over. On Linux the engine suspends a thread with
// a signal (its collector's helper threads do so many times a second during runs), and a suspension that lands
// in code of the engine's first WebAssembly compiler corrupts the interpreter's state now and then: a run ends
// in "Out of bounds memory access" or an aborted assertion of the interpreter, or gives other numbers. Here the
// engine's sampler suspends every thread every 10 µs and the first compiler's code is kept (the optimising
// tier is off), so a web process that still uses that compiler fails within a few dozen runs. WebKit only.
// Run from web/: node e2e/run.mjs script-tiers
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { assert, suite } from "./lib/driver.mjs";

const here = dirname(fileURLToPath(import.meta.url));

/** The presets as the page ships them: each is a plain template string in presets.ts. */
function presets() {
  const text = readFileSync(join(here, "..", "src", "script", "presets.ts"), "utf8");
  const sources = new Map([...text.matchAll(/^const (\w+) = `([^`]*)`;$/gm)].map((m) => [m[1], m[2]]));
  const list = [...text.matchAll(/\{ name: "([^"]+)", source: (\w+) \}/g)].map((m) => ({ name: m[1], source: sources.get(m[2]) }));
  assert(list.length > 5 && list.every((p) => typeof p.source === "string" && p.source.length > 0), "presets not found in presets.ts");
  return list;
}

/** Starts a fresh script worker from the page's own assets, runs every preset once in it, and ends it. */
async function runInFreshWorker(list) {
  if (!window.__vaneWorkerUrl) {
    const main = document.querySelector('script[type="module"][src]');
    const text = await (await fetch(main.src)).text();
    const m = /\/assets\/worker-[\w-]+\.js/.exec(text);
    if (!m) throw new Error("no worker file named in the page's script");
    window.__vaneWorkerUrl = m[0];
  }
  const n = 2000;
  const pack = (seed) => {
    const p = new Float64Array(6 * n);
    let price = 100 + seed;
    for (let i = 0; i < n; i++) {
      const step = Math.sin(i * 0.37 + seed) * 0.8 + Math.cos(i * 0.11) * 0.5;
      const open = price;
      price = Math.max(1, price + step);
      p[i] = 1700000000 + i * 60;
      p[n + i] = open;
      p[2 * n + i] = Math.max(open, price) + 0.25;
      p[3 * n + i] = Math.min(open, price) - 0.25;
      p[4 * n + i] = price;
      p[5 * n + i] = 100 + ((i * 37) % 50);
    }
    return p;
  };
  const bars = pack(0);
  const other = pack(5);
  const worker = new Worker(window.__vaneWorkerUrl, { type: "module" });
  const replies = [];
  let wake = null;
  worker.onmessage = (ev) => {
    replies.push(ev.data);
    wake?.();
  };
  const next = async () => {
    while (replies.length === 0) await new Promise((r) => (wake = r));
    return replies.shift();
  };
  const key = (res) => JSON.stringify(res, (_k, v) => (typeof v === "number" ? String(v) : v));
  try {
    const ready = await next();
    if (ready?.ready !== true) throw new Error(`the worker said ${JSON.stringify(ready)} before it was ready`);
    const out = [];
    for (let i = 0; i < list.length; i++) {
      worker.postMessage({
        id: i + 1,
        source: list[i].source,
        candles: { packed: bars },
        options: { symbols: { NQ: { packed: other } }, delta: new Float64Array(n).fill(1) },
      });
      let reply = await next();
      while (reply?.ready === true) reply = await next();
      if (reply?.id !== i + 1 || !reply.result) throw new Error(`the worker answered ${JSON.stringify(reply)} to run ${i + 1}`);
      out.push({ error: reply.result.error, key: key(reply.result) });
    }
    return out;
  } finally {
    worker.terminate();
  }
}

const WORKERS = 10;

await suite(
  "script-tiers",
  { env: { JSC_useSamplingProfiler: "1", JSC_sampleInterval: "10", JSC_useOMGJIT: "0" } },
  [
    [
      "every preset gives the same result in fresh workers while the engine keeps suspending their threads",
      async (d) => {
        const list = presets();
        const seen = list.map(() => new Map());
        for (let w = 0; w < WORKERS; w++) {
          const out = await d.eval(runInFreshWorker, list);
          out.forEach((r, i) => {
            const k = r.error === null ? r.key : `error: ${r.error}`;
            seen[i].set(k, (seen[i].get(k) ?? 0) + 1);
          });
        }
        const bad = [];
        list.forEach((p, i) => {
          const errors = [...seen[i].keys()].filter((k) => k.startsWith("error: "));
          if (errors.length) bad.push(`${p.name}: ${errors.map((e) => e.slice(7)).join(", ")}`);
          else if (seen[i].size > 1) bad.push(`${p.name}: ${seen[i].size} different results`);
        });
        assert(bad.length === 0, `${bad.join("; ")} (${WORKERS} workers, ${list.length} presets each)`);
      },
      { engines: ["webkit"] },
    ],
  ],
);
