// The pop-up of one news dot. Every string comes from a feed and is rendered as text; "Read →" shows only
// for a web link.
import { useEffect, useRef } from "react";
import { invoke, isDesktop } from "../../app/ipc";
import type { MarketEvent } from "../../bridge/records";
import { cleanText, webUrl } from "../../market/news";
import { EVENT_DOT_DEFAULT, EVENT_POP_WIDTH, eventColor, openEventLink, popupTime } from "./newsDots";

const opener = { desktop: isDesktop, invoke, open: (u: string) => void window.open(u, "_blank", "noopener,noreferrer") };

export function EventPopup({ event, x, onClose }: { event: MarketEvent; x: number; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [onClose]);
  const url = webUrl(event.url);
  const reason = cleanText(event.reason);
  const source = cleanText(event.source);
  return (
    <div ref={ref} className="evt-pop" style={{ left: x - EVENT_POP_WIDTH / 2, width: EVENT_POP_WIDTH }} role="dialog" aria-label="News event">
      <div className="evt-pop-head">
        <span className="evt-pop-dot" style={{ background: eventColor(event.category) ?? EVENT_DOT_DEFAULT }} />
        <span className="evt-pop-cat">{event.category}</span>
        <span className="evt-pop-time">{popupTime(event.time)}</span>
        <button type="button" className="evt-pop-x" title="Close" aria-label="Close" onClick={onClose}>✕</button>
      </div>
      <div className="evt-pop-title">{cleanText(event.title)}</div>
      {reason && <div className="evt-pop-reason">{reason}</div>}
      {(source || url) && (
        <div className="evt-pop-foot">
          <span className="evt-pop-src">{source}</span>
          {url && (
            <button
              type="button" className="evt-pop-read"
              onClick={() => {
                openEventLink(url, opener);
                onClose();
              }}
            >
              Read →
            </button>
          )}
        </div>
      )}
    </div>
  );
}
