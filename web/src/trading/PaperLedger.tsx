// The paper ledger: the active paper account's balance, its realized profit and its last closing fills.
import { accountsStore } from "./index";
import { useAccounts } from "./AccountBar";
import { plusUsdCents, signClass, usdCents } from "./accounts/money";
import { clockText, ledgerRows } from "./brokerage/positions";
import "./positions.css";

export function PaperLedger() {
  useAccounts();
  const { summary } = accountsStore.activeView();
  const rows = ledgerRows(accountsStore.activeLedger());
  return (
    <section className="pledger" data-panel="positions">
      <div className="panel-head"><h3>Positions</h3></div>
      <div className="pl-head">
        <span><b className="num">{usdCents(summary.balance)}</b> <span className="faint">balance</span></span>
        <span className={`num ${signClass(summary.realizedPnl)}`}>{plusUsdCents(summary.realizedPnl)} realized</span>
      </div>
      {rows.length === 0 ? (
        <p className="pl-empty faint">No closed trades yet. Your balance history builds as you close positions.</p>
      ) : (
        <table className="pl-table">
          <thead>
            <tr><th>Time</th><th>Symbol</th><th>Qty</th><th>P&amp;L</th><th>Balance</th></tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={`${r.t}-${i}`}>
                <td className="num">{clockText(r.t)}</td>
                <td>{r.symbol}</td>
                <td className="num">{r.qty}</td>
                <td className={`num ${signClass(r.pnl)}`}>{plusUsdCents(r.pnl)}</td>
                <td className="num">{usdCents(r.balanceAfter)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
