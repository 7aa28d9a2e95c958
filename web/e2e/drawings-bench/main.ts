// A bare page for the drawings benchmark: one chart of the real library through the pane's adapter, panned and
// zoomed by wheel input as a user would, with and without 200 drawings of every tool. The chart paints in
// animation-frame callbacks; their time is summed per frame, with the input handling before them.
import type { Candle } from "../../src/bridge/records";
import { bars } from "../benchBars";
import type { PaneChart, PanePoint } from "../../src/chart/library/chartApi";
import { createPaneChart } from "../../src/chart/chartAdapter";
import { DRAWING_TOOLS } from "../../src/chart/library/tables";

// Time spent inside animation-frame callbacks, summed until read.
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

const POINTS: Record<string, number> = {
  horizontalStraightLine: 1, verticalStraightLine: 1, priceLine: 1, priceChannelLine: 3, pitchfork: 3, fibExtension: 3, positionBox: 3,
};

/** `count` drawings cycling through every tool, spread over the last 600 bars near their prices. */
function addDrawings(chart: PaneChart, data: Candle[], count: number): void {
  for (let i = 0; i < count; i++) {
    const tool = DRAWING_TOOLS[i % DRAWING_TOOLS.length];
    const n = POINTS[tool.overlay] ?? 2;
    const at = data.length - 600 + ((i * 37) % 560);
    const points: PanePoint[] = [];
    for (let k = 0; k < n; k++) {
      const b = data[Math.min(data.length - 1, at + k * 12)];
      points.push({ timestamp: b.time * 1000, value: k % 2 ? b.high + 3 : b.low - 3 });
    }
    chart.createOverlay({ name: tool.overlay, points, extendData: tool.direction ? { direction: tool.direction, hover: false } : undefined });
  }
}

const el = document.createElement("div");
el.className = "c";
document.body.appendChild(el);
const chart = createPaneChart(el)!;
chart.setDecimals("BENCH", 2, 0);

function wheel(dx: number, dy: number): void {
  const r = el.getBoundingClientRect();
  const x = r.left + r.width * 0.6;
  const y = r.top + r.height * 0.5;
  const target = document.elementFromPoint(x, y) ?? el;
  target.dispatchEvent(new WheelEvent("wheel", { deltaX: dx, deltaY: dy, clientX: x, clientY: y, bubbles: true, cancelable: true }));
}

/**
 * Mean work per frame (input handling, painting and raster) over `frames` pan or zoom steps, one step per
 * animation frame. The chart may paint a step a frame later, so the time is summed over the whole run.
 */
async function steps(kind: "pan" | "zoom", frames: number): Promise<number> {
  await frame();
  await frame();
  inFrames = 0;
  let work = 0;
  for (let i = 0; i < frames; i++) {
    const t0 = performance.now();
    // back and forth, so the view stays over the drawings
    const dir = Math.floor(i / 10) % 2 ? 1 : -1;
    if (kind === "pan") wheel(dir * 40, 0);
    else wheel(0, dir * 60);
    work += performance.now() - t0;
    await frame();
    // Canvas commands are rasterised lazily; reading a pixel of each layer makes the frame's raster count too.
    const r0 = performance.now();
    for (const c of el.querySelectorAll("canvas")) c.getContext("2d")?.getImageData(0, 0, 1, 1);
    work += performance.now() - r0;
  }
  await frame();
  await frame();
  return (work + inFrames) / frames;
}

async function load(data: Candle[], drawings: number): Promise<void> {
  chart.removeOverlay();
  chart.replaceData(data);
  await frame();
  await frame();
  chart.scrollToLatest();
  // off the latest bar, so that panning either way moves the view
  wheel(-300, 0);
  if (drawings) addDrawings(chart, data, drawings);
  await frame();
  await frame();
}

Object.assign(window, { vaneBench: { bars, load, steps, overlays: () => chart.countOverlays() } });
document.title = "ready";
