// Clearing one indicator slot's chart objects without touching the other slots.
import { SLOT_PREFIX, slotName } from "../library/tables";

/** The price pane's id in the chart library. */
export const PRICE_PANE_ID = "candle_pane";

/** The parts of the chart library's chart that clearing a slot uses. */
export interface SlotChart {
  removeIndicator(filter: { id?: string; paneId?: string; name?: string }): unknown;
  removeOverlay(filter: { id?: string; groupId?: string; name?: string; paneId?: string }): unknown;
}

/**
 * The id a built-in indicator gets when drawn in slot N. Built-ins are removed by this id, never by name, so
 * clearing one slot's MA leaves another slot's MA in the price pane.
 */
export function builtinIndicatorId(slot: number): string {
  return `vaneBuiltin${slot}`;
}

function attempt(fn: () => unknown): void {
  try {
    fn();
  } catch {
    // an object that is not there needs no removing
  }
}

/** Removes every chart object of slot N; `native` is the built-in last drawn there, if any. */
export function clearSlot(chart: SlotChart, slot: number, native?: string | null): void {
  const n = (p: string) => slotName(p, slot);
  attempt(() => chart.removeIndicator({ paneId: PRICE_PANE_ID, name: n(SLOT_PREFIX.custom) }));
  attempt(() => chart.removeIndicator({ paneId: n(SLOT_PREFIX.oscPane), name: n(SLOT_PREFIX.osc) }));
  if (native === "VRVP") attempt(() => chart.removeOverlay({ groupId: n(SLOT_PREFIX.volumeProfile) }));
  else if (native === "SVP") attempt(() => chart.removeOverlay({ groupId: n(SLOT_PREFIX.sessionVolumeProfile) }));
  else if (native) {
    attempt(() => chart.removeIndicator({ paneId: PRICE_PANE_ID, id: builtinIndicatorId(slot) }));
    attempt(() => chart.removeIndicator({ paneId: n(SLOT_PREFIX.builtinPane), name: native }));
  }
  for (const p of [SLOT_PREFIX.marks, SLOT_PREFIX.hlines, SLOT_PREFIX.box, SLOT_PREFIX.label, SLOT_PREFIX.table]) {
    attempt(() => chart.removeOverlay({ groupId: n(p) }));
  }
}
