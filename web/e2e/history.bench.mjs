// History into the page through the real program: load_history of four weeks of one-minute bars (40,320) from a
// loopback historical service, and an eight-chart grid from the page's start to candles drawn in every cell,
// each against a memory copy of the same bytes in the same page; the bridge's part of a load is what it takes
// beyond the back end's own fetch of the same bars. Reports figures and ratios; asserts none.
//   node web/e2e/history.bench.mjs   (uses build/tickvane and build/tickvane-hist-fake)
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { bridgeScript } from "./lib/bridge-under-test.mjs";
import { launch, programPath, track } from "./lib/desktop.mjs";

const fakeBin = join(dirname(programPath()), "tickvane-hist-fake");
if (!existsSync(fakeBin) || !existsSync(programPath())) {
  console.log("history bench: the program or tickvane-hist-fake is not built; skipped");
  process.exit(0);
}
const KEY = "db-BenchKeyAbcdefghijklmnopqrs";
const fake = track(spawn(fakeBin, [KEY], { stdio: ["pipe", "pipe", "inherit"], detached: true }));
const base = await new Promise((res) => createInterface({ input: fake.stdout }).once("line", res));

const s = await launch({ env: { DATABENTO_API_KEY: KEY, TICKVANE_ENDPOINT_DATABENTO_HIST: base } });
try {
  await s.waitFor("return document.readyState === 'complete' && !!window.__TICKVANE__", "the page");
  await s.exec(bridgeScript());
  await s.setScriptTimeout(600_000);
  const one = await s.execAsync(`
    const b = window.__bridge;
    // With \`own\`, each round reports its own time.
    async function median(fn, n, own = false) {
      const t = [];
      for (let i = 0; i < n; i++) { const a = performance.now(); const r = await fn(i); t.push(own ? r : performance.now() - a); }
      t.sort((x, y) => x - y);
      return t[n >> 1];
    }
    // When the shell hands the answer over: the bridge holds it in a Map until its ticket comes.
    let landed = 0;
    const set = Map.prototype.set;
    Map.prototype.set = function (k, v) { if (v && typeof v.d === "string") landed = performance.now(); return set.call(this, k, v); };
    (async () => {
      let bars = await b.invoke("load_history", { symbol: "ES.v.0" });
      const text = JSON.stringify(bars);
      const raw = new TextEncoder().encode(text);
      const page = [];
      const total = await median(async () => {
        bars = await b.invoke("load_history", { symbol: "ES.v.0" });
        page.push(performance.now() - landed);
      }, 7);
      page.sort((x, y) => x - y);
      // The back end's own part: latest_bar makes the same request of the same bars and answers one of them
      // (a new symbol key each time, past its cache).
      const backend = await median((i) => b.invoke("latest_bar", { symbol: "ES.v." + (i + 1) }), 7);
      Map.prototype.set = set;
      const parse = await median(async () => { if (!JSON.parse(text).length) throw 1; }, 7);
      // The copy into a buffer made beforehand, repeated for 20 ms a round: the engine's clock moves in whole
      // milliseconds, and a new buffer of this size would time the allocation and its page faults, not the copy.
      const into = new Uint8Array(raw.length);
      const copy = await median(async () => {
        const a = performance.now();
        let n = 0;
        do { into.set(raw); n++; } while (performance.now() - a < 20);
        return (performance.now() - a) / n;
      }, 5, true);
      done({ n: bars.length, bytes: raw.length, total, page: page[page.length >> 1], backend, parse, copy });
    })().catch((e) => done({ error: String(e) }));`);
  if (one.error) throw new Error(one.error);
  const ms = (x) => `${x.toFixed(1)} ms`;
  const bridge = Math.max(0, one.total - one.backend);
  console.log(`history bench: load_history of ${one.n} bars (${(one.bytes / 1e6).toFixed(2)} MB of JSON), median of 7: ${ms(one.total)} (back end fetch and decode, the answer's writing, the bridge and the records)`);
  console.log(`history bench: of which the back end's fetch and decode (latest_bar of the same bars) ${ms(one.backend)}, the page after the answer arrived ${ms(one.page)}`);
  console.log(`history bench: references: JSON.parse of the same text in the page ${ms(one.parse)}; memory copy of the same bytes ${one.copy.toFixed(3)} ms`);
  console.log(`history bench: bridge time (load_history - latest_bar) ${ms(bridge)}, ratio to a memory copy = ${(bridge / Math.max(one.copy, 0.001)).toFixed(1)} (goal: under 20 ms of bridge time)`);

  // Eight charts from the page's start: the grid is stored, the page reloaded, and the time taken until every
  // cell's chart holds its bars and has painted once.
  const grid = await s.execAsync(`
    const cells = ["ES", "NQ", "CL", "GC", "MES", "RTY", "ZN", "6E"].map((symbol) => ({ symbol }));
    localStorage.setItem("tickvane.dataOnboarded", "1");
    localStorage.setItem("tickvane.grid:v1", JSON.stringify({ layout: "8", cells, focused: 0, groups: cells.map(() => null) }));
    done(true);`);
  if (grid !== true) throw new Error("could not store the grid");
  await s.exec("location.reload()");
  await new Promise((r) => setTimeout(r, 200));
  await s.waitFor("return document.readyState === 'complete' && document.querySelectorAll('.cp-chart').length === 8", "eight panes", 60_000);
  const drawn = await s.execAsync(`
    const check = () => {
      const c = [...document.querySelectorAll(".cp-chart")];
      if (c.length === 8 && c.every((e) => e.__vaneChart && e.__vaneChart.dataCount() > 1000)) {
        requestAnimationFrame(() => {
          const mark = (n) => performance.getEntriesByName("tickvane:history:" + n).at(-1)?.startTime ?? NaN;
          done({ at: performance.now(), asked: mark("asked"), answered: mark("answered"), shown: mark("shown"),
                 bars: c.map((e) => e.__vaneChart.dataCount()) });
        });
      } else setTimeout(check, 5);
    };
    check();`);
  const copy8 = one.copy * 8;
  console.log(`history bench: eight-chart grid drawn ${ms(drawn.at)} after the page started (${drawn.bars.join(", ")} bars)`);
  // The page marks when its panes last asked for history, when the last answer came and when the last chart got
  // its bars; between them lie the page's start, the eight loads and the charts' drawing.
  console.log(`history bench: of which the page's start until the panes ask ${ms(drawn.asked)}, the eight loads until the last answer ${ms(drawn.answered - drawn.asked)}, the charts until the last has its bars ${ms(drawn.shown - drawn.answered)} and its first paint ${ms(drawn.at - drawn.shown)}`);
  console.log(`history bench: ratio eight-chart grid / memory copy of its 8 answers = ${(drawn.at / Math.max(copy8, 0.001)).toFixed(1)} (goal: drawn within 1 s of the page loading)`);
} finally {
  await s.close();
  try {
    process.kill(-fake.pid, "SIGKILL");
  } catch {}
}
