// The chart event handler's click bookkeeping (klinecharts 10.0.2 ChartImp._chartEvent, its Event._event
// handler: _clickCoordinate, _resetClickTimeout, _lastTouchEventTimeStamp).
import { pinnedLibrary } from "./chart";

interface ClickFields {
  /** Where the first press of the current double-click window was, in page px; not finite when none is open. */
  _clickCoordinate: { x: number; y: number };
  _resetClickTimeout(): void;
  /** When the last touch event came, in the events' own time; the library starts it at 0. */
  _lastTouchEventTimeStamp: number;
}

/** How the library tells a click from a double click and a mouse event from a touch's. */
export interface ClickCounter {
  /** Where the first press of the current double-click window was, in page px; not finite when none is open. */
  firstPress(): { x: number; y: number };
  /** Closes the double-click window: the next press is a first one. */
  resetClick(): void;
  /** Sets when the last touch came, in the events' own time. */
  setLastTouch(time: number): void;
}

/** The chart's click counter, on the pinned library, as it is before any touch; else null. */
export function clickCounter(chart: unknown): ClickCounter | null {
  if (!pinnedLibrary()) return null;
  const h = (chart as { _chartEvent?: { _event?: ClickFields } } | null)?._chartEvent?._event;
  if (!h || typeof h._resetClickTimeout !== "function" || typeof h._clickCoordinate !== "object" || h._clickCoordinate === null) return null;
  if (h._lastTouchEventTimeStamp !== 0) return null;
  return {
    firstPress: () => h._clickCoordinate,
    resetClick: () => h._resetClickTimeout(),
    setLastTouch: (time) => {
      h._lastTouchEventTimeStamp = time;
    },
  };
}
