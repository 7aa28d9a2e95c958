// Putting the indicator list onto the chart slot by slot: every slot cleared, the visible built-ins drawn in
// list order, volume profiles through their overlay, and one script result drawn into its slot. Takes a
// `PaneChart`, so the rules run against a fake chart in tests.
import type { Candle } from "../../bridge/records";
import type { PaneChart } from "../library/chartApi";
import { drawnPeriods } from "./indicatorList";
import type { IndicatorRecord } from "./indicators";
import { BOX_OVERLAY, HLINE_OVERLAY, LABEL_OVERLAY, MARK_OVERLAY, PROFILE_OVERLAY, TABLE_OVERLAY } from "../library/overlayNames";
import type { ScriptResult } from "../../script/types";
import { planDrawNext, type DrawPlan, type PlanBasis } from "./scriptPlots";
import type { SlotData, SlotDataRef } from "./slotRows";
import { builtinIndicatorId, clearSlot, PRICE_PANE_ID } from "./slots";
import { SLOT_COUNT, SLOT_PREFIX, slotName } from "../library/tables";
import { profile, utcSessions } from "./calc/volumeProfile";

function attempt(fn: () => unknown): void {
  try {
    fn();
  } catch {
    // the chart could not draw this object; the others are still drawn
  }
}

/** Clears all 30 slots; `drawn` (slot → built-in name) is emptied. */
export function clearAllSlots(chart: PaneChart, drawn: Map<number, string>): void {
  for (let s = 0; s < SLOT_COUNT; s++) clearSlot(chart, s, drawn.get(s) ?? null);
  drawn.clear();
}

/**
 * Draws the visible built-ins in list order, recording each in `drawn`. Periods are capped at `loadedBars`, the
 * bars loaded rather than those shown: during a replay an average of 3 over the first bar has no value yet.
 */
export function drawBuiltins(chart: PaneChart, list: readonly IndicatorRecord[], loadedBars: number, drawn: Map<number, string>): void {
  for (const rec of list) {
    if (!rec.visible || rec.kind !== "builtin" || !rec.builtin) continue;
    const { native, overlay, params, color, lineWidth } = rec.builtin;
    const slot = rec.slot;
    if (native === "VRVP") {
      drawn.set(slot, native);
      attempt(() => drawRangeProfile(chart, slot));
      continue;
    }
    if (native === "SVP") {
      drawn.set(slot, native);
      attempt(() => drawSessionProfiles(chart, slot));
      continue;
    }
    const line = color !== undefined || lineWidth !== undefined
      ? { ...(color !== undefined ? { color } : {}), ...(lineWidth !== undefined ? { size: lineWidth } : {}) }
      : undefined;
    try {
      const id = chart.createIndicator({
        name: native,
        id: builtinIndicatorId(slot),
        shortName: rec.name,
        calcParams: drawnPeriods(params, loadedBars, native),
        paneId: overlay ? PRICE_PANE_ID : slotName(SLOT_PREFIX.builtinPane, slot),
        styles: line ? { lines: Array.from({ length: 6 }, () => ({ ...line })) } : undefined,
        isStack: true,
      });
      if (id) drawn.set(slot, native);
    } catch {
      // a built-in the chart cannot create is skipped
    }
  }
}

/** What the built-ins of the list are drawn with for this many bars: equal texts draw equal built-ins. */
export function builtinsKey(list: readonly IndicatorRecord[], loadedBars: number): string {
  return JSON.stringify(list.map((r) => (r.visible && r.kind === "builtin" && r.builtin ? drawnPeriods(r.builtin.params, loadedBars, r.builtin.native) ?? 0 : null)));
}

export function drawRangeProfile(chart: PaneChart, slot: number): void {
  const group = slotName(SLOT_PREFIX.volumeProfile, slot);
  const bars = chart.visibleBars();
  attempt(() => chart.removeOverlay({ groupId: group }));
  const p = profile(bars);
  if (!p) return;
  const t = bars[bars.length - 1].time * 1000;
  chart.createOverlay({ name: PROFILE_OVERLAY, groupId: group, lock: true, points: [{ timestamp: t, value: p.hi }, { timestamp: t, value: p.lo }], extendData: p });
}

export function drawSessionProfiles(chart: PaneChart, slot: number): void {
  const group = slotName(SLOT_PREFIX.sessionVolumeProfile, slot);
  attempt(() => chart.removeOverlay({ groupId: group }));
  for (const s of utcSessions(chart.visibleBars())) {
    const p = profile(s.bars);
    if (!p) continue;
    attempt(() => chart.createOverlay({
      name: PROFILE_OVERLAY, groupId: group, lock: true,
      points: [{ timestamp: s.start * 1000, value: p.hi }, { timestamp: s.end * 1000, value: p.lo }],
      extendData: { ...p, anchor: "session" },
    }));
  }
}

/** Redraws every visible profile of the list (after a scroll or zoom). */
export function redrawProfiles(chart: PaneChart, list: readonly IndicatorRecord[]): void {
  for (const rec of list) {
    if (!rec.visible || rec.kind !== "builtin") continue;
    if (rec.builtin?.native === "VRVP") attempt(() => drawRangeProfile(chart, rec.slot));
    else if (rec.builtin?.native === "SVP") attempt(() => drawSessionProfiles(chart, rec.slot));
  }
}

export function hasProfiles(list: readonly IndicatorRecord[]): boolean {
  return list.some((r) => r.visible && r.kind === "builtin" && (r.builtin?.native === "VRVP" || r.builtin?.native === "SVP"));
}

/** What a slot shows of one script result, for drawing the script's next result over it. */
export interface DrawnPlan {
  plan: DrawPlan;
  data?: SlotData;
  /** Per overlay group, the text that tells whether it changed. */
  keys: string[];
}

/** The overlay groups of a plan, each with a text that tells whether it changed, and how to draw it. */
function overlayGroups(plan: DrawPlan, lastTime: number, decimals: number): { group: string; key: string; draw: (chart: PaneChart, groupId: string) => void }[] {
  const ms = (t: number) => t * 1000;
  const t = plan.table;
  return [
    {
      group: SLOT_PREFIX.marks, key: JSON.stringify(plan.marks),
      draw: (chart, groupId) => {
        for (const m of plan.marks) attempt(() => chart.createOverlay({ name: MARK_OVERLAY, groupId, lock: true, cull: true, points: [{ timestamp: ms(m.time), value: m.value }], extendData: { color: m.color, text: m.text, position: m.position } }));
      },
    },
    {
      group: SLOT_PREFIX.hlines, key: plan.hlines.length ? JSON.stringify([plan.hlines, lastTime, decimals]) : "[]",
      draw: (chart, groupId) => {
        for (const h of plan.hlines) attempt(() => chart.createOverlay({ name: HLINE_OVERLAY, groupId, lock: true, points: [{ timestamp: ms(lastTime), value: h.value }], extendData: { color: h.color, label: h.value.toFixed(decimals) } }));
      },
    },
    {
      group: SLOT_PREFIX.box, key: JSON.stringify(plan.boxes),
      draw: (chart, groupId) => {
        for (const b of plan.boxes) attempt(() => chart.createOverlay({ name: BOX_OVERLAY, groupId, lock: true, cull: true, points: [{ timestamp: ms(b.from), value: b.top }, { timestamp: ms(b.to), value: b.bottom }], extendData: { color: b.color, opacity: b.opacity } }));
      },
    },
    {
      group: SLOT_PREFIX.label, key: JSON.stringify(plan.labels),
      draw: (chart, groupId) => {
        for (const l of plan.labels) attempt(() => chart.createOverlay({ name: LABEL_OVERLAY, groupId, lock: true, cull: true, points: [{ timestamp: ms(l.time), value: l.y }], extendData: { color: l.color, text: l.text, position: l.position } }));
      },
    },
    {
      group: SLOT_PREFIX.table, key: JSON.stringify(t ?? null),
      draw: (chart, groupId) => {
        if (t) attempt(() => chart.createOverlay({ name: TABLE_OVERLAY, groupId, lock: true, points: [{ timestamp: ms(t.time), value: t.value }], extendData: { rows: t.rows, corner: t.corner, color: t.color } }));
      },
    },
  ];
}

function indicatorName(slot: number, separate: boolean): { name: string; paneId: string } {
  return separate
    ? { name: slotName(SLOT_PREFIX.osc, slot), paneId: slotName(SLOT_PREFIX.oscPane, slot) }
    : { name: slotName(SLOT_PREFIX.custom, slot), paneId: PRICE_PANE_ID };
}

/**
 * One script result's plan drawn into its slot. Over what the slot shows of the same script's previous result
 * (`prev`, as this gave it, with the time of the first bar whose row changed), only what differs is drawn
 * again: the indicator stays and is computed again from that bar on, and an overlay group is redrawn only
 * when its objects changed. What it gives is the `prev` of the next result.
 */
export function drawPlan(chart: PaneChart, slot: number, name: string, plan: DrawPlan, bars: readonly Candle[], decimals: number, prev?: { drawn: DrawnPlan; changedFrom: number }): DrawnPlan {
  const ind = plan.indicator;
  const was = prev?.drawn.plan.indicator;
  const lastTime = bars.length ? bars[bars.length - 1].time : 0;
  let data: SlotData | undefined;
  if (was && (!ind || ind.separate !== was.separate)) attempt(() => chart.removeIndicator(indicatorName(slot, was.separate)));
  if (ind) {
    const sd: SlotData = { plan: ind, name, decimals };
    data = sd;
    const extendData: SlotDataRef = () => sd;
    const at = indicatorName(slot, ind.separate);
    const kept = prev?.drawn.data;
    let refreshed = false;
    if (was && kept && was.separate === ind.separate) {
      if (prev.changedFrom > -Infinity) sd.since = { data: kept, time: prev.changedFrom };
      attempt(() => {
        refreshed = chart.refreshIndicator(at, extendData);
      });
    }
    if (!refreshed) {
      sd.since = undefined;
      attempt(() => chart.createIndicator(ind.separate
        ? { ...at, shortName: name, extendData, styles: { tooltip: { showName: true } } }
        : { ...at, shortName: name, extendData, isStack: true, styles: { tooltip: { showName: true } } }));
    }
  }
  const groups = overlayGroups(plan, lastTime, decimals);
  groups.forEach((g, k) => {
    const groupId = slotName(g.group, slot);
    if (prev) {
      if (prev.drawn.keys[k] === g.key) return;
      attempt(() => chart.removeOverlay({ groupId }));
    }
    g.draw(chart, groupId);
  });
  return { plan, data, keys: groups.map((g) => g.key) };
}

/** What the list is drawn for: when only the bars changed since, the drawing is brought up to date. */
export interface SlotScene {
  chart: PaneChart;
  list: readonly IndicatorRecord[];
  /** Bars shown; none clears every slot. */
  displayCount: number;
  loadedCount: number;
  interval: number;
  timezone: string;
  symbolKey: string;
  tick: number;
}

/** One drawing of the list: the scene it is for, and each script's last plan as drawn, by slot. */
export interface SlotPass {
  scene: SlotScene;
  builtins: string;
  scripts: Map<number, { basis: PlanBasis; drawn: DrawnPlan }>;
}

/**
 * The pane's slots across redraws. A redraw for new bars of the same list, interval, zone, symbol and tick
 * keeps what is drawn: the chart computes its built-ins again by itself as bars arrive, and each script's
 * next result changes only the rows and objects that differ. Any other redraw clears every slot and draws
 * the list afresh.
 */
export class SlotDrawing {
  private readonly builtinsDrawn = new Map<number, string>();
  private pass: SlotPass | null = null;

  /** Starts a redraw; gives the drawing the scripts' results go into, or null when no bars are shown. */
  begin(scene: SlotScene, hasBars: boolean): SlotPass | null {
    const { chart, list } = scene;
    const builtins = builtinsKey(list, scene.loadedCount);
    const was = this.pass;
    const live = scene.displayCount > 0 && hasBars;
    if (live && was && sameScene(was.scene, scene) && was.builtins === builtins) {
      was.scene = scene;
      redrawProfiles(chart, list);
      return was;
    }
    this.pass = null;
    clearAllSlots(chart, this.builtinsDrawn);
    if (!live) return null;
    drawBuiltins(chart, list, scene.loadedCount, this.builtinsDrawn);
    this.pass = { scene, builtins, scripts: new Map() };
    return this.pass;
  }

  /** One script's result drawn into its slot; gives the legend colour. A failed run leaves the slot empty. */
  drawResult(pass: SlotPass, rec: IndicatorRecord, result: ScriptResult, bars: readonly Candle[], decimals: number): string | undefined {
    const chart = pass.scene.chart;
    const had = pass.scripts.get(rec.slot);
    if (result.error) {
      if (had) clearSlot(chart, rec.slot);
      pass.scripts.delete(rec.slot);
      return undefined;
    }
    const next = planDrawNext(result, bars, had?.basis);
    const drawn = drawPlan(chart, rec.slot, rec.name, next.plan, bars, decimals, had && { drawn: had.drawn, changedFrom: next.changedFrom });
    pass.scripts.set(rec.slot, { basis: next.basis, drawn });
    return next.plan.color;
  }
}

function sameScene(a: SlotScene, b: SlotScene): boolean {
  return a.chart === b.chart && a.list === b.list && a.interval === b.interval && a.timezone === b.timezone &&
    a.symbolKey === b.symbolKey && a.tick === b.tick;
}
