// A bare page for the trading-lines benchmark: eight real charts, each with the pane's trading layer over it,
// scrolled together one step per frame, with 20 pending orders a chart or with the layer switched off.
import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { InstrumentCatalogue, type Instrument } from "../../src/app/catalogue";
import type { Candle } from "../../src/bridge/records";
import type { PaneChart } from "../../src/chart/library/chartApi";
import { createPaneChart } from "../../src/chart/chartAdapter";
import { LiveBars } from "../../src/chart/library/liveBars";
import { TradingLines } from "../../src/chart/trading/TradingLines";
import { accountsStore } from "../../src/trading";

const frame = () => new Promise<number>((r) => requestAnimationFrame((t) => r(t)));

function bars(n: number): Candle[] {
  const out: Candle[] = [];
  let p = 5000;
  const t0 = Math.floor(Date.now() / 60_000) * 60 - n * 60;
  let s = 11;
  const rnd = () => ((s = (s * 16807) % 2147483647) / 2147483647);
  for (let i = 0; i < n; i++) {
    const o = p;
    p = Math.max(1, p + (rnd() - 0.5) * 4);
    out.push({ time: t0 + i * 60, open: o, high: Math.max(o, p) + rnd(), low: Math.min(o, p) - rnd(), close: p, volume: 100 });
  }
  return out;
}

interface Pane {
  chart: PaneChart;
  root: Root;
  inst: Instrument;
  close: number;
  live: LiveBars;
}

const panes: Pane[] = [];

function setup(count: number, lines: number): void {
  localStorage.clear();
  const history = bars(2_000);
  const lo = Math.min(...history.slice(-200).map((b) => b.low));
  const hi = Math.max(...history.slice(-200).map((b) => b.high));
  const insts = InstrumentCatalogue.slice(0, count);
  for (const inst of insts) {
    const stage = document.createElement("div");
    stage.className = "stage";
    const el = document.createElement("div");
    el.className = "cp-chart";
    stage.appendChild(el);
    const host = document.createElement("div");
    stage.appendChild(host);
    document.body.appendChild(stage);
    const chart = createPaneChart(el)!;
    chart.setDecimals(inst.dbSymbol, 2, 0);
    chart.replaceData(history);
    for (let k = 0; k < lines; k++) {
      const price = Math.round((lo + ((hi - lo) * (k + 0.5)) / lines) * 4) / 4;
      accountsStore.placeOrder(inst.symbol, k % 2 ? "sell" : "buy", 1, price, "limit");
    }
    // No live ticks here: the layer only follows the scroll.
    const live = new LiveBars({ setState: () => {}, refresh: () => {} });
    panes.push({ chart, root: createRoot(host), inst, close: history[history.length - 1].close, live });
  }
}

/** Shows the trading layers (on) or leaves them off, then waits for the charts to settle. */
async function render(on: boolean): Promise<number> {
  for (const p of panes) {
    flushSync(() => p.root.render(createElement(TradingLines, {
      chart: p.chart, instrument: p.inst, live: p.live, current: () => p.close, newestClose: () => p.close, enabled: on, paper: true,
    })));
  }
  await frame();
  await frame();
  return document.querySelectorAll(".cp-trading > div").length;
}

/** One scroll step on every chart: the synchronous part (scroll handling, lines re-placed) and to the painted frame. */
async function scrollFrame(dx: number): Promise<{ sync: number; total: number }> {
  await frame();
  const t0 = performance.now();
  for (const p of panes) (p.chart as unknown as { chart: { scrollByDistance(d: number): void } }).chart.scrollByDistance(dx);
  const sync = performance.now() - t0;
  await frame();
  return { sync, total: performance.now() - t0 };
}

Object.assign(window, { vaneBench: { setup, render, scrollFrame } });
document.title = "ready";
