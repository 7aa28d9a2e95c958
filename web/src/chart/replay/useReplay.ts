// The pane's bar replay: one `ReplayMode` for the pane's life, told the number of display bars, and pick mode
// listening for the next click on the chart and for Escape. The pane reads `replaying`, `shownCount` and
// `shownBar` to hand the chart, the indicators and the trading views only the bars up to the position.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import type { Candle } from "../../bridge/records";
import { accountsStore } from "../../trading";
import type { PaneChart } from "../library/chartApi";
import type { ShownState } from "../library/displayPlan";
import { holdIndex, ReplayAccount, ReplayMode, type ReplayState } from "./replay";

const replayAccount = new ReplayAccount(accountsStore);

export interface Replay {
  mode: ReplayMode;
  state: ReplayState | null;
  picking: boolean;
  replaying: boolean;
  /** The position held within the display bars; -1 while no replay runs or there are no bars. */
  position: number;
  /** How many display bars the chart shows: up to the position in replay, else all. */
  shownCount: number;
  /** The bar at the position in replay, else the newest display bar. */
  shownBar: Candle | undefined;
}

export function useReplay(display: readonly Candle[], shownRef: React.MutableRefObject<ShownState>): Replay {
  const [mode] = useState(() => {
    const m: ReplayMode = new ReplayMode({
      begin: () => {
        replayAccount.begin(m);
        shownRef.current = { ...shownRef.current, appliedKey: "replay" };
      },
      end: () => {
        replayAccount.end(m);
        shownRef.current = { ...shownRef.current, appliedKey: "" };
      },
    });
    return m;
  });
  const subscribe = useCallback((cb: () => void) => mode.subscribe(cb), [mode]);
  const view = useSyncExternalStore(subscribe, () => mode.snapshot);
  const n = display.length;
  useEffect(() => mode.setBarCount(n), [mode, n]);
  useEffect(() => () => mode.dispose(), [mode]);

  const state = view.state;
  const replaying = state !== null;
  const position = replaying && n > 0 ? holdIndex(state.position, n) : -1;
  return {
    mode, state, picking: view.picking, replaying, position,
    shownCount: replaying ? position + 1 : n,
    shownBar: replaying ? display[position] : display[n - 1],
  };
}

/**
 * Pick mode: the next click on the chart chooses the bar, read on the price pane at the click's horizontal
 * position; Escape ends it. The click that chose the menu item was on the toolbar and is over before this
 * listener exists.
 */
export function useReplayPick(replay: Replay, chartEl: React.RefObject<HTMLDivElement | null>, chart: PaneChart | null): void {
  const { mode, picking } = replay;
  useEffect(() => {
    const el = chartEl.current;
    if (!picking || !el) return;
    const onClick = (e: MouseEvent) => {
      const r = el.getBoundingClientRect();
      const area = chart?.candleArea();
      const y = area ? area.top + area.height / 2 : e.clientY - r.top;
      mode.pick(chart?.fromPixel(e.clientX - r.left, y)?.dataIndex);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") mode.setPicking(false);
    };
    el.addEventListener("click", onClick, true);
    window.addEventListener("keydown", onKey);
    return () => {
      el.removeEventListener("click", onClick, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [picking, chart, chartEl, mode]);
}
