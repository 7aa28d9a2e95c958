// Shared by the browser tests of the script engine: builds the bare engine page with Vite,
// serves it from 127.0.0.1 with the application's content-security policy, and holds the
// checks that every browser runs against it.
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const here = dirname(fileURLToPath(import.meta.url));

// The page's policy without its outside hosts; worker-src allows the page's own assets.
export const POLICY =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; " +
  "object-src 'none'; base-uri 'self'";
// The same policy with workers limited to blob: URLs: the worker cannot start there.
const BLOB_ONLY = POLICY.replace("worker-src 'self' blob:", "worker-src blob:");

const WATCHDOG_ERROR =
  "InternalError: interrupted (the script was still running 4 s after it started; its worker was restarted)";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".css": "text/css" };

/** Builds and serves the page; `?policy=blob` serves it under the blob-only worker policy. */
export async function startSite() {
  const out = mkdtempSync(join(tmpdir(), "vane-script-e2e-"));
  await build({
    root: join(here, "..", ".."),
    configFile: false,
    base: "/",
    logLevel: "warn",
    worker: { format: "es" },
    build: { outDir: out, emptyOutDir: true, target: "es2022", rollupOptions: { input: join(here, "index.html") } },
  });
  const assets = readdirSync(join(out, "assets"));
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const file = normalize(join(out, url.pathname === "/" ? "e2e/script-worker/index.html" : url.pathname));
    if (!file.startsWith(out) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "content-type": TYPES[extname(file)] ?? "application/octet-stream",
      "content-security-policy": url.searchParams.get("policy") === "blob" ? BLOB_ONLY : POLICY,
    });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    assets,
    close() {
      server.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

/** A tiny TAP-like reporter ending in the plain "N passed, N failed" line. */
export function reporter() {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        passed++;
        console.log(`ok - ${name}`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split("\n").join("\n  ")}`);
      }
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      return failed === 0;
    },
  };
}

const DEEP = [
  ["plain recursion", "function f(n) { return f(n + 1) + 1; } f(0);"],
  ["recursion through map", "function f(n) { return [n].map(function (x) { return f(x + 1); }); } f(0);"],
  ["a getter calling itself", "var o = { get x() { return this.x; } }; o.x;"],
  ["nested JSON.stringify", "var o = {}, p = o; for (var i = 0; i < 30000; i++) { p.a = {}; p = p.a; } JSON.stringify(o);"],
  ["nested array join", "var a = []; for (var i = 0; i < 30000; i++) a = [a]; String(a);"],
];

// Runs that end the way a user's indicator can end abnormally; the deadline of the long ones fires inside
// the window scans of the host's technical-analysis functions.
const FAILURES = [
  ["the deadline", "plot(close); while (true) {}"],
  ["the deadline inside a host function", "highest(close.concat(close, close), 100000);", true],
  ["the deadline inside host functions, caught", "for (;;) { try { highest(close, 5000); } catch (e) {} }", true],
  ["the memory limit", "new ArrayBuffer(1e9);"],
  ["the memory limit, caught", "var k = []; try { for (;;) k.push(new Float64Array(1e5)); } catch (e) {} k = null; plot(close);"],
  ["a stack overflow", "function f(n) { return f(n + 1) + 1; } f(0);"],
  ["host calls at the stack's end", "function f(n) { try { return f(n + 1) + sma(close, 2)[1]; } catch (e) { return 0; } } f(0); plot(close);"],
  ["the host's stack running out", DEEP[3][1]],
  ["a syntax error", "plot(close"],
];

/**
 * The checks every browser runs. `evaluate(fn, arg)` runs `async fn(arg)` in the open page and
 * gives its value; `open(query)` loads the page anew (the query picks the policy).
 */
export async function runChecks({ check }, { evaluate, open, assets }) {
  await check("the built assets hold the worker and one copy of the interpreter's WebAssembly", async () => {
    assert(assets.some((a) => /^worker-.*\.js$/.test(a)), "no worker file among the assets");
    assert(assets.filter((a) => a.endsWith(".wasm")).length === 1, "not exactly one .wasm asset");
  });

  await open("");

  await check("every preset runs in the worker under the policy", async () => {
    const r = await evaluate(async () => {
      const { worker, presets, bars } = window.vane;
      const candles = bars(2000);
      const nq = bars(2000, 5);
      const out = [];
      for (const p of presets) {
        const res = await worker.run(p.source, candles, { symbols: { NQ: nq }, delta: candles.map(() => 1) });
        const line = res.plots.find((x) => x.kind === "line");
        out.push({ name: p.name, error: res.error, plots: res.plots.length, len: line ? line.data.length : -1 });
      }
      return { out, onPage: worker.onPage, violations: window.vane.violations };
    });
    assert(!r.onPage, "runs fell back to the page");
    assert(r.violations.length === 0, `policy violations: ${r.violations.join("; ")}`);
    for (const p of r.out) {
      assert(p.error === null, `${p.name}: ${p.error}`);
      assert(p.plots > 0, `${p.name} drew nothing`);
      assert(p.len === -1 || p.len === 2000, `${p.name}: line of ${p.len} values`);
    }
  });

  await check("under load, every preset run after deadline, memory, stack and host failures equals a fresh run", async () => {
    // Each preset once in an interpreter of its own, then a worker that is kept through every failure.
    // One call per failure keeps each call well inside the driver's script time limit.
    const fresh = await evaluate(async () => {
      const { newEngine, newWorker, presets, stress, load } = window.vane;
      const out = [];
      for (const p of presets) out.push(stress.key(await newEngine().run(p.source, stress.candles, stress.options)));
      window.vane.stressRun = { worker: newWorker(), busy: load(2, 300000) };
      return out;
    });
    const diffs = [];
    const ends = [];
    try {
      for (const failure of FAILURES) {
        const r = await evaluate(
          async ({ failure: [name, src, onLong], fresh }) => {
            const { presets, stress, stressRun } = window.vane;
            const f = await stressRun.worker.run(src, onLong ? stress.long : stress.candles, stress.options);
            const diffs = [];
            for (let i = 0; i < presets.length; i++) {
              const res = await stressRun.worker.run(presets[i].source, stress.candles, stress.options);
              if (stress.key(res) !== fresh[i]) diffs.push(`${presets[i].name} after ${name}: ${res.error ?? "different plots"}`);
            }
            return { end: `${name}: ${f.error}`, diffs, onPage: stressRun.worker.onPage };
          },
          { failure, fresh },
        );
        assert(!r.onPage, "runs fell back to the page");
        ends.push(r.end);
        diffs.push(...r.diffs);
      }
    } finally {
      await evaluate(async () => window.vane.stressRun?.busy.stop());
    }
    assert(diffs.length === 0, `${diffs.join("; ")} (failures ended: ${ends.join("; ")})`);
  });

  await check("requestRun answers through the shared worker, NaN intact", async () => {
    const r = await evaluate(async () => {
      const res = await window.vane.requestRun("plot(sma(close, 5)); input('n', 3);", window.vane.bars(50));
      return { nan: Number.isNaN(res.plots[0].data[0]), v: res.plots[0].data[10], inputs: res.inputs };
    });
    assert(r.nan && typeof r.v === "number", "warm-up is not NaN");
    assert(r.inputs.length === 1 && r.inputs[0].name === "n", "inputs missing");
  });

  await check("an endless loop ends at the deadline while the page keeps running", async () => {
    const r = await evaluate(async () => {
      const { worker, bars, ticks } = window.vane;
      const before = ticks();
      const res = await worker.run("while (true) {}", bars(100));
      const after = ticks();
      const next = await worker.run("plot(close)", bars(100));
      return { error: res.error, ticked: after - before, next: next.error };
    });
    assert(r.error === "InternalError: interrupted", `error was ${r.error}`);
    assert(r.ticked > 10, `the page's timer ticked only ${r.ticked} times during the run`);
    assert(r.next === null, `next run: ${r.next}`);
  });

  await check("a run stuck inside a built-in is ended by the watchdog and the next run gets a fresh worker", async () => {
    const r = await evaluate(async () => {
      const { worker, bars, ticks } = window.vane;
      const before = ticks();
      // Searching a sparse array of four billion slots runs for minutes inside one built-in call.
      const res = await worker.run("var a = []; a.length = 4e9; a.indexOf(1);", bars(100));
      const after = ticks();
      const next = await worker.run("plot(close)", bars(100));
      return { error: res.error, ticked: after - before, next: next.error, onPage: worker.onPage };
    });
    assert(r.error === WATCHDOG_ERROR, `error was ${r.error}`);
    assert(r.ticked > 10, "the page froze");
    assert(r.next === null && !r.onPage, `next run: ${r.next}, on page: ${r.onPage}`);
  });

  for (const where of ["worker", "page"]) {
    await check(`deep recursion ends with a clean stack overflow (${where}) and the engine stays usable`, async () => {
      const r = await evaluate(
        async ({ where, deep }) => {
          const { worker, runScript, bars } = window.vane;
          const run = (s, c) => (where === "worker" ? worker.run(s, c) : runScript(s, c));
          const out = [];
          for (const [name, src] of deep) {
            const res = await run(src, bars(50));
            const next = await run("plot(ema(close, 5))", bars(50));
            out.push({ name, error: res.error, next: next.error });
          }
          return { out, onPage: worker.onPage };
        },
        { where, deep: DEEP },
      );
      for (const x of r.out) {
        assert(x.error === "InternalError: stack overflow", `${x.name}: ${x.error}`);
        assert(x.next === null, `${x.name}, next run: ${x.next}`);
      }
      assert(!r.onPage, "the worker was given up");
    });
  }

  await check("the page raised no uncaught errors", async () => {
    const errors = await evaluate(async () => window.vane.errors);
    assert(errors.length === 0, errors.join("; "));
  });

  await open("?policy=blob");
  await check("where the policy refuses the worker, runs happen on the page", async () => {
    const r = await evaluate(async () => {
      const { worker, bars } = window.vane;
      const runs = await Promise.all([1, 2, 3].map((k) => worker.run(`plot(sma(close, ${k}))`, bars(30))));
      return { errors: runs.map((x) => x.error), lens: runs.map((x) => (x.plots[0] ? x.plots[0].data.length : -1)), onPage: worker.onPage };
    });
    assert(r.onPage, "the worker was not given up");
    assert(r.errors.every((e) => e === null), `errors: ${r.errors}`);
    assert(r.lens.every((n) => n === 30), `lengths: ${r.lens}`);
  });
}
