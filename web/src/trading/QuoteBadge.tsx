// A live quote of the focused US stock from the connected brokerage, over the chart area.
import { useEffect, useState } from "react";
import type { Instrument } from "../app/catalogue";
import type { AlpacaQuote } from "../bridge/records";
import { alpaca } from "./brokerage/brokerage";
import { badgeTexts, QUOTE_BADGE_POLL_MS } from "./brokerage/positions";
import "./positions.css";

export function QuoteBadge({ instrument, connected, enabled }: { instrument: Instrument; connected: boolean; enabled: boolean }) {
  const [quote, setQuote] = useState<AlpacaQuote | null>(null);
  const db = typeof instrument.dbSymbol === "string" ? instrument.dbSymbol : "";
  const active = enabled && connected && db.startsWith("stock:");
  const ticker = db.slice("stock:".length);
  useEffect(() => {
    setQuote(null);
    if (!active) return;
    let alive = true;
    const ask = () =>
      alpaca.quote(ticker).then(
        (q) => alive && setQuote(Number(q?.last) > 0 ? q : null),
        () => alive && setQuote(null),
      );
    void ask();
    const id = setInterval(() => void ask(), QUOTE_BADGE_POLL_MS);
    return () => {
      alive = false;
      clearInterval(id);
    };
  }, [active, ticker]);
  const t = active ? badgeTexts(quote) : null;
  if (!t) return null;
  return (
    <div className="alpaca-badge" title="Live quote from your connected Alpaca account (IEX feed)">
      <span className="ab-sym">{t.symbol}</span>
      <span className="ab-last num">{t.last}</span>
      <span className={`ab-chg num ${t.changeClass}`}>{t.change}</span>
      {t.bidAsk && <span className="ab-ba num faint">{t.bidAsk}</span>}
      <span className="ab-src">Alpaca</span>
    </div>
  );
}
