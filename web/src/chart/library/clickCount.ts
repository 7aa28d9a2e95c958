// Two ways the chart library loses a click, and with it a point of the drawing being placed, which then stays
// unfinished until the next tool started discards it:
// - It takes any press within 500 ms of the last one for the second click of a double click; when it lands more
//   than 5 px away it is neither a double click nor a click, and is dropped. The window is that short only while
//   the page keeps up: a timer closes it, and on a busy page the timer fires late.
// - Where the engine does not say whether a mouse event comes from a touch (WebKit), it takes every mouse event
//   within 500 ms of the last touch for one that does and ignores it, counting the first touch as at time 0:
//   so every click in the first half second after the page loaded is ignored.
// Here a press away from the last one is always a click of its own, and no mouse event counts as following a
// touch until a touch has happened. This reaches into the library's insides: it is used only on the version it
// was written against, and does nothing where they are not as expected.
import { clickCounter } from "./internals/clicks";

/** The library's distance within which two presses make a double click, in px (manhattan). */
const DOUBLE_CLICK_PX = 5;

/**
 * Makes every click on the chart in `el` count: a press away from the last one, and one in the page's first
 * half second. Returns the removal, or null where the library's insides are not as expected (its own counting
 * then stands).
 */
export function countEveryClick(chart: unknown, el: HTMLElement): (() => void) | null {
  const h = clickCounter(chart);
  if (!h) return null;
  // No touch yet: a real one sets its own time.
  h.setLastTouch(Number.NEGATIVE_INFINITY);
  // Captured on the chart's element, so it runs before the library's listener on its inner container.
  const down = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const first = h.firstPress();
    if (!Number.isFinite(first.x) || !Number.isFinite(first.y)) return;
    if (Math.abs(first.x - e.pageX) + Math.abs(first.y - e.pageY) >= DOUBLE_CLICK_PX) h.resetClick();
  };
  el.addEventListener("mousedown", down, true);
  return () => el.removeEventListener("mousedown", down, true);
}
