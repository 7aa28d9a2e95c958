// A bare page for the replay benchmark: a chart of 40,320 one-minute bars with 5 built-in indicators, fed the
// way the pane feeds it. Each replay frame of a replay playing at 4× (the frame planner, the chart, the
// indicator list drawn again, the mark for the Replay account) is timed against one live bar of the same chart
// through the pane's live path (merge, resample, plan, hand to the chart, the indicator list drawn again).
import type { Candle } from "../../src/bridge/records";
import { bars } from "../benchBars";
import { createPaneChart } from "../../src/chart/chartAdapter";
import type { PaneChart } from "../../src/chart/library/chartApi";
import { clearAllSlots, drawBuiltins } from "../../src/chart/indicators/drawSlots";
import type { IndicatorRecord } from "../../src/chart/indicators/indicators";
import { registerPaneOverlays } from "../../src/chart/overlays";
import { mergeBar } from "../../src/chart/library/liveMerge";
import { planDisplay, type ShownState } from "../../src/chart/library/displayPlan";
import { planReplayFrame, ReplayMode, showReplayFrame } from "../../src/chart/replay/replay";
import { fillGaps, resampleBars } from "../../src/chart/library/resample";
import { findBuiltin } from "../../src/chart/library/tables";
import { accountsStore, activeBroker } from "../../src/trading";

const frame = () => new Promise<number>((r) => requestAnimationFrame((t) => r(t)));

const BUILTINS = ["MA", "EMA", "BOLL", "MACD", "RSI"];
const list: IndicatorRecord[] = BUILTINS.map((native, slot) => ({
  id: `ind_${slot}`, name: native, kind: "builtin", source: "", visible: true, slot,
  builtin: { native, overlay: findBuiltin(native)?.pane === "price" },
}));

const INTERVAL = 1;
let chart: PaneChart;
let data: readonly Candle[] = [];
let display: readonly Candle[] = [];
let shown: ShownState = { appliedKey: "", lastApplied: 0 };
const drawn = new Map<number, string>();

/** What the pane does after every new bar shown: the indicator list drawn again. */
function drawList(count: number): void {
  clearAllSlots(chart, drawn);
  drawBuiltins(chart, list, count, drawn);
}

/**
 * Main-thread work of one change: its own synchronous part plus what the chart does in the next animation
 * frame (timed between a frame callback queued before the change and one queued after it).
 */
async function work(change: () => void): Promise<number> {
  await frame();
  let before = 0;
  requestAnimationFrame(() => (before = performance.now()));
  const t0 = performance.now();
  change();
  const sync = performance.now() - t0;
  await frame();
  return sync + (performance.now() - before);
}

async function setup(): Promise<void> {
  registerPaneOverlays();
  const el = document.createElement("div");
  el.className = "c";
  document.body.appendChild(el);
  chart = createPaneChart(el)!;
  chart.setDecimals("BENCH", 2, 0);
  data = bars(40_320);
  display = fillGaps(resampleBars(data, INTERVAL), INTERVAL * 60);
  const { plan, next } = planDisplay(shown, display, INTERVAL);
  if (plan.kind === "full") chart.replaceData(plan.bars);
  shown = next;
  drawList(display.length);
  await frame();
  await frame();
}

/** One new live bar through the pane's live path. */
function liveBar(i: number): void {
  const last = data[data.length - 1];
  data = mergeBar(data, { ...last, time: last.time + 60, open: last.close, close: last.close + (i % 2 ? 0.5 : -0.5) });
  display = fillGaps(resampleBars(data, INTERVAL), INTERVAL * 60);
  const { plan, next } = planDisplay(shown, display, INTERVAL);
  if (plan.kind === "update") for (const b of plan.bars) chart.updateBar(b);
  shown = next;
  drawList(display.length);
}

/** `frames` frames of a replay playing at 4× from that many bars before the end; main-thread ms of each. */
async function replay(frames: number): Promise<number[]> {
  const mode = new ReplayMode({ begin: () => accountsStore.beginReplay(), end: () => accountsStore.endReplay() });
  mode.setBarCount(display.length);
  mode.start(display.length - 1 - frames);
  const show = () => {
    const s = mode.snapshot.state;
    if (!s) return;
    const { plan, frame: f } = planReplayFrame(mode.lastFrame, s.position, "BENCH", INTERVAL, display);
    showReplayFrame(chart, plan, "BENCH", 2, INTERVAL, () => {});
    mode.lastFrame = f;
    if (plan.kind !== "none" && f?.bar) activeBroker.mark("BENCH", f.bar.close, "replay");
    drawList(display.length);
  };
  show();
  await frame();
  await frame();
  const times: number[] = [];
  await new Promise<void>((done) => {
    let shownAt = mode.snapshot.state?.position ?? -1;
    let busy = false;
    // Like the pane's display step: each new position is shown once the previous frame is done.
    const next = () => {
      const s = mode.snapshot.state;
      if (!s || busy) return;
      if (s.position !== shownAt) {
        busy = true;
        shownAt = s.position;
        void work(show).then((ms) => {
          times.push(ms);
          busy = false;
          next();
        });
      } else if (!s.playing) {
        off();
        done();
      }
    };
    mode.cycleSpeed();
    mode.cycleSpeed();
    const off = mode.subscribe(next);
    mode.togglePlay();
  });
  mode.exit();
  shown = { ...shown, appliedKey: "" };
  const { plan, next } = planDisplay(shown, display, INTERVAL);
  if (plan.kind === "full") {
    chart.clearData();
    chart.replaceData(plan.bars);
  }
  shown = next;
  drawList(display.length);
  await frame();
  await frame();
  return times;
}

Object.assign(window, { vaneBench: { setup, replay, live: (i: number) => work(() => liveBar(i)) } });
document.title = "ready";
