// The brokerage positions panel: equity, buying power and open profit, the paper/live switch, the order
// ticket, open positions with a close button each and working orders with a cancel button each.
import { useEffect, useRef, useState } from "react";
import type { Instrument } from "../app/catalogue";
import { alpaca } from "./brokerage/brokerage";
import { OrderTicket } from "./OrderTicket";
import { signClass, usd, usdCents } from "./accounts/money";
import { isLiveMode, openPl, orderTypeText, positionRow, PositionsController, type PanelState } from "./brokerage/positions";
import "./positions.css";

function askUser(text: string): Promise<boolean> {
  try {
    return Promise.resolve(window.confirm(text) === true);
  } catch {
    return Promise.resolve(false);
  }
}

export interface PositionsPanelProps {
  connected: boolean;
  instrument: Instrument;
  openPicker: () => void;
}

export function PositionsPanel({ connected, instrument, openPicker }: PositionsPanelProps) {
  if (!connected) {
    return (
      <section className="pos-panel" data-panel="positions">
        <div className="panel-head"><h3>Positions</h3></div>
        <div className="pos-empty">
          <p className="faint">No broker connected.</p>
          <button type="button" className="primary" onClick={openPicker}>Connect Alpaca</button>
        </div>
      </section>
    );
  }
  return <ConnectedPositions instrument={instrument} openPicker={openPicker} />;
}

function ConnectedPositions({ instrument, openPicker }: { instrument: Instrument; openPicker: () => void }) {
  const [state, setState] = useState<PanelState | null>(null);
  // One controller for the panel's life: the shell hands a new openPicker whenever anything of its own changes
  // (news, quantity, focus), and a new controller would show "Loading…" in place of the rows until it read them.
  const picker = useRef(openPicker);
  picker.current = openPicker;
  const [ctl] = useState(() => new PositionsController({ api: alpaca, confirm: askUser, openPicker: () => picker.current(), onChange: setState }));
  useEffect(() => {
    ctl.start();
    return () => ctl.stop();
  }, [ctl]);
  const s = state ?? ctl.get();
  const live = isLiveMode(s.status);
  const tradable = typeof instrument.dbSymbol === "string" && instrument.dbSymbol.startsWith("stock:");
  const ticker = tradable ? instrument.dbSymbol.slice("stock:".length) : instrument.symbol;
  const st = s.status;
  const positions = s.positions ?? [];
  const orders = s.orders ?? [];
  const pl = openPl(positions);

  return (
    <section className="pos-panel" data-panel="positions">
      <div className="panel-head">
        <h3>Positions</h3>
        {st && (
          <div className="pos-modes" role="group" aria-label="Account mode">
            <button
              type="button"
              className={`pos-mode${st.paper_mode ? " on" : ""}${st.paper_connected ? "" : " dim"}`}
              title={st.paper_connected ? "Paper account" : "Connect paper keys"}
              onClick={() => void ctl.setMode("paper")}
            >
              Paper
            </button>
            <button
              type="button"
              className={`pos-mode live${!st.paper_mode ? " on" : ""}${st.live_connected ? "" : " dim"}`}
              title={st.live_connected ? "Live account (real money)" : "Connect live keys"}
              onClick={() => void ctl.setMode("live")}
            >
              Live
            </button>
          </div>
        )}
      </div>
      <div className="pos-body">
        {s.account && (
          <div className="pos-cells">
            <div className="pos-cell"><span className="pos-k">Equity</span><span className="pos-v">{usd(s.account.equity)}</span></div>
            <div className="pos-cell"><span className="pos-k">Buying power</span><span className="pos-v">{usd(s.account.buying_power)}</span></div>
            <div className="pos-cell"><span className="pos-k">Open P&amp;L</span><span className={`pos-v ${signClass(pl)}`}>{usdCents(pl)}</span></div>
          </div>
        )}
        <OrderTicket key={`${ticker}-${live}`} symbol={ticker} tradable={tradable} live={live} onPlaced={() => void ctl.refresh()} />
        {s.error && <div className="pos-err">{s.error}</div>}
        {!s.account && !s.error && <div className="pos-loading faint">Loading…</div>}
        {s.positions && positions.length === 0 && !s.error && <div className="pos-none faint">No open positions.</div>}
        {positions.length > 0 && (
          <table className="pos-table">
            <thead>
              <tr><th>Symbol</th><th>Qty</th><th>Avg</th><th>Last</th><th>P&amp;L</th><th /></tr>
            </thead>
            <tbody>
              {positions.map((p) => {
                const r = positionRow(p);
                const busy = s.busy.has(`p:${p.symbol}`);
                return (
                  <tr key={p.symbol} data-symbol={p.symbol}>
                    <td>{r.symbol} <span className={`pos-side ${r.sideMark === "S" ? "short" : "long"}`}>{r.sideMark}</span></td>
                    <td className="num">{r.qty}</td>
                    <td className="num">{r.avg}</td>
                    <td className="num">{r.last}</td>
                    <td className={`num ${r.plClass}`}>{r.pl} <span className="pos-pct">{r.pct}</span></td>
                    <td>
                      <button
                        type="button"
                        className="ghost pos-x"
                        title="Close position at market"
                        aria-label={`Close ${p.symbol} position at market`}
                        disabled={busy}
                        onClick={() => void ctl.closePosition(p.symbol)}
                      >
                        {busy ? "·" : "✕"}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        {orders.length > 0 && (
          <>
            <h4 className="caption pos-orders-head">Working orders</h4>
            <div className="pos-orders">
              {orders.map((o) => {
                const busy = s.busy.has(`o:${o.id}`);
                return (
                  <div key={o.id} className="pos-order" data-id={o.id}>
                    <span className="ord-sym">{o.symbol}</span>
                    <span className={`ord-side ${o.side}`}>{o.side}</span>
                    <span className="num">{o.qty}</span>
                    <span className="ord-type">{orderTypeText(o)}</span>
                    <button
                      type="button"
                      className="ghost pos-x"
                      title="Cancel order"
                      aria-label={`Cancel ${o.side} order for ${o.symbol}`}
                      disabled={busy}
                      onClick={() => void ctl.cancelOrder(o.id)}
                    >
                      {busy ? "·" : "✕"}
                    </button>
                  </div>
                );
              })}
            </div>
          </>
        )}
      </div>
    </section>
  );
}
