// Soak of the real program through a trading day's pace: an eight-chart grid of 1-minute futures with five
// indicators on every chart, the loopback gateway trading first at a realistic and then at a busy rate, and
// dropping its connection every ten minutes.
// Records, per phase: the resident memory of the program and its web processes (every 10 s, from smaps_rollup)
// and its least-squares slope, the page's frame rate (animation frames per second), its main-thread tasks (the
// delay of a 10 ms timer), and how long a right click on a chart takes to show its menu (from the click being
// sent to the first frame painted after the menu appeared). At the end: minutes the gateway traded that are
// missing from the charts or from the back end's recent bars after the reconnects, and console errors.
// Prints figures against the goals; asserts nothing.
//   node web/e2e/soak.bench.mjs   (uses build/tickvane and build/tickvane-world-fake; TICKVANE_BIN for another)
// Settings: TICKVANE_SOAK_MINUTES (60 in all: two thirds at the first rate, the first quarter of that warm-up,
// then a third at the second), TICKVANE_SOAK_RATES (trades/s, "20,200"), TICKVANE_SOAK_DROP_SECONDS (600),
// TICKVANE_SOAK_VIEW ("grid", or "desk" to switch to the Desk view once the charts hold their history).
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, join } from "node:path";
import { KEYS, startWorld } from "../../tests/tools/world.mjs";
import { bridgeScript } from "./lib/bridge-under-test.mjs";
import { launch, programPath } from "./lib/desktop.mjs";

const MINUTES = Number(process.env.TICKVANE_SOAK_MINUTES ?? 60);
const [RATE1, RATE2] = (process.env.TICKVANE_SOAK_RATES ?? "20,200").split(",").map(Number);
const DROP = Number(process.env.TICKVANE_SOAK_DROP_SECONDS ?? 600);
const VIEW = process.env.TICKVANE_SOAK_VIEW ?? "grid";
const TOTAL = MINUTES * 60;
const PHASE1 = (TOTAL * 2) / 3;
// Memory is judged after a warm-up (ten minutes of an hour's run): caches fill, the JIT settles.
const WARMUP = Math.min(600, PHASE1 / 4);
const SAMPLE_MS = 10_000;
const PROBE_MS = 20_000;
// How far back the back end's recent bars reach (the live cache's window).
const RECENT_WINDOW_S = 1800;
const SYMBOLS = ["ES", "NQ", "CL", "GC", "6E", "ZN", "RTY", "YM"];
const GOALS = { growthPerHour: 50, peakBusy: 1536, fps: 58, clickP95: 50, task: 100 };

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
const nameOf = (p) => /Name:\s+(\S+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"))?.[1] ?? String(p);
/** Resident and anonymous memory of the program and every process it started (web content, network), in MB, by name. */
function memoryMb(pid) {
  const by = {};
  for (const p of descendants(pid)) {
    try {
      const name = nameOf(p);
      const r = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, "m").exec(r)?.[1] ?? 0) / 1024;
      const e = (by[name] ??= { rss: 0, anon: 0 });
      e.rss += kb("Rss");
      e.anon += kb("Anonymous");
    } catch {}
  }
  return by;
}

/** The web content process's main thread: CPU ticks (user, system) and minor page faults so far, or null. */
function webMainThread(pid) {
  const web = descendants(pid).find((p) => {
    try {
      return nameOf(p).startsWith("WebKitWebProces");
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

const world = await startWorld({ rate: RATE1, dropEvery: DROP });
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
    "eight charts with their history", 180_000,
  );
  // The page's own watch: frames a second, the delay of a 10 ms timer, when a chart's menu was painted, console
  // and uncaught errors. The bench takes what was recorded every sample, so the page keeps little.
  await s.exec(`
    const w = (window.__soak = { frames: [], long: [], errors: [], feed: [], t0: performance.now(), menuAt: 0, menuEvent: 0, mo: null });
    w.take = () => { const o = { frames: w.frames, long: w.long }; w.frames = []; w.long = []; return o; };
    let sec = Math.floor(performance.now() / 1000), n = 0;
    const frame = (t) => {
      const now = Math.floor(t / 1000);
      if (now !== sec) {
        w.frames.push(n);
        for (let k = sec + 1; k < now; k++) w.frames.push(0);
        sec = now;
        n = 0;
      }
      n++;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    let last = performance.now();
    setInterval(() => {
      const t = performance.now();
      const gap = t - last - 10;
      last = t;
      if (gap > 50) w.long.push([Math.round(t - gap - w.t0), Math.round(gap)]);
    }, 10);
    addEventListener("contextmenu", () => { if (w.mo && !w.menuEvent) w.menuEvent = Date.now(); }, true);
    // Watched only while a probe waits, so the page records no mutations otherwise.
    w.arm = () => {
      w.menuAt = 0;
      w.menuEvent = 0;
      const seen = () => {
        if (!w.mo || !document.querySelector(".cp-ctx")) return false;
        w.disarm();
        // After the frame that shows the menu has been painted.
        requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = () => { w.menuAt = Date.now(); }; c.port2.postMessage(0); });
        return true;
      };
      w.mo = new MutationObserver(seen);
      w.mo.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["class", "style"] });
      // A menu shown without a mutation seen (moved into place, say) is found at the next frame.
      const poll = () => { if (w.mo && !seen()) requestAnimationFrame(poll); };
      requestAnimationFrame(poll);
    };
    w.disarm = () => { w.mo?.disconnect(); w.mo = null; };
    window.__TICKVANE__._on("databento-stream", (p) => w.feed.push([Math.round(performance.now() - w.t0), String(p)]));
    const ce = console.error.bind(console);
    console.error = (...a) => { w.errors.push(a.map(String).join(" ")); ce(...a); };
    addEventListener("error", (e) => w.errors.push("uncaught: " + e.message));
    addEventListener("unhandledrejection", (e) => w.errors.push("uncaught: " + String(e.reason)));`);
  if (VIEW === "desk") {
    await s.exec("document.querySelector('.rail-btn[data-view=\"desk\"]')?.click();");
  }
  const pid = s.programPid();
  if (!pid) throw new Error("the program's process was not found");

  // A right click on the candles of the first chart (a point no floating panel or legend covers), then a left
  // click there to close the menu again. The point is found before the click is timed: the lookup is a script
  // run in the page, not part of what the user waits for.
  const pointOnChart = () => s.exec(`
      const c = document.querySelector(".cp-chart"), r = c.getBoundingClientRect();
      for (const fy of [0.45, 0.55, 0.35, 0.65, 0.25, 0.75])
        for (const fx of [0.5, 0.4, 0.6, 0.3, 0.7]) {
          const x = Math.round(r.left + r.width * fx), y = Math.round(r.top + r.height * fy);
          const hit = document.elementFromPoint(x, y);
          if (hit && c.contains(hit) && hit.tagName === "CANVAS") return [x, y];
        }
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
  const clickAt = (r, button) =>
    s.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", x: r[0], y: r[1], origin: "viewport", duration: 0 },
      { type: "pointerDown", button }, { type: "pointerUp", button }] }]);
  const probeMenu = async () => {
    const at = await pointOnChart();
    await s.exec("window.__soak.arm();");
    const sent = Date.now();
    await clickAt(at, 2);
    const got = await s.waitFor("const w = window.__soak; return w.menuAt ? [w.menuAt, w.menuEvent] : null;", "the chart's menu", 10_000).catch(() => null);
    await s.exec("window.__soak.disarm();");
    await clickAt(await pointOnChart(), 0);
    await s.waitFor("return !document.querySelector('.cp-ctx');", "the menu to close", 10_000).catch(() => {});
    return got ? { click: got[0] - sent, event: got[1] ? got[0] - got[1] : null } : { click: null, event: null };
  };

  const phases = [
    { name: `${RATE1} trades/s`, rate: RATE1, from: 0, to: PHASE1, judgeFrom: WARMUP },
    { name: `${RATE2} trades/s`, rate: RATE2, from: PHASE1, to: TOTAL, judgeFrom: PHASE1 },
  ];
  for (const p of phases) Object.assign(p, { samples: [], frames: [], long: [], clicks: [], events: [], misses: 0, cpu0: null, cpu1: null });
  const t0 = Date.now();
  let nextProbe = t0 + PROBE_MS;
  let phase = phases[0];
  while (Date.now() - t0 < TOTAL * 1000) {
    const wait = Math.min(SAMPLE_MS, Math.max(0, nextProbe - Date.now()));
    await sleep(wait);
    const at = (Date.now() - t0) / 1000;
    if (phase === phases[0] && at >= PHASE1) {
      phase.cpu1 = webMainThread(pid);
      phase = phases[1];
      await world.setRate(RATE2);
      phase.cpu0 = webMainThread(pid);
    }
    if (!phase.cpu0 && at >= phase.judgeFrom) phase.cpu0 = webMainThread(pid);
    const taken = await s.exec("return window.__soak.take();");
    if (at >= phase.judgeFrom) {
      phase.frames.push(...taken.frames);
      phase.long.push(...taken.long);
    }
    if (Date.now() >= nextProbe) {
      nextProbe += PROBE_MS;
      const m = await probeMenu();
      if (at >= phase.judgeFrom) {
        if (m.click === null) phase.misses++;
        else phase.clicks.push(m.click);
        if (m.event !== null) phase.events.push(m.event);
      }
    }
    const last = phase.samples.at(-1)?.at ?? -1e9;
    if (at - last >= SAMPLE_MS / 1000 - 0.5) phase.samples.push({ at, by: memoryMb(pid) });
  }
  phase.cpu1 = webMainThread(pid);
  const stats = await world.stats();
  await s.exec(bridgeScript());
  await s.setScriptTimeout(60_000);
  // Every bar a chart holds since the gateway first traded, scrolled into view or not: a small cell shows only
  // its last dozen minutes, fewer where the price labels are wide.
  const firstTraded = Math.min(...Object.values(stats.minutes).flatMap((m) => Object.keys(m).map(Number)));
  const page = await s.execAsync(`
    (async () => {
      const charts = [...document.querySelectorAll(".chart-pane")].map((p) => ({
        symbol: p.dataset.symbol,
        times: (p.querySelector(".cp-chart")?.__vaneChart?.barsFrom(arguments[1]) ?? []).map((b) => b.time),
      }));
      const recent = {};
      for (const sym of arguments[0]) recent[sym] = await window.__bridge.invoke("databento_recent_bars", { symbol: sym }).catch(() => []);
      done({ charts, recent, errors: window.__soak.errors, feed: window.__soak.feed });
    })();`, Object.keys(stats.minutes), firstTraded);

  // Minutes the gateway traded in, from the first whole one to the one before the last.
  const nowMin = Math.floor(Date.now() / 60_000) * 60;
  // The gateway also trades the symbols the page streamed before the grid was set up; those have no chart. The
  // back end's recent bars hold each symbol's last half hour: older minutes are not asked of them.
  const backFrom = nowMin - RECENT_WINDOW_S + 60;
  let chartMissing = 0, chartChecked = 0, backMissing = 0, checked = 0;
  const missingList = [];
  for (const [sym, minutes] of Object.entries(stats.minutes)) {
    const traded = Object.keys(minutes).map(Number).sort((a, b) => a - b).slice(1).filter((m) => m < nowMin - 60);
    const chart = page.charts.find((c) => sym.split(".")[0] === c.symbol);
    const times = new Set(chart?.times);
    const back = new Map((page.recent[sym] ?? []).map((b) => [b.time, b.volume]));
    for (const m of traded) {
      if (chart) {
        chartChecked++;
        if (!times.has(m)) {
          chartMissing++;
          missingList.push(`${sym}@${m}`);
        }
      }
      if (m < backFrom) continue;
      checked++;
      if (back.get(m) !== minutes[m]) backMissing++;
    }
  }

  const f = (x, n = 1) => (x === null || x === undefined || Number.isNaN(x) ? "–" : x.toFixed(n));
  const q = (xs, p) => {
    if (!xs.length) return null;
    const v = [...xs].sort((a, b) => a - b);
    return v[Math.min(v.length - 1, Math.floor(p * v.length))];
  };
  // Least-squares slope through the samples of one process, in MB an hour.
  const slope = (samples, name, key) => {
    const pts = samples.filter((x) => x.by[name]).map((x) => [x.at, x.by[name][key]]);
    const n = pts.length;
    if (n < 2) return null;
    const mx = pts.reduce((a, [x]) => a + x, 0) / n, my = pts.reduce((a, [, y]) => a + y, 0) / n;
    let sxy = 0, sxx = 0;
    for (const [x, y] of pts) {
      sxy += (x - mx) * (y - my);
      sxx += (x - mx) ** 2;
    }
    return sxx > 0 ? (sxy / sxx) * 3600 : null;
  };
  const met = (ok) => (ok ? "met" : "NOT met");
  console.log(`soak bench: ${MINUTES} min, 8 charts x ${INDICATORS.length} indicators, ${VIEW === "desk" ? "the Desk view shown, " : ""}${RATE1} then ${RATE2} trades/s (${stats.trades} traded), the gateway dropping each connection after ${DROP} s: ${stats.connections} connections; timed from when the eight charts held their history, the first ${f(WARMUP / 60)} min are warm-up; machine load ${loadavg().map((x) => f(x)).join(" ")}`);
  const web = "WebKitWebProces";
  for (const [i, p] of phases.entries()) {
    const judged = p.samples.filter((x) => x.at >= p.judgeFrom);
    const names = [...new Set(judged.flatMap((x) => Object.keys(x.by)))];
    const busy = i === 1;
    const say = (text) => console.log(`soak bench: phase ${i + 1} (${p.name}, ${f((p.to - p.judgeFrom) / 60)} min judged): ${text}`);
    say(`resident memory of the web process every ${SAMPLE_MS / 1000} s: ${judged.map((x) => f(x.by[web]?.rss ?? 0, 0)).join(" ")} MB`);
    for (const n of names) {
      const rss = judged.map((x) => x.by[n]?.rss ?? 0);
      say(`${n}: resident ${f(rss[0], 0)} → ${f(rss.at(-1), 0)} MB (lowest ${f(Math.min(...rss), 0)}, peak ${f(Math.max(...rss), 0)}), slope ${f(slope(judged, n, "rss"))} MB/h resident, ${f(slope(judged, n, "anon"))} MB/h anonymous`);
    }
    const webSlope = slope(judged, web, "rss"), webPeak = Math.max(0, ...judged.map((x) => x.by[web]?.rss ?? 0));
    if (!busy) say(`web process growth (least-squares line) ${f(webSlope)} MB/h / ${GOALS.growthPerHour} MB/h = ratio ${f(webSlope / GOALS.growthPerHour, 2)} (goal: ratio under 1): ${met(webSlope !== null && webSlope < GOALS.growthPerHour)}`);
    say(`web process peak ${f(webPeak, 0)} MB / ${GOALS.peakBusy} MB = ratio ${f(webPeak / GOALS.peakBusy, 2)} (goal${busy ? "" : " at the busy rate"}: ratio under 1)${busy ? `: ${met(webPeak < GOALS.peakBusy)}` : ""}`);
    const fps = q(p.frames, 0.5);
    say(`frames a second median ${f(fps, 0)} (5th percentile ${f(q(p.frames, 0.05), 0)}) / ${GOALS.fps} = ratio ${f(fps / GOALS.fps, 2)} (goal${busy ? "" : " at the busy rate"}: ratio 1 or more)${busy ? `: ${met(fps !== null && fps >= GOALS.fps)}` : ""}`);
    const c95 = q(p.clicks, 0.95);
    say(`right click to a painted menu, ${p.clicks.length} clicks${p.misses ? ` (${p.misses} menus never shown)` : ""}: median ${f(q(p.clicks, 0.5), 0)} ms, longest ${f(q(p.clicks, 1), 0)} ms; from the page receiving the click: median ${f(q(p.events, 0.5), 0)} ms, 95th percentile ${f(q(p.events, 0.95), 0)} ms`);
    say(`right click to a painted menu, 95th percentile ${f(c95, 0)} ms / ${GOALS.clickP95} ms = ratio ${f(c95 / GOALS.clickP95, 2)} (goal${busy ? "" : " at the busy rate"}: ratio under 1)${busy ? `: ${met(c95 !== null && c95 < GOALS.clickP95 && !p.misses)}` : ""}`);
    const gaps = p.long.map(([, g]) => g);
    const over100 = gaps.filter((g) => g > GOALS.task).length;
    say(`main-thread tasks over 50 ms ${gaps.length}, longest ${f(q(gaps, 1) ?? 0, 0)} ms; over ${GOALS.task} ms ${over100}, ratio ${over100} (goal${busy ? "" : " at the busy rate"}: ratio 0)${busy ? `: ${met(over100 === 0)}` : ""}`);
    if (p.cpu0 && p.cpu1) {
      // The engine paints into freshly mapped memory; on some machines a first touch of a page costs more than the painting.
      const secs = (p.cpu1.at - p.cpu0.at) / 1000, tick = 100;
      const user = (p.cpu1.user - p.cpu0.user) / tick / secs, system = (p.cpu1.system - p.cpu0.system) / tick / secs;
      const faults = (p.cpu1.faults - p.cpu0.faults) / secs;
      say(`the web process's main thread: busy ${f(100 * (user + system), 0)}% (user ${f(100 * user, 0)}%, system ${f(100 * system, 0)}%), ${f(faults, 0)} page faults/s`);
    }
  }
  console.log(`soak bench: traded minutes missing from the charts after ${stats.connections - 1} reconnects ${chartMissing} of ${chartChecked}, ratio ${f(chartMissing / Math.max(1, chartChecked), 3)} (goal: ratio 0): ${met(chartMissing === 0)}${missingList.length ? ` — ${missingList.slice(0, 8).join(", ")}` : ""}`);
  console.log(`soak bench: traded minutes whose volume the back end's recent bars miss ${backMissing} of ${checked}, ratio ${f(backMissing / Math.max(1, checked), 3)} (goal: ratio 0): ${met(backMissing === 0)}`);
  console.log(`soak bench: console errors ${page.errors.length}, ratio ${page.errors.length} (goal: ratio 0): ${met(page.errors.length === 0)}${page.errors.length ? ` — ${page.errors.slice(0, 3).join(" | ")}` : ""}`);
} finally {
  await s.close();
  await world.close();
}
