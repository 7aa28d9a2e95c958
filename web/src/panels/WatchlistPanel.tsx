// The watchlist with live prices: add box, rows in list order, price flash, remove and drag to reorder.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { placeOf, throttleChartRepaint } from "../app/throttle";
import { FlashFade } from "./flashFade";
import { tickDecimals, type Instrument } from "../app/catalogue";
import { SymbolPicker } from "../ui/SymbolPicker";
import { getQuote, quoteChangePct, useQuotesOf } from "../market/quotes";
import { changeText, flashColor } from "./watchlist";

export interface WatchlistPanelProps {
  items: readonly Instrument[];
  focusedSymbol: string;
  pickSymbol(inst: Instrument): void;
  addToWatchlist(inst: Instrument): void;
  removeFromWatchlist(symbol: string): void;
  reorderWatchlist(dragged: string, target: string): void;
}

function PriceCell({ inst, fade }: { inst: Instrument; fade: FlashFade<HTMLElement> }) {
  const q = getQuote(inst.dbSymbol);
  const cell = useRef<HTMLSpanElement>(null);
  const seen = useRef<number | undefined>(q?.last);
  useEffect(() => {
    if (!q || seen.current === q.last) return;
    seen.current = q.last;
    const color = flashColor(q.last, q.prev);
    if (color && cell.current) fade.start(cell.current, color);
  });
  return (
    <span className="wl-last num" ref={cell}>
      {q ? q.last.toFixed(tickDecimals(inst.tick)) : "\u2014"}
    </span>
  );
}

// Memoised: its own quotes redraw it in its turn; a render of the shell around it must not do so out of turn.
export const WatchlistPanel = memo(function WatchlistPanel(p: WatchlistPanelProps) {
  // Redrawn when a quote it shows changes, not for every symbol the page trades.
  const keys = useMemo(() => p.items.map((i) => i.dbSymbol), [p.items]);
  const list = useRef<HTMLDivElement>(null);
  const [place] = useState(() => placeOf(() => list.current));
  useQuotesOf(keys, place);
  const [fade] = useState(() => {
    let f: FlashFade<HTMLElement> | null = null;
    // The flashes fade at the frame pace, in the list's own turns, whatever the update rate.
    const turn = throttleChartRepaint(() => f?.step(), () => 0, place);
    f = new FlashFade<HTMLElement>(turn);
    return f;
  });
  useEffect(() => () => fade.stop(), [fade]);
  const dragged = useRef<string | null>(null);
  return (
    <section className="mp-panel watchlist-panel" data-panel="watchlist">
      <div className="panel-head"><h3>Watchlist</h3></div>
      <div className="wl-add">
        <SymbolPicker placeholder={"Add symbol\u2026"} onPick={p.addToWatchlist} />
      </div>
      <div className="wl-head">
        <span>Symbol</span>
        <span className="num">Last</span>
        <span />
      </div>
      <div className="mp-scroll" ref={list}>
        {p.items.length === 0 && <div className="mp-empty">No symbols yet. Search above to add.</div>}
        {p.items.map((inst) => {
          const pct = quoteChangePct(inst.dbSymbol);
          return (
            <div
              key={inst.symbol}
              className={`row wl-row${inst.symbol === p.focusedSymbol ? " active" : ""}`}
              data-symbol={inst.symbol}
              draggable
              onClick={() => p.pickSymbol(inst)}
              onDragStart={(e) => {
                dragged.current = inst.symbol;
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData("text/plain", inst.symbol);
              }}
              onDragOver={(e) => {
                if (dragged.current !== null) e.preventDefault();
              }}
              onDrop={(e) => {
                e.preventDefault();
                const from = dragged.current;
                dragged.current = null;
                if (from !== null && from !== inst.symbol) p.reorderWatchlist(from, inst.symbol);
              }}
              onDragEnd={() => {
                dragged.current = null;
              }}
            >
              <span className="wl-sym">
                <b>{inst.symbol}</b>
                <span className="wl-name faint">{inst.name}</span>
              </span>
              <span className="wl-price">
                <PriceCell inst={inst} fade={fade} />
                {pct !== null && <span className={`wl-chg num ${pct >= 0 ? "up" : "down"}`}>{changeText(pct)}</span>}
              </span>
              <button
                type="button"
                className="ghost wl-remove"
                title="Remove"
                aria-label={`Remove ${inst.symbol}`}
                onClick={(e) => {
                  e.stopPropagation();
                  p.removeFromWatchlist(inst.symbol);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
    </section>
  );
});
