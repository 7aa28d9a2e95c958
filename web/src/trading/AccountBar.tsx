// The paper account bar above the chart grid: the account switch with its menu, the lock and copy-trade chips,
// the account's figures and its rule gauges.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { accountsStore } from "./index";
import { accountBarKey, accountLabel, COPY_CHIP_TITLE, copyChipText, gaugeChip, INDICATIVE_TITLE, lockTitle, menuEquityClass } from "./accounts/accountViews";
import { signClass, signedUsdCents, usd, usdCents } from "./accounts/money";
import "./accounts.css";

/** Redraws on every change of the accounts store. */
export function useAccounts(): number {
  const version = useRef(0);
  return useSyncExternalStore(
    (cb) => accountsStore.subscribe(() => {
      version.current++;
      cb();
    }),
    () => version.current,
  );
}

const subscribeAccounts = (cb: () => void) => accountsStore.subscribe(cb);
const barKey = () => accountBarKey(accountsStore);

export function AccountBar({ onManage, onConnect }: { onManage: () => void; onConnect: () => void }) {
  // Redrawn when what it shows changes: the store tells of every live price, also of symbols no account holds.
  useSyncExternalStore(subscribeAccounts, barKey);
  const [menuOpen, setMenuOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    const outside = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    window.addEventListener("pointerdown", outside, true);
    return () => window.removeEventListener("pointerdown", outside, true);
  }, [menuOpen]);

  // The bar lies out of the flow, over a place of its height: its figures change with every price while a
  // position is open, and a changed text in the flow of the workspace makes the engine repaint the whole window.
  const bar = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | undefined>(undefined);
  useLayoutEffect(() => {
    const b = bar.current;
    if (!b) return;
    const fit = () => setHeight((h) => (h === b.offsetHeight ? h : b.offsetHeight));
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(fit);
    ro.observe(b);
    return () => ro.disconnect();
  }, []);

  const v = accountsStore.activeView();
  const list = accountsStore.list();
  const { summary: s, meta } = v;
  const cell = (label: string, value: string, cls = "") => (
    <div className="acct-cell">
      <span className="acct-k">{label}</span>
      <span className={`acct-v ${cls}`}>{value}</span>
    </div>
  );
  return (
    <div className="acct-slot" style={{ height }}>
      <div className="acct-bar" ref={bar}>
        <div className="acct-switch" ref={box}>
          <button type="button" className="acct-tag" title="Switch account" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
            {accountLabel(meta)} ▾
          </button>
          {menuOpen && (
            <div className="acct-menu menu" role="menu">
              {list.map((a) => (
                <button
                  key={a.meta.id}
                  type="button"
                  role="menuitem"
                  className={`menu-item acct-item${a.meta.id === meta.id ? " on" : ""}`}
                  onClick={() => {
                    accountsStore.setActive(a.meta.id);
                    setMenuOpen(false);
                  }}
                >
                  <span className="acct-item-name">{accountLabel(a.meta)}</span>
                  <span className={`acct-item-eq ${menuEquityClass(a.summary.equity, a.meta.rules.startBalance)}`}>{usd(a.summary.equity)}</span>
                </button>
              ))}
              <div className="menu-sep" role="separator" />
              <button type="button" role="menuitem" className="menu-item" onClick={() => (setMenuOpen(false), onManage())}>Manage accounts…</button>
              <button type="button" role="menuitem" className="menu-item" onClick={() => (setMenuOpen(false), onConnect())}>Connect broker…</button>
            </div>
          )}
        </div>
        {v.locked && <span className="rule-chip rule-breach" title={lockTitle(v.locked.reason)}>🔒 LOCKED</span>}
        {accountsStore.isCopyMode() && <span className="rule-chip copy-chip" title={COPY_CHIP_TITLE}>{copyChipText(list)}</span>}
        {cell("Balance", usdCents(s.balance))}
        {cell("Equity", usdCents(s.equity))}
        {cell("Realized P&L", signedUsdCents(s.realizedPnl), signClass(s.realizedPnl))}
        {cell("Unrealized P&L", signedUsdCents(s.unrealizedPnl), signClass(s.unrealizedPnl))}
        {cell("Open", String(s.openPositions))}
        {v.rules.length > 0 && (
          <div className="acct-gauges">
            <span className="acct-indicative" title={INDICATIVE_TITLE}>indicative</span>
            {v.rules.map(gaugeChip).map((c) => (
              <span key={c.key} className={c.className} data-gauge={c.key} title={c.title}>{c.text}</span>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
