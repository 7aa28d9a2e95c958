// The floating trade panel over the chart area: sell at the bid, buy at the ask, the order quantity's
// stepper, the position and Flatten. It can be dragged by its handle and locked in place.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { GripVertical, Lock, Unlock } from "lucide-react";
import { formatPnl, formatQty, type Instrument } from "../app/catalogue";
import type { BookSnapshot } from "../bridge/records";
import { activeBroker } from "./index";
import { bookDecimals } from "./ladder/ladder";
import { positionBrokerKey, subscribeKey } from "./ladder/ladderWatch";
import { panelMoved, panelShown } from "./ladder/panelWatch";
import { isPlacing, subscribePlacing } from "../ui/placing";
import {
  autoPlacement, bestPrices, dragPlacement, fitPlacement, positionText, readPlacement, stepQty, writePlacement, type Box, type Placement,
  type Size,
} from "./ladder/tradePanel";
import "./trading.css";

export interface TradePanelProps {
  instrument: Instrument;
  book: BookSnapshot | null;
  qty: number;
  setQty(q: number): void;
}

const sizeOf = (el: HTMLElement): Size => ({ width: el.clientWidth, height: el.clientHeight });

/** What a panel not placed by the user keeps clear of: every cell's own controls. */
const AVOID = ".cp-header, .cp-legend > *, .link-chip, .chart-draw, .cp-tzbtn, .replay-bar, .replay-hint, .ind-dock";

function boxesIn(area: HTMLElement, css: string, except: HTMLElement): Box[] {
  const a = area.getBoundingClientRect();
  return [...area.querySelectorAll<HTMLElement>(css)]
    .filter((e) => !except.contains(e) && e.getClientRects().length > 0)
    .map((e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left - a.left, top: r.top - a.top, right: r.right - a.left, bottom: r.bottom - a.top };
    });
}

export function TradePanel({ instrument, book, qty, setQty }: TradePanelProps) {
  const [, setVersion] = useState(0);
  const [placement, setPlacement] = useState<Placement>(readPlacement);
  // Until the user drags it, the panel's place follows the cells' controls and is not stored.
  const [auto, setAuto] = useState<{ x: number; y: number } | null>(null);
  const [node, setNode] = useState<HTMLDivElement | null>(null);
  const dragStop = useRef<(() => void) | null>(null);
  // While a drawing's points are being placed, clicks over the panel go to the chart under it.
  const [passThrough, setPassThrough] = useState(isPlacing);
  useEffect(() => subscribePlacing(() => setPassThrough(isPlacing())), []);
  // An order button acts only on a click that was pressed on it: a press on the chart (a drawing's point, a
  // pan) that ends over the panel, or a panel moved under a held pointer, trades nothing.
  const pressedOn = useRef<EventTarget | null>(null);
  useEffect(() => {
    const down = () => {
      pressedOn.current = null;
    };
    // mouse events too: a left press while another button is held comes as no pointerdown
    window.addEventListener("pointerdown", down, true);
    window.addEventListener("mousedown", down, true);
    return () => {
      window.removeEventListener("pointerdown", down, true);
      window.removeEventListener("mousedown", down, true);
    };
  }, []);
  // Redrawn for broker changes of its own position only: the broker tells of every mark of any symbol.
  const sym = instrument.symbol;
  const pv = instrument.pv;
  useEffect(() => subscribeKey((cb) => activeBroker.subscribe(cb), () => positionBrokerKey(activeBroker, sym, pv), () => setVersion((v) => v + 1)),
    [sym, pv]);
  useEffect(() => () => dragStop.current?.(), []);

  // Fitted when it first shows and whenever its area or the window is resized; while not placed by the user,
  // also whenever the cells' controls change (a legend row, a replay bar, a dock, another layout).
  const unplaced = placement.x === -1;
  const yWanted = placement.y;
  useLayoutEffect(() => {
    const area = node?.parentElement;
    if (!node || !area) return;
    const fit = () => {
      const a = sizeOf(area);
      const n = sizeOf(node);
      if (unplaced) {
        if (a.width < 80 || n.width < 20) return;
        const cells = boxesIn(area, ".grid-cell", node);
        const next = autoPlacement(a, n, cells, boxesIn(area, AVOID, node), yWanted);
        setAuto((cur) => (cur && cur.x === next.x && cur.y === next.y ? cur : next));
        return;
      }
      setPlacement((p) => {
        const next = fitPlacement(p, a, n);
        if (next !== p) writePlacement(next);
        return next;
      });
    };
    fit();
    let frame = 0;
    const soon = () => {
      if (!frame) frame = requestAnimationFrame(() => {
        frame = 0;
        fit();
      });
    };
    const ro = new ResizeObserver(soon);
    ro.observe(area);
    const mo = unplaced ? new MutationObserver(soon) : null;
    mo?.observe(area, { childList: true, subtree: true });
    window.addEventListener("resize", soon);
    return () => {
      ro.disconnect();
      mo?.disconnect();
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener("resize", soon);
    };
  }, [node, unplaced, yWanted]);

  // The chart lines keep their labels clear of the panel: they are told when it shows, moves or resizes.
  useLayoutEffect(() => {
    if (!node) return;
    panelShown(node);
    const ro = new ResizeObserver(() => panelMoved());
    ro.observe(node);
    return () => {
      ro.disconnect();
      panelShown(null, node);
    };
  }, [node]);
  const at = placement.x !== -1 ? `${placement.x},${placement.y}` : auto ? `${auto.x},${auto.y}` : `right ${placement.y}`;
  useLayoutEffect(() => panelMoved(), [node, at]);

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
    const start = { ...placement, y: node.offsetTop };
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

  const style = placement.x !== -1 ? { left: placement.x, top: placement.y } : auto ? { left: auto.x, top: auto.y } : { right: 14, top: placement.y };
  const pressed = (e: React.PointerEvent | React.MouseEvent) => {
    if (e.button === 0) pressedOn.current = e.currentTarget;
  };
  /** The click's action, when the click was pressed on this button (or came from the keyboard). */
  const onOwnClick = (act: () => void) => (e: React.MouseEvent) => {
    const own = e.detail === 0 || pressedOn.current === e.currentTarget;
    pressedOn.current = null;
    if (own) act();
  };
  const lockTitle = placement.locked ? "Unlock panel" : "Lock panel";
  return (
    <div className={`trade-panel${placement.locked ? " locked" : ""}${passThrough ? " pass-through" : ""}`} ref={setNode} style={style} data-symbol={sym}>
      <div className="tp-handle">
        <span className="tp-grip" onPointerDown={startDrag} title={placement.locked ? undefined : "Drag to move"}>
          <GripVertical size={13} strokeWidth={1.7} />
        </span>
        <button type="button" className="tp-lock" title={lockTitle} aria-label={lockTitle} onClick={toggleLock}>
          {placement.locked ? <Lock size={12} strokeWidth={1.8} /> : <Unlock size={12} strokeWidth={1.8} />}
        </button>
      </div>
      <div className="tp-trade">
        <button type="button" className="dom-sell" onPointerDown={pressed} onMouseDown={pressed} onClick={onOwnClick(() => activeBroker.trade(sym, "sell", qty, bid))}>SELL {bid.toFixed(d)}</button>
        <div className="tp-qty">
          <button type="button" className="tp-step" aria-label="Less" onClick={() => setQty(stepQty(qty, instrument.step, -1))}>−</button>
          <span className="tp-qty-value">{formatQty(qty, instrument.step)}</span>
          <button type="button" className="tp-step" aria-label="More" onClick={() => setQty(stepQty(qty, instrument.step, 1))}>+</button>
        </div>
        <button type="button" className="dom-buy" onPointerDown={pressed} onMouseDown={pressed} onClick={onOwnClick(() => activeBroker.trade(sym, "buy", qty, ask))}>BUY {ask.toFixed(d)}</button>
      </div>
      <div className="tp-pos">
        <span className="tp-pos-text">{positionText(position, instrument.step, d)}</span>
        {position.qty !== 0 && (
          <>
            <span className={`tp-pnl ${pnlText.startsWith("-") ? "down" : "up"}`}>{pnlText}</span>
            <button type="button" className="tp-flatten" onPointerDown={pressed} onMouseDown={pressed} onClick={onOwnClick(() => activeBroker.flatten(sym, book.last))}>Flatten</button>
          </>
        )}
      </div>
    </div>
  );
}
