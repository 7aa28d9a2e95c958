// News dots along the bottom of the price pane, remade when the events, the bars' times or the interval
// change; a click on a dot opens its pop-up at the dot's time, kept clear of the chart's edges.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Candle, MarketEvent } from "../../bridge/records";
import type { PaneChart } from "../library/chartApi";
import { registerCompanionFigures } from "./companionFigures";
import { EVENT_GROUP, EVENT_OVERLAY, eventDots, popupX } from "./newsDots";

export interface EventPop {
  event: MarketEvent;
  x: number;
}

/**
 * `until` (Unix seconds) is the end of the last bar a replay shows: later news would tell the replay's future,
 * so it gets no dot; null outside replay.
 */
export function useNewsDots(chart: PaneChart | null, events: readonly MarketEvent[], shown: readonly Candle[], interval: number, until: number | null) {
  const [pop, setPop] = useState<EventPop | null>(null);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const count = shown.length;
  const first = count ? shown[0].time : 0;
  const last = count ? shown[count - 1].time : 0;
  const dots = eventDots(events, until);
  // The dots are remade only when which of them show changes, not at every replay frame.
  const dotsKey = dots.length;
  const dotsRef = useRef(dots);
  dotsRef.current = dots;

  useEffect(() => {
    if (!chart) return;
    chart.removeOverlay({ groupId: EVENT_GROUP });
    const dots = dotsRef.current;
    if (dots.length === 0) return;
    registerCompanionFigures();
    const byId = new Map<string, MarketEvent>();
    const open = ({ overlayId }: { overlayId: string }) => {
      const event = byId.get(overlayId);
      if (!event) return;
      const b = shownRef.current;
      const at = chart.toPixel(event.time * 1000, b.length ? b[b.length - 1].close : 0);
      if (!at) return;
      setPop({ event, x: popupX(at.x, chart.element().clientWidth) });
    };
    for (const d of dots) {
      const id = chart.createOverlay({
        name: EVENT_OVERLAY, groupId: EVENT_GROUP, points: [{ timestamp: d.time * 1000 }], extendData: { color: d.color }, lock: true, onClick: open,
      });
      if (id) byId.set(id, d.event);
    }
  }, [chart, events, dotsKey, count, first, last, interval]);

  const close = useCallback(() => setPop(null), []);
  return { pop, close };
}
