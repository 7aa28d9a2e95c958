// Putting the indicator list onto the chart slot by slot: every slot cleared, the visible built-ins drawn in
// list order, volume profiles through their overlay, and one script result drawn into its slot. Takes a
// `PaneChart`, so the rules run against a fake chart in tests.
import type { Candle } from "../market/types";
import type { PaneChart } from "./chartApi";
import { drawnPeriods } from "./indicatorList";
import type { IndicatorRecord } from "./indicators";
import { BOX_OVERLAY, HLINE_OVERLAY, LABEL_OVERLAY, MARK_OVERLAY, PROFILE_OVERLAY, TABLE_OVERLAY } from "./overlayNames";
import type { DrawPlan } from "./scriptPlots";
import type { SlotData, SlotDataRef } from "./slotIndicators";
import { builtinIndicatorId, clearSlot, PRICE_PANE_ID } from "./slots";
import { SLOT_COUNT, SLOT_PREFIX, slotName } from "./tables";
import { profile, utcSessions } from "./volumeProfile";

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
        calcParams: drawnPeriods(params, loadedBars),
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

/** One script result's plan drawn into its slot. */
export function drawPlan(chart: PaneChart, slot: number, name: string, plan: DrawPlan, bars: readonly Candle[], decimals: number): void {
  const ind = plan.indicator;
  if (ind) {
    const data: SlotData = { plan: ind, name, decimals };
    const extendData: SlotDataRef = () => data;
    attempt(() => chart.createIndicator(ind.separate
      ? { name: slotName(SLOT_PREFIX.osc, slot), paneId: slotName(SLOT_PREFIX.oscPane, slot), shortName: name, extendData, styles: { tooltip: { showName: true } } }
      : { name: slotName(SLOT_PREFIX.custom, slot), paneId: PRICE_PANE_ID, shortName: name, extendData, isStack: true, styles: { tooltip: { showName: true } } }));
  }
  const ms = (t: number) => t * 1000;
  for (const m of plan.marks) {
    attempt(() => chart.createOverlay({ name: MARK_OVERLAY, groupId: slotName(SLOT_PREFIX.marks, slot), lock: true, cull: true, points: [{ timestamp: ms(m.time), value: m.value }], extendData: { color: m.color, text: m.text, position: m.position } }));
  }
  const lastTime = bars.length ? bars[bars.length - 1].time : 0;
  for (const h of plan.hlines) {
    attempt(() => chart.createOverlay({ name: HLINE_OVERLAY, groupId: slotName(SLOT_PREFIX.hlines, slot), lock: true, points: [{ timestamp: ms(lastTime), value: h.value }], extendData: { color: h.color, label: h.value.toFixed(decimals) } }));
  }
  for (const b of plan.boxes) {
    attempt(() => chart.createOverlay({ name: BOX_OVERLAY, groupId: slotName(SLOT_PREFIX.box, slot), lock: true, cull: true, points: [{ timestamp: ms(b.from), value: b.top }, { timestamp: ms(b.to), value: b.bottom }], extendData: { color: b.color, opacity: b.opacity } }));
  }
  for (const l of plan.labels) {
    attempt(() => chart.createOverlay({ name: LABEL_OVERLAY, groupId: slotName(SLOT_PREFIX.label, slot), lock: true, cull: true, points: [{ timestamp: ms(l.time), value: l.y }], extendData: { color: l.color, text: l.text, position: l.position } }));
  }
  const t = plan.table;
  if (t) {
    attempt(() => chart.createOverlay({ name: TABLE_OVERLAY, groupId: slotName(SLOT_PREFIX.table, slot), lock: true, points: [{ timestamp: ms(t.time), value: t.value }], extendData: { rows: t.rows, corner: t.corner, color: t.color } }));
  }
}
