// The pane's indicator list and its drawing. The list is stored after every change; it is drawn again when
// the list, the number of bars, the last bar's time, the interval or the chart's time zone changes, which is
// once per new bar, never per live tick of the same bar. When only the bars changed, what is drawn stays and
// is brought up to date: the chart computes its built-ins again itself, and each script's new result redraws
// only the rows and objects that differ. Visible volume profiles follow scrolling and zooming at most once
// per animation frame. A batch that brings the same errors, inputs and colours leaves the pane's state alone.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { tickDecimals } from "../../app/catalogue";
import type { Candle } from "../../bridge/records";
import type { InputDecl } from "../../script/types";
import type { PaneChart } from "../library/chartApi";
import { hasProfiles, redrawProfiles, SlotDrawing } from "./drawSlots";
import { applyListOp, type ListOp } from "./indicatorList";
import { loadIndicators, saveIndicators, type IndicatorRecord } from "./indicators";
import { defaultDeps, runBatch } from "./scriptBatch";
import { mergeBatch } from "./slotState";
import { timezoneOffsetHours } from "../library/timezone";

export interface Editing {
  id: string;
  tab: "code" | "backtest";
}

export interface IndicatorSlots {
  list: IndicatorRecord[];
  apply: (op: ListOp) => IndicatorRecord | undefined;
  errors: ReadonlyMap<string, string>;
  inputs: ReadonlyMap<string, InputDecl[]>;
  colors: ReadonlyMap<string, string>;
  editing: Editing | null;
  setEditing: (e: Editing | null) => void;
}

export interface SlotInputs {
  chart: PaneChart | null;
  /** The pane's one-minute bars. */
  bars: readonly Candle[];
  /** Bars as shown; their count and last time decide when the list is drawn again. */
  displayCount: number;
  /** Display bars loaded, all of them even while a replay shows fewer: periods are capped at this count. */
  loadedCount: number;
  displayLast: number;
  interval: number;
  timezone: string;
  symbolKey: string;
  tick: number;
  /** The pane's element: its `data-batches` counts finished batches, written without rendering the pane. */
  paneEl?: RefObject<HTMLElement | null>;
}

export function useIndicatorSlots(p: SlotInputs): IndicatorSlots {
  const [list, setList] = useState<IndicatorRecord[]>(loadIndicators);
  const [errors, setErrors] = useState<ReadonlyMap<string, string>>(new Map());
  const [inputs, setInputs] = useState<ReadonlyMap<string, InputDecl[]>>(new Map());
  const [colors, setColors] = useState<ReadonlyMap<string, string>>(new Map());
  const batches = useRef(0);
  // What was last handed to React, so a batch compares against it without a render in between.
  const shown = useRef({ errors, inputs, colors });
  const paneEl = p.paneEl;
  const batchDone = useCallback(() => {
    paneEl?.current?.setAttribute("data-batches", String(++batches.current));
  }, [paneEl]);
  useEffect(() => {
    paneEl?.current?.setAttribute("data-batches", String(batches.current));
  }, [paneEl]);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [drawing] = useState(() => new SlotDrawing());
  const generation = useRef(0);
  const symbolCache = useRef(new Map<string, Promise<Candle[]>>());
  const barsRef = useRef(p.bars);
  barsRef.current = p.bars;
  const listRef = useRef(list);
  listRef.current = list;

  useEffect(() => saveIndicators(list), [list]);

  const apply = useCallback((op: ListOp) => {
    const r = applyListOp(listRef.current, op);
    listRef.current = r.list;
    setList(r.list);
    if (op.op === "remove") {
      const drop = <T,>(m: ReadonlyMap<string, T>) => {
        const n = new Map(m);
        n.delete(op.id);
        return n;
      };
      const now = shown.current;
      shown.current = { ...now, errors: drop(now.errors), inputs: drop(now.inputs) };
      setErrors(shown.current.errors);
      setInputs(shown.current.inputs);
      setEditing((e) => (e?.id === op.id ? null : e));
    }
    if (op.op === "addScript" && r.added) setEditing({ id: r.added.id, tab: "code" });
    return r.added;
  }, []);

  const { chart, displayCount, loadedCount, displayLast, interval, timezone, symbolKey, tick } = p;
  useEffect(() => {
    if (!chart) return;
    const gen = ++generation.current;
    const superseded = () => gen !== generation.current;
    const bars = barsRef.current;
    const pass = drawing.begin({ chart, list, displayCount, loadedCount, interval, timezone, symbolKey, tick }, bars.length > 0);
    if (!pass) return;
    const scripts = list.filter((r) => r.visible && r.kind === "script");
    if (scripts.length === 0) {
      batchDone();
      return;
    }
    const decimals = tickDecimals(tick);
    void runBatch({ scripts, bars, intervalMinutes: interval, tz: timezoneOffsetHours(timezone), cache: symbolCache.current, superseded }, defaultDeps(symbolKey)).then((out) => {
      if (!out || superseded()) return;
      const errs = new Map<string, string>();
      const decls = new Map<string, InputDecl[]>();
      const cols = new Map<string, string>();
      let renamed = listRef.current;
      for (const { rec, result } of out.results) {
        if (result.error) errs.set(rec.id, result.error);
        decls.set(rec.id, result.inputs);
        if (result.name && result.name !== rec.name) renamed = applyListOp(renamed, { op: "rename", id: rec.id, name: result.name }).list;
        const color = drawing.drawResult(pass, rec, result, out.bars, decimals);
        if (color) cols.set(rec.id, color);
      }
      const ids = out.results.map((r) => r.rec.id);
      const now = shown.current;
      const e = mergeBatch(now.errors, errs, ids);
      const i = mergeBatch(now.inputs, decls, ids);
      const c = mergeBatch(now.colors, cols, ids);
      shown.current = { errors: e, inputs: i, colors: c };
      if (e !== now.errors) setErrors(e);
      if (i !== now.inputs) setInputs(i);
      if (c !== now.colors) setColors(c);
      if (renamed !== listRef.current) {
        listRef.current = renamed;
        setList(renamed);
      }
      batchDone();
    });
  }, [batchDone, drawing, chart, list, displayCount, loadedCount, displayLast, interval, timezone, symbolKey, tick]);

  // The pane closing supersedes its batch.
  useEffect(() => () => {
    generation.current++;
  }, []);

  // Profiles follow the visible range, one redraw per animation frame.
  const profiles = hasProfiles(list);
  useEffect(() => {
    if (!chart || !profiles) return;
    let frame = 0;
    const off = chart.onViewChange(() => {
      if (frame) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = 0;
        redrawProfiles(chart, listRef.current);
      });
    });
    return () => {
      off();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [chart, profiles]);

  return { list, apply, errors, inputs, colors, editing, setEditing };
}
