// The brokerage order ticket for the focused US stock: side, quantity, market or limit, an estimate, and a
// confirmation before the order goes out.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../app/ipc";
import { alpaca } from "./brokerage/brokerage";
import { fixed2, usdCents } from "./accounts/money";
import {
  canReview, estimateLine, orderResultText, placeArgs, reviewLabel, ticketEstimate, ticketLimit, ticketQty, type TicketSide, type TicketType,
} from "./brokerage/positions";
import { NOT_TRADABLE } from "./brokerage/activeBroker";

export interface OrderTicketProps {
  symbol: string;
  tradable: boolean;
  live: boolean;
  onPlaced: () => void;
}

export function OrderTicket({ symbol, tradable, live, onPlaced }: OrderTicketProps) {
  const [side, setSide] = useState<TicketSide>("buy");
  const [qtyText, setQtyText] = useState("1");
  const [type, setType] = useState<TicketType>("market");
  const [limitText, setLimitText] = useState("");
  const [last, setLast] = useState<number | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [placing, setPlacing] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const alive = useRef(true);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    alive.current = true;
    if (tradable) {
      alpaca.quote(symbol).then((q) => {
        if (alive.current && Number(q?.last) > 0) setLast(Number(q.last));
      }, () => {});
    }
    return () => {
      alive.current = false;
    };
  }, [symbol, tradable]);

  useEffect(() => {
    if (!confirming) return;
    const outside = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setConfirming(false);
    };
    window.addEventListener("pointerdown", outside, true);
    return () => window.removeEventListener("pointerdown", outside, true);
  }, [confirming]);

  if (!tradable) return <div className="ot ot-na">{NOT_TRADABLE}</div>;

  const q = ticketQty(qtyText);
  const limit = ticketLimit(limitText);
  const est = ticketEstimate(q, type, limit, last);
  const line = estimateLine(last, est);

  const place = async () => {
    setPlacing(true);
    try {
      const o = await alpaca.placeOrder(placeArgs(symbol, side, q, type, limit));
      if (!alive.current) return;
      setResult({ ok: true, text: orderResultText(o) });
      setConfirming(false);
      onPlaced();
    } catch (e) {
      if (alive.current) setResult({ ok: false, text: errorText(e) });
    } finally {
      if (alive.current) setPlacing(false);
    }
  };

  return (
    <div className="ot">
      <div className="ot-sides">
        {(["buy", "sell"] as const).map((s) => (
          <button key={s} type="button" className={`ot-side ${s}${side === s ? " on" : ""}`} onClick={() => setSide(s)}>
            {s === "buy" ? "Buy" : "Sell"}
          </button>
        ))}
      </div>
      <div className="ot-fields">
        <label className="ot-field">
          <span>Qty</span>
          <input type="text" name="ot-qty" inputMode="decimal" value={qtyText} onChange={(e) => setQtyText(e.target.value)} />
        </label>
        <label className="ot-field">
          <span>Type</span>
          <select name="ot-type" value={type} onChange={(e) => setType(e.target.value === "limit" ? "limit" : "market")}>
            <option value="market">Market</option>
            <option value="limit">Limit</option>
          </select>
        </label>
        {type === "limit" && (
          <label className="ot-field">
            <span>Limit</span>
            <input type="text" name="ot-limit" inputMode="decimal" value={limitText} placeholder={last !== null ? fixed2(last) : "0.00"} onChange={(e) => setLimitText(e.target.value)} />
          </label>
        )}
      </div>
      {line && <div className="ot-est faint">{line}</div>}
      <button
        type="button"
        className={`ot-review ${side}`}
        disabled={!canReview(q, type, limit, placing)}
        onClick={() => {
          setResult(null);
          setConfirming(true);
        }}
      >
        {reviewLabel(side, q, symbol)}
      </button>
      {confirming && (
        <div className={`ot-confirm${live ? " live" : ""}`} ref={box} role="dialog" aria-label={live ? "Confirm LIVE order" : "Confirm paper order"}>
          <h4>{live ? "Confirm LIVE order" : "Confirm paper order"}</h4>
          {live && <p className="ot-warn">This uses your real Alpaca money.</p>}
          <dl className="ot-list">
            <dt>Account</dt><dd>{live ? "LIVE" : "Paper"}</dd>
            <dt>Side</dt><dd className={side === "sell" ? "down" : "up"}>{side.toUpperCase()}</dd>
            <dt>Symbol</dt><dd>{symbol}</dd>
            <dt>Qty</dt><dd>{q}</dd>
            <dt>Type</dt><dd>{type === "limit" ? `Limit ${fixed2(limit)}` : "Market"}</dd>
            {est > 0 && (
              <>
                <dt>Est cost</dt><dd>{usdCents(est)}</dd>
              </>
            )}
          </dl>
          <div className="ot-actions">
            <button type="button" onClick={() => setConfirming(false)}>Cancel</button>
            <button type="button" className={`ot-place${live ? " live" : ""}`} disabled={placing} onClick={() => void place()}>
              {placing ? "Placing…" : live ? "Place LIVE order" : "Place order"}
            </button>
          </div>
        </div>
      )}
      {result && (
        <div className={`ot-res ${result.ok ? "ok" : "bad"}`}>
          {result.ok ? result.text : (<><b>Order rejected.</b> {result.text}</>)}
        </div>
      )}
    </div>
  );
}
