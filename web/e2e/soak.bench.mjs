// Soak of the real program under live load: an eight-chart grid of futures with five indicators on every chart,
// the loopback gateway trading 2,000 times a second and dropping the connection once a minute, for ten minutes.
// Records the resident memory of the program and its web processes over time, the page's longest main-thread
// task (the longest delay of a 10 ms timer) and when the long ones happen (near a reconnect or not), minutes
// the gateway traded that are missing from the charts or from the back end's recent bars after the reconnects,
// and console errors. Timing starts once the grid holds its history; the first fifth of the run is warm-up.
// Prints figures against the goals; asserts nothing.
//   node web/e2e/soak.bench.mjs   (uses build/tickvane and build/tickvane-world-fake)
// Settings: TICKVANE_SOAK_SECONDS (600), TICKVANE_SOAK_RATE (trades/s, 2000), TICKVANE_SOAK_DROP_SECONDS (60).
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, join } from "node:path";
import { KEYS, startWorld } from "../../tests/world/world.mjs";
import { bridgeScript } from "./lib/bridge-under-test.mjs";
import { launch, programPath } from "./lib/desktop.mjs";

const SECONDS = Number(process.env.TICKVANE_SOAK_SECONDS ?? 600);
const RATE = Number(process.env.TICKVANE_SOAK_RATE ?? 2000);
const DROP = Number(process.env.TICKVANE_SOAK_DROP_SECONDS ?? 60);
// Memory is judged after the first fifth of the run (at most two minutes): caches fill, the JIT settles.
const WARMUP = Math.min(120, SECONDS / 5);
const SAMPLE_MS = 5_000;
const SYMBOLS = ["ES", "NQ", "CL", "GC", "MES", "RTY", "ZN", "6E"];

if (!existsSync(programPath()) || !existsSync(join(dirname(programPath()), "tickvane-world-fake"))) {
  console.log("soak bench: the program or tickvane-world-fake is not built; skipped");
  process.exit(0);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const rec = (n, extra) => ({ id: `ind_${n}`, visible: true, slot: n, source: "", ...extra });
const builtin = (n, native, overlay, params) => rec(n, { name: native, kind: "builtin", builtin: { native, overlay, ...(params ? { params } : {}) } });
const INDICATORS = [
  builtin(0, "MA", true, [20]),
  builtin(1, "EMA", true, [50]),
  builtin(2, "RSI", false),
  builtin(3, "MACD", false),
  rec(4, { name: "EMA ribbon", kind: "script", source: "plot(ema(close, 8));\nplot(ema(close, 21));\nplot(ema(close, 55));\n" }),
];

function descendants(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    try {
      for (const t of readdirSync(`/proc/${out[i]}/task`))
        for (const c of readFileSync(`/proc/${out[i]}/task/${t}/children`, "utf8").split(" ").filter(Boolean)) out.push(Number(c));
    } catch {}
  }
  return out;
}
/** Resident memory of the program and every process it started (web content, network), in MB, by name. */
function residentMb(pid) {
  const by = {};
  for (const p of descendants(pid)) {
    try {
      const st = readFileSync(`/proc/${p}/status`, "utf8");
      const name = /Name:\s+(\S+)/.exec(st)?.[1] ?? String(p);
      by[name] = (by[name] ?? 0) + Number(/VmRSS:\s+(\d+)/.exec(st)?.[1] ?? 0) / 1024;
    } catch {}
  }
  return by;
}

/** The web content process's main thread: CPU ticks (user, system) and minor page faults so far, or null. */
function webMainThread(pid) {
  const web = descendants(pid).find((p) => {
    try {
      return /Name:\s+WebKitWebProces/.test(readFileSync(`/proc/${p}/status`, "utf8"));
    } catch {
      return false;
    }
  });
  if (!web) return null;
  try {
    const st = readFileSync(`/proc/${web}/task/${web}/stat`, "utf8");
    const f = st.slice(st.lastIndexOf(")") + 2).split(" ");
    return { at: Date.now(), faults: Number(f[7]), user: Number(f[11]), system: Number(f[12]) };
  } catch {
    return null;
  }
}

const world = await startWorld({ rate: RATE, dropEvery: DROP });
const s = await launch({ env: { ...world.env, DATABENTO_API_KEY: KEYS.databento } });
try {
  await s.waitFor("return document.readyState === 'complete' && location.protocol === 'tickvane:'", "the page", 60_000);
  await s.exec(
    `const cells = arguments[0].map((symbol) => ({ symbol }));
     localStorage.setItem("tickvane.dataOnboarded", "1");
     localStorage.setItem("tickvane.grid:v1", JSON.stringify({ layout: "8", cells, focused: 0, groups: cells.map(() => null) }));
     localStorage.setItem("tickvane.indicators", JSON.stringify(arguments[1]));
     location.reload();`,
    SYMBOLS, INDICATORS,
  );
  await sleep(500);
  await s.waitFor(
    "const c = [...document.querySelectorAll('.cp-chart')]; return c.length === 8 && c.every((e) => e.__vaneChart && e.__vaneChart.dataCount() > 1000);",
    "eight charts with their history", 120_000,
  );
  // The page's own watch: the longest delay of a 10 ms timer, and console and uncaught errors.
  await s.exec(`
    const w = (window.__soak = { maxGap: 0, over: 0, errors: [], longAt: [], feed: [], t0: performance.now(), wall0: Date.now() });
    let last = performance.now();
    setInterval(() => {
      const t = performance.now();
      const gap = t - last - 10;
      last = t;
      if (gap > w.maxGap) w.maxGap = gap;
      if (gap > 50) {
        w.over++;
        w.longAt.push([Math.round(t - gap - w.t0), Math.round(gap)]);
      }
    }, 10);
    // When the gateway's connection went down and came back, to tell stalls at reconnects from steady ones.
    window.__TICKVANE__._on("databento-stream", (p) => w.feed.push([Math.round(performance.now() - w.t0), String(p)]));
    const ce = console.error.bind(console);
    console.error = (...a) => { w.errors.push(a.map(String).join(" ")); ce(...a); };
    addEventListener("error", (e) => w.errors.push("uncaught: " + e.message));
    addEventListener("unhandledrejection", (e) => w.errors.push("uncaught: " + String(e.reason)));`);
  const pid = s.programPid();
  if (!pid) throw new Error("the program's process was not found");
  const samples = [];
  const t0 = Date.now();
  let warmedGap = false;
  let webWarm = null;
  while (Date.now() - t0 < SECONDS * 1000) {
    await sleep(SAMPLE_MS);
    const at = (Date.now() - t0) / 1000;
    const by = residentMb(pid);
    samples.push({ at, by, mb: Object.values(by).reduce((a, x) => a + x, 0) });
    if (!warmedGap && at >= WARMUP) {
      // Loading the history and the first draw are not the soak; the task watch starts over after the warm-up.
      await s.exec("const w = window.__soak; w.maxGap = 0; w.over = 0; w.longAt = []; w.warmAt = Math.round(performance.now() - w.t0);");
      warmedGap = true;
      webWarm = webMainThread(pid);
    }
  }
  const webEnd = webMainThread(pid);
  const stats = await world.stats();
  await s.exec(bridgeScript());
  await s.setScriptTimeout(60_000);
  const page = await s.execAsync(`
    (async () => {
      const charts = [...document.querySelectorAll(".chart-pane")].map((p) => ({
        symbol: p.dataset.symbol,
        times: (p.querySelector(".cp-chart")?.__vaneChart?.visibleBars() ?? []).map((b) => b.time),
      }));
      const recent = {};
      for (const sym of arguments[0]) recent[sym] = await window.__bridge.invoke("databento_recent_bars", { symbol: sym }).catch(() => []);
      done({ charts, recent, soak: window.__soak });
    })();`, Object.keys(stats.minutes));

  // Minutes the gateway traded in, from the first whole one to the one before the last.
  const nowMin = Math.floor(Date.now() / 60_000) * 60;
  let chartMissing = 0, backMissing = 0, checked = 0;
  const missingList = [];
  for (const [sym, minutes] of Object.entries(stats.minutes)) {
    const traded = Object.keys(minutes).map(Number).sort((a, b) => a - b).slice(1).filter((m) => m < nowMin - 60);
    const chart = page.charts.find((c) => sym.split(".")[0] === c.symbol);
    const back = new Map((page.recent[sym] ?? []).map((b) => [b.time, b.volume]));
    for (const m of traded) {
      checked++;
      // The chart's times are in seconds or milliseconds, as its adapter keeps them.
      if (chart && !chart.times.some((t) => t === m || t === m * 1000)) {
        chartMissing++;
        missingList.push(`${sym}@${m}`);
      }
      if (back.get(m) !== minutes[m]) backMissing++;
    }
  }
  const after = samples.filter((x) => x.at >= WARMUP);
  const mean = (xs) => xs.reduce((a, x) => a + x.mb, 0) / Math.max(1, xs.length);
  const head = after.slice(0, 3), tail = after.slice(-3);
  const endsGrowth = mean(tail) - mean(head);
  // The web process's heap swings by hundreds of MB between collections, so three samples at each end mostly
  // tell where the collector was. The growth judged is the least-squares line through every sample after the
  // warm-up, over the time they span; the lowest sample of the first and last minute (what survives a
  // collection) is printed beside it.
  const fit = (() => {
    const n = after.length;
    if (n < 2) return 0;
    const mx = after.reduce((a, x) => a + x.at, 0) / n, my = mean(after);
    let sxy = 0, sxx = 0;
    for (const x of after) {
      sxy += (x.at - mx) * (x.mb - my);
      sxx += (x.at - mx) ** 2;
    }
    return sxx > 0 ? (sxy / sxx) * (after[n - 1].at - after[0].at) : 0;
  })();
  const lowest = (xs) => Math.min(...xs.map((x) => x.mb));
  const firstMin = after.filter((x) => x.at < after[0].at + 60), lastMin = after.filter((x) => x.at > after.at(-1).at - 60);
  const troughGrowth = after.length ? lowest(lastMin) - lowest(firstMin) : 0;
  const growth = fit;
  const peak = Math.max(...samples.map((x) => x.mb));
  const f = (x, n = 1) => x.toFixed(n);
  console.log(`soak bench: ${SECONDS} s, 8 charts x ${INDICATORS.length} indicators, ${RATE} trades/s (${stats.trades} traded), gateway dropped every ${DROP} s: ${stats.connections} connections; timed from when the eight charts held their history, the first ${f(WARMUP, 0)} s are warm-up; machine load ${loadavg().map((x) => f(x)).join(" ")}`);
  console.log(`soak bench: resident memory (program and its web processes) every ${SAMPLE_MS / 1000} s: ${samples.map((x) => f(x.mb, 0)).join(" ")} MB`);
  const first = after[0]?.by ?? {}, last = after.at(-1)?.by ?? {};
  console.log(`soak bench: growth by process after the warm-up: ${Object.keys(last).map((k) => `${k} ${f((last[k] ?? 0) - (first[k] ?? 0))} MB`).join(", ")}`);
  console.log(`soak bench: memory after the ${f(WARMUP, 0)} s warm-up: mean of the last three samples less the first three ${f(endsGrowth)} MB; lowest sample of the last minute less the first ${f(troughGrowth)} MB; swing ${f(Math.max(...after.map((x) => x.mb)) - lowest(after), 0)} MB`);
  console.log(`soak bench: memory growth after the ${f(WARMUP, 0)} s warm-up (least-squares line through every sample) ${f(growth)} MB / 50 MB = ratio ${f(growth / 50, 2)} (goal: ratio under 1; peak ${f(peak, 0)} MB)`);
  if (webWarm && webEnd) {
    // Where the page's main thread goes outside its own code: the engine paints each update into freshly mapped
    // memory, and on some machines a first touch of a page costs more than the painting.
    const secs = (webEnd.at - webWarm.at) / 1000, tick = 100;
    const user = (webEnd.user - webWarm.user) / tick / secs, system = (webEnd.system - webWarm.system) / tick / secs;
    const faults = (webEnd.faults - webWarm.faults) / secs;
    console.log(`soak bench: the web process's main thread after warm-up: busy ${f(100 * (user + system), 0)}% (user ${f(100 * user, 0)}%, system ${f(100 * system, 0)}%), ${f(faults, 0)} page faults/s (${f((faults * 4096) / 1e6)} MB/s of memory touched afresh)`);
  }
  const soak = page.soak;
  const near = (t) => soak.feed.some(([at]) => t >= at - 1000 && t <= at + 5000);
  const longNear = soak.longAt.filter(([t]) => near(t)).length;
  const gaps = soak.longAt.map(([, g]) => g).sort((a, b) => a - b);
  const p = (q) => (gaps.length ? gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))] : 0);
  console.log(`soak bench: main-thread tasks over 50 ms after warm-up: ${soak.over} (${longNear} within 5 s of the feed going down or up, ${soak.over - longNear} elsewhere; median ${p(0.5)} ms, 90th percentile ${p(0.9)} ms)`);
  // Every chart starts a bar at the same wall-clock minute: the work of a new bar shows as long tasks just after it.
  const minuteStart = soak.longAt.filter(([t]) => (soak.wall0 + t) % 60_000 < 5_000).map(([, g]) => g).sort((a, b) => a - b);
  console.log(`soak bench: main-thread tasks over 50 ms in the first 5 s of a minute: ${minuteStart.length} (median ${minuteStart[Math.floor(minuteStart.length / 2)] ?? 0} ms, longest ${minuteStart.at(-1) ?? 0} ms); in the other 55 s: ${soak.over - minuteStart.length}`);
  console.log(`soak bench: longest main-thread task after warm-up ${f(soak.maxGap)} ms / 50 ms = ratio ${f(soak.maxGap / 50, 2)} (goal: ratio under 1)`);
  console.log(`soak bench: traded minutes missing from the charts after ${stats.connections - 1} reconnects ${chartMissing} of ${checked}, ratio ${f(chartMissing / Math.max(1, checked), 3)} (goal: ratio 0)${missingList.length ? ` — ${missingList.slice(0, 8).join(", ")}` : ""}`);
  console.log(`soak bench: traded minutes whose volume the back end's recent bars miss ${backMissing} of ${checked}, ratio ${f(backMissing / Math.max(1, checked), 3)} (goal: ratio 0)`);
  console.log(`soak bench: console errors ${page.soak.errors.length}, ratio ${page.soak.errors.length} (goal: ratio 0)${page.soak.errors.length ? ` — ${page.soak.errors.slice(0, 3).join(" | ")}` : ""}`);
} finally {
  await s.close();
  await world.close();
}
