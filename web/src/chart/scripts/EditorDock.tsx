// The script editor dock along the bottom of the pane: the open script's name, the Code and Backtest tabs,
// Save, detach and close; while the editor is detached, a bar with "Re-attach". Names, errors and the
// back-test's values come from scripts and the service and are shown as text only.
import { useEffect, useRef, useState } from "react";
import { isDesktop } from "../../app/ipc";
import type { Instrument } from "../../app/catalogue";
import { CodeEditor } from "../../script/CodeEditor";
import { EDITOR_PLACEHOLDER } from "../../script/presets";
import { BACKTEST_EMPTY, backtestView, elapsedText, windowNote } from "./backtest";
import { EditorFoot } from "./EditorFoot";
import { equityCurve } from "./equityCurve";
import { clampDock } from "../library/chartKeys";
import { BACKTEST_WINDOWS } from "../library/tables";
import type { EditorDockState } from "./useEditorDock";
import type { IndicatorRecord, IndicatorSlots } from "../indicators";

export const DETACHED_BAR_HEIGHT = 34;

/** The running back-test's time so far, redrawn each second on its own so the dock is not. */
function BacktestElapsed({ since }: { since: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [since]);
  return <div className="faint bt-elapsed" aria-live="off">{elapsedText(now - since)}</div>;
}

function BacktestTab({ dock, instrument }: { dock: EditorDockState; instrument: Instrument }) {
  const { windowIndex, running, startedAt, error, reply } = dock.backtest;
  const view = backtestView(reply);
  return (
    <div className="bt-tab">
      <div className="bt-controls">
        <select aria-label="Backtest window" value={windowIndex} onChange={(e) => dock.setBacktestWindow(Number(e.target.value))}>
          {BACKTEST_WINDOWS.map((w, i) => <option key={w.label} value={i}>{w.label}</option>)}
        </select>
        <button type="button" className="bt-run" disabled={running} onClick={dock.runBacktest}>
          {running ? "Running backtest…" : `Run backtest · ${instrument.symbol}`}
        </button>
      </div>
      {running && startedAt !== null && <BacktestElapsed since={startedAt} />}
      {error && <div className="bt-error">{error}</div>}
      {view ? (
        <>
          <div className="bt-cards">
            {view.cards.map((c) => (
              <div key={c.caption} className="bt-card">
                <div className="bt-cap">{c.caption}</div>
                <div className={`bt-val${c.sign ? ` ${c.sign}` : ""}`}>
                  {c.value}
                  {c.sub && <span className="bt-sub"> {c.sub}</span>}
                </div>
              </div>
            ))}
          </div>
          {equityCurve(view.equity)}
          <div className="bt-lines">
            {view.lines.map(([k, v]) => (
              <div key={k} className="bt-line"><span>{k}</span><span>{v}</span></div>
            ))}
          </div>
          <div className="faint bt-note">{windowNote(windowIndex)}</div>
        </>
      ) : (
        !running && <div className="faint bt-empty">{BACKTEST_EMPTY}</div>
      )}
    </div>
  );
}

export interface EditorDockProps {
  rec: IndicatorRecord;
  slots: IndicatorSlots;
  dock: EditorDockState;
  instrument: Instrument;
  height: number;
  onResize: (h: number, done: boolean) => void;
}

export function EditorDock({ rec, slots, dock, instrument, height, onResize }: EditorDockProps) {
  const drag = useRef<{ y: number; h: number } | null>(null);
  if (dock.detached) {
    return (
      <div className="ind-dock detached" style={{ height: DETACHED_BAR_HEIGHT }}>
        <span>Editor is open in a separate window</span>
        <button type="button" onClick={dock.reattach}>Re-attach</button>
      </div>
    );
  }
  const tab = slots.editing?.tab ?? "code";
  const setTab = (t: "code" | "backtest") => slots.setEditing({ id: rec.id, tab: t });

  // Dragging the top edge: the height at the start plus how far the pointer moved up, within the limits.
  const onGrip = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    // from the height shown, which a small cell holds below the stored one
    drag.current = { y: e.clientY, h: e.currentTarget.parentElement?.offsetHeight || height };
    const body = document.body.style;
    const was = { cursor: body.cursor, select: body.userSelect };
    body.cursor = "row-resize";
    body.userSelect = "none";
    const at = (ev: PointerEvent) => clampDock(drag.current!.h + (drag.current!.y - ev.clientY));
    const move = (ev: PointerEvent) => onResize(at(ev), false);
    const up = (ev: PointerEvent) => {
      onResize(at(ev), true);
      drag.current = null;
      body.cursor = was.cursor;
      body.userSelect = was.select;
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div className="ind-dock" style={{ height }} data-id={rec.id}>
      <div className="ind-dock-grip" onPointerDown={onGrip} />
      <div className="ind-dock-head">
        <input
          type="text" className="ind-dock-name" aria-label="Indicator name" spellCheck={false} value={rec.name}
          onChange={(e) => slots.apply({ op: "rename", id: rec.id, name: e.target.value })}
        />
        <div className="ind-dock-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "code"} className={`ind-tab${tab === "code" ? " active" : ""}`} onClick={() => setTab("code")}>Code</button>
          <button type="button" role="tab" aria-selected={tab === "backtest"} className={`ind-tab${tab === "backtest" ? " active" : ""}`} onClick={() => setTab("backtest")}>Backtest</button>
        </div>
        <span className="rail-spacer" />
        <button type="button" className={`ind-dock-save${dock.saved ? " saved" : ""}`} onClick={dock.save}>{dock.saved ? "Saved ✓" : "Save"}</button>
        {isDesktop && (
          <button type="button" className="ghost ind-dock-detach" title="Pop out to a separate window" aria-label="Detach editor" onClick={dock.detach}>⧉</button>
        )}
        <button type="button" className="ghost ind-dock-close" title="Close editor" aria-label="Close editor" onClick={() => slots.setEditing(null)}>×</button>
      </div>
      <div className="ind-dock-body">
        {tab === "code" ? (
          <>
            <CodeEditor value={rec.source} placeholder={EDITOR_PLACEHOLDER} onChange={(t) => slots.apply({ op: "setSource", id: rec.id, source: t })} />
            <EditorFoot name={rec.name} error={slots.errors.get(rec.id)} />
          </>
        ) : (
          <BacktestTab dock={dock} instrument={instrument} />
        )}
      </div>
    </div>
  );
}
