// The pane's indicator list and its operations, the legend's texts and the periods field's reading. Pure, so
// the rules are tested without a chart.
import type { InputDecl, InputValue } from "../../script/types";
import { canAddIndicator, firstFreeSlot, newIndicatorId, type IndicatorRecord } from "./indicators";
import { findBuiltin } from "../library/tables";

export type ListOp =
  | { op: "addScript"; name: string; source: string }
  | { op: "addBuiltin"; native: string; overlay: boolean }
  | { op: "remove"; id: string }
  | { op: "toggle"; id: string }
  | { op: "setSource"; id: string; source: string }
  | { op: "rename"; id: string; name: string }
  | { op: "setPeriods"; id: string; periods: number[] | undefined }
  | { op: "setColor"; id: string; color: string | undefined }
  | { op: "setWidth"; id: string; width: number | undefined }
  | { op: "setInput"; id: string; name: string; value: InputValue };

export interface ListResult {
  list: IndicatorRecord[];
  /** The entry an add made; absent when the add was refused or the op was no add. */
  added?: IndicatorRecord;
}

function patch(list: readonly IndicatorRecord[], id: string, f: (r: IndicatorRecord) => IndicatorRecord | null): IndicatorRecord[] {
  return list.map((r) => (r.id === id ? f(r) ?? r : r));
}

function patchBuiltin(list: readonly IndicatorRecord[], id: string, f: (b: NonNullable<IndicatorRecord["builtin"]>) => IndicatorRecord["builtin"]): IndicatorRecord[] {
  return patch(list, id, (r) => (r.kind === "builtin" && r.builtin ? { ...r, builtin: f(r.builtin) } : null));
}

/** One operation on the list; the list is always a new array so every change is stored and drawn. */
export function applyListOp(list: readonly IndicatorRecord[], o: ListOp): ListResult {
  switch (o.op) {
    case "addScript":
    case "addBuiltin": {
      if (!canAddIndicator(list)) return { list: [...list] };
      const slot = firstFreeSlot(list);
      const rec: IndicatorRecord = o.op === "addScript"
        ? { id: newIndicatorId(), name: o.name, kind: "script", source: o.source, visible: true, slot }
        : { id: newIndicatorId(), name: o.native, kind: "builtin", source: "", builtin: { native: o.native, overlay: o.overlay }, visible: true, slot };
      return { list: [...list, rec], added: rec };
    }
    case "remove":
      return { list: list.filter((r) => r.id !== o.id) };
    case "toggle":
      return { list: patch(list, o.id, (r) => ({ ...r, visible: !r.visible })) };
    case "setSource":
      return { list: patch(list, o.id, (r) => ({ ...r, source: o.source })) };
    case "rename":
      return { list: patch(list, o.id, (r) => ({ ...r, name: o.name })) };
    case "setPeriods":
      return { list: patchBuiltin(list, o.id, (b) => withField(b, "params", o.periods && o.periods.length ? o.periods : undefined)) };
    case "setColor":
      return { list: patchBuiltin(list, o.id, (b) => withField(b, "color", o.color || undefined)) };
    case "setWidth":
      return { list: patchBuiltin(list, o.id, (b) => withField(b, "lineWidth", o.width)) };
    case "setInput":
      return { list: patch(list, o.id, (r) => ({ ...r, inputs: { ...(r.inputs ?? {}), [o.name]: o.value } })) };
  }
}

function withField<T extends object, K extends keyof T>(obj: T, k: K, v: T[K] | undefined): T {
  const out = { ...obj };
  if (v === undefined) delete out[k];
  else out[k] = v;
  return out;
}

/** The periods field's text: finite numbers above 0 kept; none left means the defaults (undefined). */
export function parsePeriods(text: string): number[] | undefined {
  const out: number[] = [];
  for (const part of text.split(",")) {
    const t = part.trim();
    if (t === "") continue;
    const n = Number(t);
    if (Number.isFinite(n) && n > 0) out.push(n);
  }
  return out.length ? out : undefined;
}

/** The parameters of a built-in that are not bar counts: a band's multiplier, SMA's weight, SAR's accelerations. */
const NOT_BAR_COUNTS: Readonly<Record<string, readonly number[]>> = { BOLL: [1], SMA: [1], SAR: [0, 1, 2] };

/**
 * The periods handed to the chart library for the built-in `native`: a bar count is drawn as whole bars, at
 * least 1 and no more than the bars loaded (a period of 2.5 or 1e9 is kept as typed in the record but drawn as
 * 3 or the bar count); any other parameter keeps its value.
 */
export function drawnPeriods(periods: readonly number[] | undefined, barCount: number, native: string): number[] | undefined {
  if (!periods || periods.length === 0) return undefined;
  const cap = Math.max(1, barCount);
  const kept = NOT_BAR_COUNTS[native] ?? [];
  return periods.map((p, k) => (kept.includes(k) ? p : Math.min(cap, Math.max(1, Math.round(p)))));
}

/** True for a built-in whose periods may be typed: all but the volume profiles. */
export function takesPeriods(rec: Pick<IndicatorRecord, "kind" | "builtin">): boolean {
  if (rec.kind !== "builtin" || !rec.builtin) return false;
  const n = rec.builtin.native;
  return n !== "VRVP" && n !== "SVP";
}

/** The legend's name: the record's name, and for a built-in with periods set a blank and the periods. */
export function legendLabel(rec: Pick<IndicatorRecord, "name" | "kind" | "builtin">): string {
  const p = rec.kind === "builtin" ? rec.builtin?.params : undefined;
  return p && p.length ? `${rec.name} ${p.join(",")}` : rec.name;
}

export const LEGEND_DEFAULT_COLOR = "#6b7280";

export function legendColor(rec: Pick<IndicatorRecord, "id" | "kind" | "builtin">, scriptColors: ReadonlyMap<string, string>): string {
  if (rec.kind === "builtin") return rec.builtin?.color ?? LEGEND_DEFAULT_COLOR;
  return scriptColors.get(rec.id) ?? LEGEND_DEFAULT_COLOR;
}

export interface InputSection {
  group: string | undefined;
  inputs: InputDecl[];
}

/** Declared inputs in sections by `group`, the sections in order of first appearance. */
export function inputSections(decls: readonly InputDecl[]): InputSection[] {
  const out: InputSection[] = [];
  const at = new Map<string | undefined, InputSection>();
  for (const d of decls) {
    const g = d.group || undefined;
    let s = at.get(g);
    if (!s) {
      s = { group: g, inputs: [] };
      at.set(g, s);
      out.push(s);
    }
    s.inputs.push(d);
  }
  return out;
}

/** The built-in's price-pane flag from the built-in table. */
export function builtinOverlay(native: string): boolean {
  return findBuiltin(native)?.pane === "price";
}
