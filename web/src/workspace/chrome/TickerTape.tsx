// The watchlist's live prices across the top bar: still and centred when they fit, else two copies scrolling.
import { memo, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { Instrument } from "../../app/catalogue";
import { placeOf } from "../../app/throttle";
import { getQuote, quoteChangePct, useQuotesOf } from "../../market/quotes";
import { tapeItemText, tapePassSeconds, tapeScrolls } from "./tape";
import "./chrome.css";

function Items({ items, onPick, copy }: { items: Instrument[]; onPick: (i: Instrument) => void; copy: number }) {
  return (
    <>
      {items.map((inst) => {
        const t = tapeItemText(inst, getQuote(inst.dbSymbol)?.last, quoteChangePct(inst.dbSymbol));
        return (
          <button
            key={`${copy}-${inst.dbSymbol}`}
            type="button"
            className="tape-item"
            title={inst.name}
            data-symbol={inst.symbol}
            aria-hidden={copy > 0 ? true : undefined}
            tabIndex={copy > 0 ? -1 : undefined}
            // A press on an item never starts a window drag.
            onPointerDown={(e) => e.stopPropagation()}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => onPick(inst)}
          >
            <b className="tape-sym">{t.symbol}</b>
            {t.price !== null && <span className="tape-price num">{t.price}</span>}
            {t.change !== null && <span className={`tape-chg num ${t.up ? "up" : "down"}`}>{t.change}</span>}
          </button>
        );
      })}
    </>
  );
}

// Memoised: its own quotes redraw it in its turn; a render of the shell around it must not do so out of turn.
export const TickerTape = memo(function TickerTape({ items, onPick }: { items: Instrument[]; onPick: (inst: Instrument) => void }) {
  // Redrawn when a quote it shows changes, not for every symbol the page trades.
  const keys = useMemo(() => items.map((i) => i.dbSymbol), [items]);
  const tape = useRef<HTMLDivElement>(null);
  const [place] = useState(() => placeOf(() => tape.current));
  useQuotesOf(keys, place);
  const track = useRef<HTMLDivElement>(null);
  const [scrolling, setScrolling] = useState(false);

  useLayoutEffect(() => {
    const t = tape.current;
    const k = track.current;
    if (!t || !k) return;
    const measure = () => {
      const copy = scrolling ? k.scrollWidth / 2 : k.scrollWidth;
      const next = tapeScrolls(copy, t.clientWidth);
      setScrolling((s) => (s === next ? s : next));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(t);
    ro.observe(k);
    return () => ro.disconnect();
  }, [scrolling, items]);

  if (items.length === 0) return null;
  return (
    <div className={`ticker-tape${scrolling ? " scrolling" : ""}`} ref={tape} data-scrolling={scrolling ? "1" : "0"}>
      <div className="tape-track" ref={track} style={scrolling ? { animationDuration: `${tapePassSeconds(items.length)}s` } : undefined}>
        <Items items={items} onPick={onPick} copy={0} />
        {scrolling && <Items items={items} onPick={onPick} copy={1} />}
      </div>
    </div>
  );
});
