// The replay's views: the toolbar button with its start menu, the pick-mode hint over the chart and the
// replay bar at the bottom of the chart.
import { useLayoutEffect, useRef, useState } from "react";
import { LogOut, Pause, Play, RotateCcw, StepBack, StepForward } from "lucide-react";
import type { Candle } from "../../bridge/records";
import type { MenuId } from "../library/menus";
import type { Replay } from "./useReplay";
import "./replay.css";

export function ReplayButton({ replay, display, menu, setMenu }: {
  replay: Replay;
  display: readonly Candle[];
  menu: MenuId | null;
  setMenu: (m: MenuId | null) => void;
}) {
  const { mode } = replay;
  const [date, setDate] = useState("");
  const open = menu === "replay";
  const choose = (fn: () => void) => {
    setMenu(null);
    fn();
  };
  return (
    <div className="ctb-drop">
      <button
        type="button" className={`ctb-btn ctb-replay${replay.replaying || replay.picking ? " active" : ""}${open ? " open" : ""}`}
        title="Bar replay. Pick a start point, then step through history."
        onClick={() => {
          if (replay.replaying) mode.exit();
          else setMenu(open ? null : "replay");
        }}
      >
        <RotateCcw size={13} strokeWidth={1.8} />
        Replay
      </button>
      {open && (
        <div className="ctb-menu menu rp-menu">
          <button type="button" className="menu-item" onClick={() => choose(() => mode.startFirst())}>First available bar</button>
          <button type="button" className="menu-item" onClick={() => choose(() => mode.startRandom())}>Random bar</button>
          <button type="button" className="menu-item" onClick={() => choose(() => mode.setPicking(true))}>Select bar on chart…</button>
          <div className="menu-sep" />
          <label className="rp-date">
            <span>Start at date</span>
            <input
              type="date" aria-label="Start at date" value={date}
              onChange={(e) => {
                const v = e.target.value;
                setDate(v);
                // A year below 1000 is a year still being typed digit by digit.
                if (/^[1-9]\d{3}-/.test(v)) choose(() => mode.startAtDate(display, v));
              }}
            />
          </label>
        </div>
      )}
    </div>
  );
}

export function ReplayHint({ replay }: { replay: Replay }) {
  if (!replay.picking) return null;
  return <div className="replay-hint">Click a bar to start replay · Esc to cancel</div>;
}

/** Below this chart width the bar takes two rows: the buttons, then the slider and the position. */
const NARROW_BAR = 470;

export function ReplayBar({ replay, count }: { replay: Replay; count: number }) {
  const { mode, state, position } = replay;
  const ref = useRef<HTMLDivElement>(null);
  const [narrow, setNarrow] = useState(false);
  const shown = Boolean(state) && count > 0;
  useLayoutEffect(() => {
    const stage = ref.current?.parentElement;
    if (!shown || !stage) return;
    const fit = () => setNarrow(stage.clientWidth < NARROW_BAR);
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(stage);
    return () => ro.disconnect();
  }, [shown]);
  if (!state || count === 0) return null;
  const playLabel = state.playing ? "Pause" : "Play";
  return (
    <div className={`replay-bar${narrow ? " narrow" : ""}`} role="toolbar" aria-label="Replay" ref={ref}>
      <button type="button" className="rp-btn rp-back" title="Step back" aria-label="Step back" onClick={() => mode.step(-1)}>
        <StepBack size={14} />
      </button>
      <button type="button" className="rp-btn rp-play" title={playLabel} aria-label={playLabel} onClick={() => mode.togglePlay()}>
        {state.playing ? <Pause size={14} /> : <Play size={14} />}
      </button>
      <button type="button" className="rp-btn rp-fwd" title="Step forward" aria-label="Step forward" onClick={() => mode.step(1)}>
        <StepForward size={14} />
      </button>
      <button type="button" className="rp-btn rp-speed" title="Playback speed" onClick={() => mode.cycleSpeed()}>
        {state.speed}×
      </button>
      <input
        type="range" className="rp-slider" aria-label="Replay position" min={0} max={count - 1} step={1} value={position}
        onChange={(e) => mode.seek(Number(e.target.value))}
      />
      <span className="rp-pos">{position + 1}/{count}</span>
      <button type="button" className="rp-btn rp-exit" title="Exit replay" onClick={() => mode.exit()}>
        <LogOut size={13} />
        Exit
      </button>
    </div>
  );
}
