// Indicators benchmark in the real program (WebKitGTK through WebKitWebDriver; not part of the test run): the
// focused chart on its history with 10 built-ins, main-thread time of one live tick of the last bar (its close
// moved, or its volume alone: a trade at the same price) against the same chart bare, each the median of
// ROUNDS ticks, the two alternated PASSES times. Prints ratios; asserts nothing. Run: node e2e/indicators-webkit.bench.mjs
import { existsSync } from "node:fs";
import { suite } from "./lib/driver.mjs";
import { programPath } from "./lib/desktop.mjs";

if (!existsSync(programPath())) {
  console.log("indicators-webkit bench: the program is not built; skipped");
  process.exit(0);
}
process.env.TICKVANE_E2E_ENGINES = "webkit";
const ROUNDS = Number(process.env.ROUNDS ?? 25);
const PASSES = Number(process.env.PASSES ?? 2);
const PRICE = new Set(["MA", "EMA", "BOLL", "SAR", "VRVP"]);
const list = ["MA", "EMA", "BOLL", "SAR", "VOL", "MACD", "RSI", "KDJ", "CCI", "VRVP"].map((native, slot) => ({
  id: `ind_${slot}`, name: native, kind: "builtin", source: "", visible: true, slot, builtin: { native, overlay: PRICE.has(native) },
}));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** In the page: main-thread time of each tick, its own part and the painting in the frames after. */
const ticks = async ([rounds, volumeOnly]) => {
  const c = document.querySelector(".cp-chart").__vaneChart;
  const raf = window.requestAnimationFrame.bind(window);
  let inFrames = 0;
  window.requestAnimationFrame = (cb) => raf((t) => {
    const t0 = performance.now();
    try {
      cb(t);
    } finally {
      inFrames += performance.now() - t0;
    }
  });
  const frame = () => new Promise((r) => raf(r));
  try {
    c.scrollToLatest();
    for (let k = 0; k < 5; k++) await frame();
    const out = [];
    for (let i = 0; i < rounds + 2; i++) {
      await frame();
      inFrames = 0;
      const t0 = performance.now();
      const last = c.lastBar();
      c.updateBar(volumeOnly ? { ...last, volume: last.volume + 1 } : { ...last, close: last.close + (i % 2 ? 0.25 : -0.25) });
      for (let k = 0; k < 64; k++) await Promise.resolve();
      const direct = performance.now() - t0;
      await frame();
      await frame();
      out.push(direct + inFrames);
    }
    return { ms: out.slice(2), bars: c.dataCount() };
  } finally {
    window.requestAnimationFrame = raf;
  }
};

await suite("indicators-webkit bench", { storage: { "tickvane.indicators": JSON.stringify(list) } }, [
  ["ticks", async (d) => {
    const r = { close: { ind: [], bare: [] }, volume: { ind: [], bare: [] } };
    let bars = 0;
    for (let pass = 0; pass < PASSES; pass++) {
      for (const kind of ["ind", "bare"]) {
        await d.eval((l) => localStorage.setItem("tickvane.indicators", l), JSON.stringify(kind === "ind" ? list : []));
        await d.reload();
        await d.waitFor(() => document.querySelector(".cp-chart")?.__vaneChart?.dataCount() > 1000, "the chart's bars", 60000);
        if (kind === "ind") {
          await d.waitFor(() => document.querySelector(".cp-chart").__vaneChart.describeIndicators().filter((i) => i.rows > 0).length >= 9, "the indicators drawn", 60000);
        }
        // The crosshair, drawn where the pointer is, would repaint every legend.
        await d.mouse.move(1, 1);
        for (const tick of ["close", "volume"]) {
          const t = await d.eval(ticks, [ROUNDS, tick === "volume"]);
          r[tick][kind].push(median(t.ms));
          bars = t.bars;
        }
      }
    }
    const f = (x) => x.toFixed(2);
    const close = { ind: median(r.close.ind), bare: median(r.close.bare) };
    const volume = { ind: median(r.volume.ind), bare: median(r.volume.bare) };
    console.log(`indicators-webkit bench: ${bars} bars, 10 built-ins, medians of ${ROUNDS} ticks in each of ${PASSES} passes (close ${r.close.ind.map(f).join("/")} vs ${r.close.bare.map(f).join("/")} ms)`);
    console.log(`live tick of the same bar in WebKit, 10 built-ins vs bare chart: ${f(close.ind)} ms / ${f(close.bare)} ms = ratio ${f(close.ind / close.bare)} (goal: ratio at most 1.5)`);
    console.log(`live tick of the volume alone in WebKit, 10 built-ins vs bare chart: ${f(volume.ind)} ms / ${f(volume.bare)} ms = ratio ${f(volume.ind / volume.bare)} (goal: none, reported)`);
  }],
]);
