// The floating trade panel over the chart area: sell at the bid, buy at the ask, the order quantity's
// stepper, the position and Flatten. It can be dragged by its handle and locked in place.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { GripVertical, Lock, Unlock } from "lucide-react";
import { formatPnl, formatQty, type Instrument } from "../app/catalogue";
import type { BookSnapshot } from "../market/types";
import { activeBroker } from "./index";
import { bookDecimals } from "./ladder";
import { positionBrokerKey, subscribeKey } from "./ladderWatch";
import { bestPrices, dragPlacement, fitPlacement, positionText, readPlacement, stepQty, writePlacement, type Placement, type Size } from "./tradePanel";
import "./trading.css";

export interface TradePanelProps {
  instrument: Instrument;
  book: BookSnapshot | null;
  qty: number;
  setQty(q: number): void;
}

const sizeOf = (el: HTMLElement): Size => ({ width: el.clientWidth, height: el.clientHeight });

export function TradePanel({ instrument, book, qty, setQty }: TradePanelProps) {
  const [, setVersion] = useState(0);
  const [placement, setPlacement] = useState<Placement>(readPlacement);
  const [node, setNode] = useState<HTMLDivElement | null>(null);
  const dragStop = useRef<(() => void) | null>(null);
  // Redrawn for broker changes of its own position only: the broker tells of every mark of any symbol.
  const sym = instrument.symbol;
  const pv = instrument.pv;
  useEffect(() => subscribeKey((cb) => activeBroker.subscribe(cb), () => positionBrokerKey(activeBroker, sym, pv), () => setVersion((v) => v + 1)),
    [sym, pv]);
  useEffect(() => () => dragStop.current?.(), []);

  // Fitted when it first shows and whenever its area or the window is resized.
  useLayoutEffect(() => {
    const area = node?.parentElement;
    if (!node || !area) return;
    const fit = () => setPlacement((p) => {
      const next = fitPlacement(p, sizeOf(area), sizeOf(node));
      if (next !== p) writePlacement(next);
      return next;
    });
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(area);
    window.addEventListener("resize", fit);
    return () => {
      ro.disconnect();
      window.removeEventListener("resize", fit);
    };
  }, [node]);

  if (!book) return null;
  const d = bookDecimals(instrument.tick);
  const { bid, ask } = bestPrices(book);
  const position = activeBroker.position(sym);
  const pnl = activeBroker.unrealized(sym, book.last) * activeBroker.pointValue(instrument.pv);
  const pnlText = formatPnl(pnl);

  const startDrag = (e: React.PointerEvent) => {
    const area = node?.parentElement;
    if (!node || !area || placement.locked || e.button !== 0) return;
    e.preventDefault();
    dragStop.current?.();
    const start = placement;
    const left = node.offsetLeft;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let cur = start;
    const body = document.body.style;
    const prevSelect = body.userSelect;
    body.userSelect = "none";
    const move = (ev: PointerEvent) => {
      cur = dragPlacement(start, left, ev.clientX - x0, ev.clientY - y0, sizeOf(area), sizeOf(node));
      setPlacement(cur);
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      body.userSelect = prevSelect;
      dragStop.current = null;
      if (cur !== start) writePlacement(cur);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    dragStop.current = end;
  };

  const toggleLock = () => {
    const next = { ...placement, locked: !placement.locked };
    setPlacement(next);
    writePlacement(next);
  };

  const style = placement.x === -1 ? { right: 14, top: placement.y } : { left: placement.x, top: placement.y };
  const lockTitle = placement.locked ? "Unlock panel" : "Lock panel";
  return (
    <div className={`trade-panel${placement.locked ? " locked" : ""}`} ref={setNode} style={style} data-symbol={sym}>
      <div className="tp-handle">
        <span className="tp-grip" onPointerDown={startDrag} title={placement.locked ? undefined : "Drag to move"}>
          <GripVertical size={13} strokeWidth={1.7} />
        </span>
        <button type="button" className="tp-lock" title={lockTitle} aria-label={lockTitle} onClick={toggleLock}>
          {placement.locked ? <Lock size={12} strokeWidth={1.8} /> : <Unlock size={12} strokeWidth={1.8} />}
        </button>
      </div>
      <div className="tp-trade">
        <button type="button" className="dom-sell" onClick={() => activeBroker.trade(sym, "sell", qty, bid)}>SELL {bid.toFixed(d)}</button>
        <div className="tp-qty">
          <button type="button" className="tp-step" aria-label="Less" onClick={() => setQty(stepQty(qty, instrument.step, -1))}>−</button>
          <span className="tp-qty-value">{formatQty(qty, instrument.step)}</span>
          <button type="button" className="tp-step" aria-label="More" onClick={() => setQty(stepQty(qty, instrument.step, 1))}>+</button>
        </div>
        <button type="button" className="dom-buy" onClick={() => activeBroker.trade(sym, "buy", qty, ask)}>BUY {ask.toFixed(d)}</button>
      </div>
      <div className="tp-pos">
        <span className="tp-pos-text">{positionText(position, instrument.step, d)}</span>
        {position.qty !== 0 && (
          <>
            <span className={`tp-pnl ${pnlText.startsWith("-") ? "down" : "up"}`}>{pnlText}</span>
            <button type="button" className="tp-flatten" onClick={() => activeBroker.flatten(sym, book.last)}>Flatten</button>
          </>
        )}
      </div>
    </div>
  );
}
