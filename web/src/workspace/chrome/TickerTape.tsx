// The watchlist's live prices across the top bar: still and centred when they fit, else two copies scrolling.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { Instrument } from "../../app/catalogue";
import { placeOf, requestFirstTurn } from "../../app/throttle";
import { getQuote, quoteChangePct, useQuotesOf } from "../../market/quotes";
import { tapeItemText, tapePassSeconds, tapeScrolls, tapeStep, tapeTime } from "./tape";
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

  // The track's animation is held and stepped by whole pixels in frames of the tape's own: a motion the engine
  // drew in every frame joined the top strip to whatever else changed, and without compositing each frame is
  // handed over as one image around all it changed.
  useEffect(() => {
    const t = tape.current;
    const k = track.current;
    if (!scrolling || !t || !k || typeof k.getAnimations !== "function") return;
    const passMs = tapePassSeconds(items.length) * 1000;
    let on = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let held: Animation | null = null;
    let moved = 0;
    let last = performance.now();
    const step = () => {
      if (!on) return;
      const now = performance.now();
      // The pointer over the tape holds it, as the stylesheet says for the engine's own motion.
      if (!t.matches(":hover")) moved += now - last;
      last = now;
      const a = k.getAnimations()[0] ?? null;
      const copy = k.scrollWidth / 2;
      const s = tapeStep(copy, passMs);
      if (a) {
        if (a !== held) {
          // Taken over where the engine has got to.
          if (held === null) moved = Number(a.currentTime) || 0;
          held = a;
        }
        a.pause();
        a.currentTime = tapeTime(moved, passMs, copy, s.px);
      }
      timer = setTimeout(() => requestFirstTurn(step, place), Number.isFinite(s.ms) ? s.ms : 500);
    };
    step();
    return () => {
      on = false;
      clearTimeout(timer);
    };
  }, [scrolling, items.length, place]);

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
