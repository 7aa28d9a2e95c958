// A bare page for the indicators benchmark: a chart of 40,320 one-minute bars with 10 built-ins and 5 preset
// scripts drawn through the pane's own slot code, timed in the page against the bare chart's own update.
import type { Candle } from "../../src/bridge/records";
import { bars } from "../benchBars";
import { createPaneChart } from "../../src/chart/chartAdapter";
import type { PaneChart } from "../../src/chart/library/chartApi";
import { clearAllSlots, drawBuiltins, drawPlan } from "../../src/chart/indicators/drawSlots";
import type { IndicatorRecord } from "../../src/chart/indicators/indicators";
import { registerPaneOverlays } from "../../src/chart/overlays";
import { planDraw } from "../../src/chart/indicators/scriptPlots";
import { findBuiltin } from "../../src/chart/library/tables";
import { profile } from "../../src/chart/indicators/calc/volumeProfile";
import { runScript } from "../../src/script/engine";
import { SCRIPT_PRESETS } from "../../src/script/presets";
import type { ScriptResult } from "../../src/script/types";

// Time spent inside the chart's animation-frame callbacks (where it paints), summed until read.
let inFrames = 0;
const raf = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (cb) => raf((t) => {
  const t0 = performance.now();
  try {
    cb(t);
  } finally {
    inFrames += performance.now() - t0;
  }
});
const frame = () => new Promise<number>((r) => raf((t) => r(t)));

const BUILTINS = ["MA", "EMA", "BOLL", "SAR", "VOL", "MACD", "RSI", "KDJ", "CCI", "VRVP"];
const PRESETS = ["EMA ribbon", "MACD", "VWAP", "Supertrend", "Keltner Channels"];

const list: IndicatorRecord[] = BUILTINS.map((native, slot) => ({
  id: `ind_${slot}`, name: native, kind: "builtin", source: "", visible: true, slot,
  builtin: { native, overlay: findBuiltin(native)?.pane === "price" },
}));

/**
 * Main-thread work of one change: its own synchronous part and the chart's follow-up work queued as promise
 * jobs (its layout), then the painting it does in the animation frames after.
 */
async function work(change: () => void): Promise<number> {
  await frame();
  inFrames = 0;
  const t0 = performance.now();
  change();
  for (let k = 0; k < 64; k++) await Promise.resolve();
  const direct = performance.now() - t0;
  await frame();
  await frame();
  return direct + inFrames;
}

let chart: PaneChart;
let data: Candle[] = [];
let results: ScriptResult[] = [];
const drawn = new Map<number, string>();

async function setup(withIndicators: boolean): Promise<void> {
  registerPaneOverlays();
  document.querySelector(".c")?.remove();
  const el = document.createElement("div");
  el.className = "c";
  document.body.appendChild(el);
  chart = createPaneChart(el)!;
  chart.setDecimals("BENCH", 2, 0);
  data = bars(40_320);
  chart.replaceData(data);
  await frame();
  await frame();
  if (withIndicators) {
    if (results.length === 0) {
      results = await Promise.all(PRESETS.map((n) => runScript(SCRIPT_PRESETS.find((p) => p.name === n)!.source, data)));
    }
    redraw();
    await frame();
    await frame();
  }
}

function redraw(): void {
  clearAllSlots(chart, drawn);
  drawBuiltins(chart, list, data.length, drawn);
  results.forEach((r, k) => {
    if (!r.error) drawPlan(chart, 10 + k, PRESETS[k], planDraw(r, data), data, 2);
  });
}

/** A live tick of the last bar: its close moved, or (a trade at the same price) its volume alone. */
function tick(i: number, volumeOnly = false): void {
  const last = data[data.length - 1];
  if (volumeOnly) {
    chart.updateBar({ ...last, volume: last.volume + 1 });
    return;
  }
  chart.updateBar({ ...last, close: last.close + (i % 2 ? 0.25 : -0.25) });
}

// The visible-range profile reruns on every frame of a scroll, so it is timed once the engine has compiled it.
function profileMs(rounds: number): number {
  const visible = data.slice(-5000);
  for (let i = 0; i < 50; i++) profile(visible);
  const t0 = performance.now();
  for (let i = 0; i < rounds; i++) profile(visible);
  return (performance.now() - t0) / rounds;
}

const scriptErrors = () => results.map((r) => r.error).filter(Boolean);

/** A repaint of the chart as it stands, with no new data: what painting alone costs. */
const repaint = () => work(() => chart.resize());

Object.assign(window, { vaneBench: { setup, work, repaint, redraw: () => work(redraw), tick: (i: number, volumeOnly?: boolean) => work(() => tick(i, volumeOnly)), profileMs, scriptErrors } });
document.title = "ready";
