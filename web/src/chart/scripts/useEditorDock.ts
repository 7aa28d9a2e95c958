// The pane's editor state around its indicator list: saving the open script, the detached window's link and
// the back-test run. The back-test's window choice, error and reply belong to the pane, not to a record.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../app/ipc";
import { invoke } from "../../app/backend";
import { backtestArgs, backtestParams } from "./backtest";
import { shellEditorBus } from "./editorBus";
import { PaneEditorLink, type EditorBus, type OpenRecord } from "./editorLink";
import { timezoneOffsetHours } from "../library/timezone";
import { savedScripts, type IndicatorSlots } from "../indicators";
import { command } from "../../bridge/commands";

export const SAVED_FLAG_MS = 1200;

export interface BacktestState {
  windowIndex: number;
  running: boolean;
  /** When the running back-test was started (epoch ms), null when none runs. */
  startedAt: number | null;
  error: string | null;
  reply: unknown;
}

export interface EditorDockState {
  detached: boolean;
  detach: () => void;
  reattach: () => void;
  saved: boolean;
  save: () => void;
  backtest: BacktestState;
  setBacktestWindow: (i: number) => void;
  runBacktest: () => void;
}

export function useEditorDock(slots: IndicatorSlots, symbolKey: string, timezone: string, bus: EditorBus = shellEditorBus): EditorDockState {
  const slotsRef = useRef(slots);
  slotsRef.current = slots;
  const [detached, setDetached] = useState(false);
  const [saved, setSaved] = useState(false);
  const [backtest, setBacktest] = useState<BacktestState>({ windowIndex: 0, running: false, startedAt: null, error: null, reply: null });
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  const linkRef = useRef<PaneEditorLink | null>(null);

  const openRecord = (): OpenRecord | null => {
    const s = slotsRef.current;
    const rec = s.editing ? s.list.find((r) => r.id === s.editing!.id) : undefined;
    return rec ? { id: rec.id, name: rec.name, source: rec.source } : null;
  };

  const save = useCallback(() => {
    const rec = openRecord();
    if (!rec) return;
    savedScripts.save(rec.name, rec.source);
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_FLAG_MS);
  }, []);

  useEffect(() => {
    alive.current = true;
    const link = new PaneEditorLink(bus, {
      open: openRecord,
      errorOf: (id) => slotsRef.current.errors.get(id) ?? null,
      setSource: (id, source) => {
        slotsRef.current.apply({ op: "setSource", id, source });
      },
      save,
      detachedChanged: (d) => {
        if (alive.current) setDetached(d);
      },
    });
    linkRef.current = link;
    return () => {
      alive.current = false;
      link.dispose();
      linkRef.current = null;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, [bus, save]);

  const openId = slots.editing?.id ?? null;
  useEffect(() => {
    linkRef.current?.openChanged();
  }, [openId]);
  useEffect(() => {
    linkRef.current?.errorsChanged();
  }, [slots.errors]);

  const detach = useCallback(() => void linkRef.current?.detach(), []);
  const reattach = useCallback(() => linkRef.current?.reattach(), []);
  const setBacktestWindow = useCallback((i: number) => setBacktest((b) => ({ ...b, windowIndex: i })), []);

  const windowIndex = backtest.windowIndex;
  const runBacktest = useCallback(() => {
    const s = slotsRef.current;
    const rec = s.editing ? s.list.find((r) => r.id === s.editing!.id) : undefined;
    if (!rec) return;
    const params = backtestParams(s.inputs.get(rec.id), rec.inputs, timezoneOffsetHours(timezone));
    setBacktest((b) => ({ ...b, running: true, startedAt: Date.now(), error: null, reply: null }));
    invoke(command.run_backtest, { ...backtestArgs(symbolKey, windowIndex, params) }).then(
      (reply) => {
        if (alive.current) setBacktest((b) => ({ ...b, running: false, startedAt: null, reply }));
      },
      (e: unknown) => {
        if (alive.current) setBacktest((b) => ({ ...b, running: false, startedAt: null, error: errorText(e) }));
      },
    );
  }, [symbolKey, timezone, windowIndex]);

  return { detached, detach, reattach, saved, save, backtest, setBacktestWindow, runBacktest };
}
