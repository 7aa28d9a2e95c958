import { describe, expect, it } from "vitest";
import type { KLineData } from "klinecharts";
import type { Candle, DeltaBar } from "../../bridge/records";
import { runScript } from "../../script/engine";
import { SCRIPT_PRESETS } from "../../script/presets";
import { syntheticBars } from "../../script/testkit";
import type { IndicatorSpec, OverlayFilterSpec, OverlaySpec, PaneChart } from "../library/chartApi";
import { SlotDrawing } from "./drawSlots";
import type { IndicatorRecord } from "./indicators";
import { mergeBar } from "../library/liveMerge";
import { planDisplay, type ShownState } from "../library/displayPlan";
import { barsUpTo } from "../replay/replay";
import { DisplayBars } from "../library/resample";
import { runBatch, type BatchDeps } from "./scriptBatch";
import { keptCalc, slotData } from "./slotRows";

/**
 * The parts of the chart library the slots use, as the library does them: it keeps its own bar array (a
 * same-time bar replaces the last in place, a later one is appended), computes every indicator again over it
 * whenever the bars change, and a slot indicator's rows come from the same calculation the page registers.
 */
class FakeLibrary {
  data: KLineData[] = [];
  indicators: (IndicatorSpec & { result: unknown[] })[] = [];
  overlays: OverlaySpec[] = [];
  made = 0;
  removed = 0;

  private calc(ind: IndicatorSpec & { result: unknown[] }): void {
    ind.result = /^vane(Custom|Osc)\d+$/.test(ind.name) ? keptCalc(this.data, ind, slotData(ind.extendData)) : this.data.map(() => ({}));
  }
  private calcAll(): void {
    for (const ind of this.indicators) this.calc(ind);
  }
  replaceData(bars: readonly Candle[]): void {
    this.data = bars.map((b) => ({ timestamp: b.time * 1000, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume }));
    this.calcAll();
  }
  clearData(): void {
    this.data = [];
    this.calcAll();
  }
  updateBar(b: Candle): void {
    const k = { timestamp: b.time * 1000, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume };
    const n = this.data.length;
    if (n > 0 && this.data[n - 1].timestamp === k.timestamp) this.data[n - 1] = k;
    else if (n === 0 || this.data[n - 1].timestamp < k.timestamp) this.data.push(k);
    else return;
    this.calcAll();
  }
  createIndicator(spec: IndicatorSpec): string | null {
    const id = spec.id ?? spec.name;
    if (this.indicators.some((i) => (spec.id ? i.id === spec.id : i.name === spec.name && i.paneId === spec.paneId))) return null;
    const ind = { ...spec, id, result: [] as unknown[] };
    this.indicators.push(ind);
    this.made++;
    this.calc(ind);
    return id;
  }
  removeIndicator(f: { id?: string; paneId?: string; name?: string }): void {
    const before = this.indicators.length;
    this.indicators = this.indicators.filter((i) => !(f.id ? i.id === f.id : (!f.paneId || i.paneId === f.paneId) && (!f.name || i.name === f.name)));
    this.removed += before - this.indicators.length;
  }
  refreshIndicator(f: { paneId: string; name: string }, extendData: unknown): boolean {
    const ind = this.indicators.find((i) => i.paneId === f.paneId && i.name === f.name);
    if (!ind) return false;
    ind.extendData = extendData;
    this.calc(ind);
    return true;
  }
  createOverlay(spec: OverlaySpec): string {
    this.overlays.push(spec);
    this.made++;
    return String(this.overlays.length);
  }
  removeOverlay(f?: OverlayFilterSpec): void {
    const before = this.overlays.length;
    this.overlays = this.overlays.filter((o) => f?.groupId !== undefined && o.groupId !== f.groupId);
    this.removed += before - this.overlays.length;
  }
  visibleBars(): Candle[] {
    return [];
  }
  /** What the chart shows: indicators with their rows, and overlays, each in a stable order. */
  picture(): unknown {
    const canon = (v: unknown) => JSON.stringify(v, (_, x) => (typeof x === "function" ? undefined : x));
    return {
      indicators: this.indicators.map((i) => canon([i.name, i.paneId, i.id, i.shortName, i.calcParams, i.styles, i.isStack, slotData(i.extendData)?.plan.lines, slotData(i.extendData)?.plan.levels, slotData(i.extendData)?.plan.hist, i.result])).sort(),
      overlays: this.overlays.map((o) => canon(o)).sort(),
    };
  }
}

const EMA_RIBBON = SCRIPT_PRESETS.find((p) => p.name === "EMA ribbon")!.source;
const preset = (name: string) => SCRIPT_PRESETS.find((p) => p.name === name)!.source;
// Rows of every bar change with the last close; it fails on odd bar counts.
const RELATIVE = `var last = close[nbars - 1];
plot(close.map(function (c) { return c - last + 5000; }), { color: "#ff0000" });
hist(close.map(function (c, i) { return i % 3 ? c - last : NaN; }), { base: 2 });
hline(last);
table([["last", last]]);`;
const FLAKY = `if (nbars % 2) throw new Error("odd"); plot(sma(close, 5)); plotshape(close.map(function (c, i) { return i === nbars - 2 ? 1 : 0; }), { text: "x" });`;

const rec = (slot: number, extra: Partial<IndicatorRecord>): IndicatorRecord =>
  ({ id: `ind_${slot}`, name: `s${slot}`, kind: "script", source: "", visible: true, slot, ...extra });
const LIST: IndicatorRecord[] = [
  rec(0, { kind: "builtin", name: "MA", builtin: { native: "MA", overlay: true, params: [20] } }),
  rec(1, { kind: "builtin", name: "RSI", builtin: { native: "RSI", overlay: false } }),
  rec(2, { source: EMA_RIBBON }),
  rec(3, { source: preset("Range box") }),
  rec(4, { source: preset("MACD") }),
  rec(5, { source: preset("Supertrend") }),
  rec(6, { source: preset("RSI levels") }),
  // Its chikou line reads 26 bars ahead, so bars before the last change when one arrives.
  rec(7, { source: preset("Ichimoku Cloud") }),
  rec(8, { source: preset("CVD") }),
  rec(9, { source: RELATIVE }),
  rec(10, { source: FLAKY }),
];

const DEPS: BatchDeps = {
  loadSymbol: async () => [],
  loadDelta: async (): Promise<DeltaBar[]> => syntheticBars(400, 5, START).map((b, i) => ({ time: b.time, delta: (i % 7) - 3 })),
  run: (source, bars, options) => runScript(source, bars, options),
};

const START = 1_700_006_400;

/** One chart pane as the page runs it: display bars to the chart, and the list drawn when the bars' count or last time changes. */
class Pane {
  readonly lib = new FakeLibrary();
  private readonly chart = this.lib as unknown as PaneChart;
  private readonly drawing = new SlotDrawing();
  private readonly shaper = new DisplayBars();
  private shown: ShownState = { appliedKey: "", lastApplied: 0 };
  private drawnFor = "";
  minute: readonly Candle[] = [];
  interval = 1;
  list = LIST;
  /** The replay position in display bars, or null. */
  replayAt: number | null = null;

  /** Shows the bars; true when the list was drawn again (scripts run per new bar, never per tick of the same bar). */
  async show(): Promise<boolean> {
    const display = this.shaper.update(this.minute, this.interval);
    let bars = this.minute;
    let count = display.length;
    if (this.replayAt !== null) {
      const at = this.replayAt;
      if (this.shown.appliedKey !== "replay") this.lib.replaceData(display.slice(0, at + 1));
      else this.lib.updateBar(display[at]);
      this.shown = { appliedKey: "replay", lastApplied: display[at].time };
      bars = barsUpTo(this.minute, display[at].time + this.interval * 60);
      count = at + 1;
    } else {
      const { plan, next } = planDisplay(this.shown, display, this.interval);
      if (plan.kind === "full") this.lib.replaceData(plan.bars);
      else if (plan.kind === "update") for (const b of plan.bars) this.lib.updateBar(b);
      this.shown = next;
    }
    const last = this.replayAt !== null ? display[this.replayAt].time : display[display.length - 1]?.time;
    const key = JSON.stringify([count, display.length, last, this.interval]) + (this.list === LIST ? "" : "*");
    if (key === this.drawnFor) return false;
    this.drawnFor = key;
    await this.draw(bars, count, display.length);
    return true;
  }

  private async draw(bars: readonly Candle[], count: number, loaded: number): Promise<void> {
    const pass = this.drawing.begin({ chart: this.chart, list: this.list, displayCount: count, loadedCount: loaded, interval: this.interval, timezone: "", symbolKey: "ES", tick: 0.25 }, bars.length > 0);
    if (!pass) return;
    const scripts = this.list.filter((r) => r.visible && r.kind === "script");
    const out = await runBatch({ scripts, bars, intervalMinutes: this.interval, tz: 0, cache: new Map(), superseded: () => false }, DEPS);
    for (const { rec: r, result } of out!.results) this.drawing.drawResult(pass, r, result, out!.bars, 2);
  }

  reload(): void {
    this.shown = { ...this.shown, appliedKey: "" };
  }
}

/** The same chart drawn once from nothing with what `p` shows now. */
async function fresh(p: Pane): Promise<unknown> {
  const q = new Pane();
  q.minute = p.minute.slice();
  q.interval = p.interval;
  q.replayAt = p.replayAt;
  await q.show();
  return q.lib.picture();
}

const HISTORY = syntheticBars(260, 3, START);
const tick = (p: Pane, close: number) => {
  const last = p.minute[p.minute.length - 1];
  p.minute = mergeBar(p.minute, { ...last, close, high: Math.max(last.high, close), low: Math.min(last.low, close), volume: last.volume + 3 });
};
const newBar = (p: Pane, close: number, gapMinutes = 0) => {
  const last = p.minute[p.minute.length - 1];
  p.minute = mergeBar(p.minute, { time: last.time + 60 * (1 + gapMinutes), open: close, high: close + 1, low: close - 1, close, volume: 7 });
};

type Step = (p: Pane) => void;
const CASES: [string, Step[]][] = [
  ["same-bar ticks, then a new bar", [(p) => tick(p, 5001), (p) => tick(p, 4990.5), (p) => newBar(p, 4995), (p) => tick(p, 5003), (p) => newBar(p, 4996)]],
  ["new bars one after another", [(p) => newBar(p, 5002), (p) => newBar(p, 5007), (p) => newBar(p, 4980)]],
  ["a gap of one missing minute, filled on the chart, and a longer one", [(p) => newBar(p, 5001, 1), (p) => tick(p, 5004), (p) => newBar(p, 4999, 30), (p) => tick(p, 4998), (p) => newBar(p, 4997)]],
  ["a reload with corrected history and a bar more", [(p) => {
    const last = p.minute[p.minute.length - 1];
    p.minute = [...p.minute.map((b, i) => (i === 100 ? { ...b, close: b.close + 9, high: b.high + 9 } : { ...b })), { ...last, time: last.time + 60 }];
    p.reload();
  }, (p) => newBar(p, 5010)]],
  ["a reload with fewer bars", [(p) => {
    p.minute = p.minute.slice(20);
    p.reload();
  }]],
  ["an interval change, then a new bar in the same and in the next bucket", [(p) => {
    p.interval = 5;
  }, (p) => newBar(p, 5001), (p) => newBar(p, 5002, 4)]],
  ["replay: start, steps forward, live bars arriving meanwhile", [(p) => {
    p.replayAt = 200;
  }, (p) => {
    p.replayAt = 201;
  }, (p) => newBar(p, 5050), (p) => {
    p.replayAt = 202;
  }, (p) => {
    p.replayAt = null;
  }]],
];

describe("a redraw for new bars keeps what is drawn and shows what a redraw from nothing shows", () => {
  it.each(CASES)("%s", async (_, steps) => {
    const p = new Pane();
    p.minute = HISTORY.slice();
    await p.show();
    for (const step of steps) {
      step(p);
      if (await p.show()) expect(p.lib.picture()).toEqual(await fresh(p));
    }
  }, 60_000);

  it("a new bar neither removes nor makes indicators, and remakes only the overlays that changed", async () => {
    const p = new Pane();
    p.minute = HISTORY.slice();
    await p.show();
    const made = p.lib.made;
    const removed = p.lib.removed;
    const others = () => p.lib.indicators.filter((i) => i.name !== "vaneCustom10");
    const kept = others();
    newBar(p, 5001); // an odd count of bars: the flaky script fails and its slot empties
    await p.show();
    newBar(p, 5002);
    await p.show();
    expect(others()).toHaveLength(kept.length);
    others().forEach((i, k) => expect(i).toBe(kept[k]));
    // Made again: the range box and its labels, the relative script's level and table, the flaky script's
    // indicator and mark (cleared on the odd count, then drawn); every other indicator is kept.
    const remade = p.lib.made - made;
    expect(remade).toBeGreaterThan(0);
    expect(remade).toBeLessThan(20);
    expect(p.lib.removed - removed).toBeLessThan(20);
    expect(p.lib.picture()).toEqual(await fresh(p));
  }, 60_000);
});
