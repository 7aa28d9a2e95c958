// The side panel's price alerts: add at a typed level or at the market, the count with "Clear triggered",
// and every alert of every symbol with enable, re-arm and delete.
import { useEffect, useReducer, useState } from "react";
import type { Instrument } from "../app/catalogue";
import { alertStore } from "./index";
import { addPlaceholder, alertRow, atMarketText, countText, EMPTY_ALERTS_TEXT, typedLevel } from "./alerts/alertsView";
import "./alerts.css";

/** The panel follows the market price on this beat as well as every store change. */
export const ALERTS_PANEL_REDRAW_MS = 1_500;

export function AlertsPanel({ instrument }: { instrument: Instrument }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [text, setText] = useState("");
  useEffect(() => alertStore.subscribe(redraw), []);
  useEffect(() => {
    const t = setInterval(redraw, ALERTS_PANEL_REDRAW_MS);
    return () => clearInterval(t);
  }, []);

  const sym = instrument.symbol;
  const price = alertStore.priceFor(sym);
  const list = alertStore.list();
  const full = alertStore.atCap();
  const level = typedLevel(text);
  const anyFired = list.some((a) => a.status === "triggered");

  const add = () => {
    if (level === null || full) return;
    if (alertStore.add(sym, level)) setText("");
  };

  return (
    <section className="alerts-panel mp-panel">
      <div className="panel-head"><h3>Price Alerts</h3></div>
      <div className="al-add">
        <input
          type="number"
          aria-label="New alert price"
          placeholder={addPlaceholder(sym, price)}
          value={text}
          disabled={full}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="primary" disabled={full || level === null} onClick={add}>Add</button>
      </div>
      {price !== undefined && (
        <div className="al-market">
          <button type="button" disabled={full} onClick={() => alertStore.add(sym, price)}>{atMarketText(sym, price)}</button>
        </div>
      )}
      <div className="al-count">
        <span>{countText(list.length)}</span>
        {anyFired && <button type="button" className="ghost" onClick={() => alertStore.clearTriggered()}>Clear triggered</button>}
      </div>
      <div className="mp-scroll">
        {list.length === 0 ? (
          <div className="mp-empty">{EMPTY_ALERTS_TEXT}</div>
        ) : (
          list.map((a) => {
            const r = alertRow(a);
            return (
              <div key={r.id} className={r.className} data-id={r.id}>
                <input type="checkbox" checked={r.enabled} title={r.toggleTitle} aria-label={r.toggleLabel} onChange={() => alertStore.toggle(r.id)} />
                <span className="al-sym">{r.symbol}</span>
                <span className="al-level">{r.arrow} {r.level}</span>
                <span className={r.badgeClass}>{r.badge}</span>
                <span className="al-actions">
                  {r.canRearm && <button type="button" className="ghost" title="Re-arm" onClick={() => alertStore.rearm(r.id)}>↻</button>}
                  <button type="button" className="ghost" title="Delete" onClick={() => alertStore.remove(r.id)}>×</button>
                </span>
              </div>
            );
          })
        )}
      </div>
    </section>
  );
}
