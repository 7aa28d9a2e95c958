// A bare page for the chart benchmark: the pane's live path (merge, resample, plan, hand to the chart) over
// the real chart library, with timings taken in the page against references measured alongside.
import type { Candle } from "../../src/bridge/records";
import { bars } from "../benchBars";
import { createPaneChart } from "../../src/chart/chartAdapter";
import { LiveMerger, mergeBar } from "../../src/chart/library/liveMerge";
import { planDisplay, type ShownState } from "../../src/chart/library/displayPlan";
import { fillGaps, resampleBars } from "../../src/chart/library/resample";

const frame = () => new Promise<number>((r) => requestAnimationFrame((t) => r(t)));

function element(): HTMLDivElement {
  const el = document.createElement("div");
  el.className = "c";
  document.body.appendChild(el);
  return el;
}

/** Time from creating a chart with these bars to the end of its first painted frame. */
async function firstFrame(data: Candle[]): Promise<number> {
  await frame();
  const el = element();
  const t0 = performance.now();
  const chart = createPaneChart(el)!;
  chart.setDecimals("BENCH", 2, 0);
  chart.replaceData(data);
  await frame();
  await frame();
  const t = performance.now() - t0;
  chart.dispose();
  el.remove();
  return t;
}

/** A burst of trades through the pane's live path, merged once per frame as the repaint throttle does. */
async function liveBurst(history: Candle[], trades: number, interval: number, noop: boolean) {
  const el = element();
  const chart = createPaneChart(el)!;
  chart.setDecimals("BENCH", 2, 0);
  let data: readonly Candle[] = history;
  let shown: ShownState = { appliedKey: "", lastApplied: 0 };
  const show = () => {
    const display = fillGaps(resampleBars(data, interval), interval * 60);
    const { plan, next } = planDisplay(shown, display, interval);
    if (plan.kind === "full") chart.replaceData(plan.bars);
    else if (plan.kind === "update") for (const b of plan.bars) chart.updateBar(b);
    shown = next;
  };
  show();
  await frame();
  await frame();
  let scheduled = false;
  const merger = new LiveMerger({
    merge: (b) => (data = mergeBar(data, b)),
    check: () => {},
    schedule: () => (scheduled = true),
  });
  const last = { ...history[history.length - 1] };
  const t0 = performance.now();
  let work = 0;
  if (!noop) {
    for (let i = 0; i < trades; i++) {
      last.close = last.close + (i % 2 ? 0.25 : -0.25);
      last.high = Math.max(last.high, last.close);
      last.low = Math.min(last.low, last.close);
      merger.push({ ...last });
    }
  }
  // The throttled run: one merge and one chart update for the whole burst.
  const w0 = performance.now();
  if (scheduled) {
    merger.flush();
    show();
  }
  work = performance.now() - w0;
  await frame();
  await frame();
  const total = performance.now() - t0;
  chart.dispose();
  el.remove();
  return { total, work, burst: w0 - t0 };
}

Object.assign(window, { vaneBench: { bars, firstFrame, liveBurst, frame } });
document.title = "ready";
