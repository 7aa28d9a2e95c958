// The depth-of-market ladder for the focused instrument: click an ask to sell or a bid to buy at that price,
// click an order marker to cancel it. Reads and trades through the active broker.
import { memo, useCallback, useRef, useSyncExternalStore } from "react";
import type { Instrument } from "../app/catalogue";
import type { BookSnapshot } from "../bridge/records";
import { activeBroker } from "./index";
import { ladderPosition, ladderRows, pressedOrder, type LadderClick, type LadderMarker, type LadderRow } from "./ladder/ladder";
import { ladderBrokerKey, subscribeLadder } from "./ladder/ladderWatch";
import "./trading.css";

export interface DomLadderProps {
  instrument: Instrument;
  book: BookSnapshot | null;
  qty: number;
}

/** What the pointer went down on: a level to trade at or an order marker to cancel. */
type Press = { place: LadderClick } | { cancel: string };

function Markers({ list, press }: { list: LadderMarker[]; press: (p: Press) => void }) {
  return (
    <>
      {list.map((m) => (
        <button
          key={m.id} type="button" className={`dom-ord ${m.className}`} title={m.title} aria-label={m.title} data-id={m.id}
          onPointerDown={(e) => {
            // a press on a marker cancels, it never trades at the level around it
            e.stopPropagation();
            if (e.button === 0) press({ cancel: m.id });
          }}
          onMouseDown={(e) => {
            e.stopPropagation();
            if (e.button === 0) press({ cancel: m.id });
          }}
        >
          {m.text}
        </button>
      ))}
    </>
  );
}

function SizeCell({ row, side, press }: { row: LadderRow; side: "bid" | "ask"; press: (p: Press) => void }) {
  const mine = row.kind === side;
  const markers = side === "bid" ? row.bidMarkers : row.askMarkers;
  const click = mine ? row.click : null;
  return (
    <div
      className={`dom-cell dom-${side}${click ? " clickable" : ""}`}
      role={click ? "button" : undefined}
      title={click?.title}
      onPointerDown={click ? (e) => e.button === 0 && press({ place: click }) : undefined}
      onMouseDown={click ? (e) => e.button === 0 && press({ place: click }) : undefined}
    >
      {mine && row.size !== null && (
        <>
          <span className="dom-bar" style={{ width: `${row.barPct}%` }} />
          <span className="dom-size">{row.size}</span>
        </>
      )}
      <Markers list={markers} press={press} />
    </div>
  );
}

// Redraws for its own book, quantity and instrument, and for broker changes of its own symbol only.
export const DomLadder = memo(function DomLadder({ instrument, book, qty }: DomLadderProps) {
  // What was under the pointer when it went down: the rows re-render under a held pointer as the price moves,
  // so the click acts on the pressed level or marker, not on whatever the release lands on.
  const pressed = useRef<Press | null>(null);
  const lastRef = useRef(0);
  const sym = instrument.symbol;
  const pv = instrument.pv;
  const subscribe = useCallback((cb: () => void) => subscribeLadder(activeBroker, sym, pv, cb), [sym, pv]);
  useSyncExternalStore(subscribe, () => ladderBrokerKey(activeBroker, sym, pv));
  if (!book) return <div className="dom" />;
  const position = activeBroker.position(sym);
  const pnl = activeBroker.unrealized(sym, book.last) * activeBroker.pointValue(instrument.pv);
  const head = ladderPosition(position, pnl, instrument.step);
  const rows = ladderRows({ book, orders: activeBroker.pendingFor(sym), position, tick: instrument.tick, qty, step: instrument.step });
  lastRef.current = book.last;
  const press = (p: Press) => {
    pressed.current = p;
  };
  const unpress = () => {
    pressed.current = null;
  };
  const release = (e: React.MouseEvent) => {
    const p = pressed.current;
    pressed.current = null;
    if (!p) {
      // a marker activated from the keyboard
      const m = e.detail === 0 ? (e.target as Element).closest?.<HTMLElement>(".dom-ord") : null;
      if (m?.dataset.id) activeBroker.cancelOrder(m.dataset.id);
      return;
    }
    if ("cancel" in p) {
      activeBroker.cancelOrder(p.cancel);
      return;
    }
    const o = pressedOrder(p.place, lastRef.current);
    if (o) activeBroker.placeOrder(sym, o.side, qty, o.price, o.kind);
  };
  return (
    <div className="dom" data-symbol={sym}>
      <div className="dom-head">
        <span className="dom-title">DOM · {sym}</span>
        {head && (
          <span className="dom-pos">
            {head.text} <span className={head.up ? "up" : "down"}>{head.pnl}</span>
          </span>
        )}
      </div>
      <div className="dom-cols">
        <span>Bid</span>
        <span>Price</span>
        <span>Ask</span>
      </div>
      {/* Presses are read from mouse events too: a left press while another button is held comes as no pointerdown. */}
      <div className="dom-rows" onPointerDownCapture={unpress} onMouseDownCapture={unpress} onClick={release}>
        {rows.map((r, i) => (
          <div
            key={i}
            className={`dom-row ${r.kind}${r.kind === "last" ? " dom-last" : ""}${r.entry ? " entry" : ""}`}
            data-price={r.priceText}
          >
            <SizeCell row={r} side="bid" press={press} />
            <div className="dom-price">{r.priceText}</div>
            <SizeCell row={r} side="ask" press={press} />
          </div>
        ))}
      </div>
    </div>
  );
});
