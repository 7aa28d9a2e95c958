// The accounts dialog: copy-trade, one row per paper account (copy, reset, edit, delete) and the form that
// creates or edits an account with its evaluation rules.
import { useState } from "react";
import { useModal } from "../app/useModal";
import { accountsStore } from "./index";
import { useAccounts } from "./AccountBar";
import { amountWarning, BALANCE_PRESETS, FORM_DEFAULTS, formFromAccount, formToAccount, type AccountForm, type SavedAccount } from "./accounts/accountForm";
import type { AccountMeta, AccountRules } from "./accounts/accounts";
import { accountLabel, rulesLine } from "./accounts/accountViews";
import { usd } from "./accounts/money";
import "./accounts.css";

type TextField = "name" | "firm" | "startBalance" | "trailingDrawdown" | "dailyLossLimit" | "profitTarget" | "maxTradesPerDay";

const FIELDS: { key: TextField; label: string; placeholder?: string; numeric?: boolean }[] = [
  { key: "name", label: "Name", placeholder: "Apex 50K #1" },
  { key: "firm", label: "Firm", placeholder: "Apex (optional)" },
  { key: "startBalance", label: "Start balance", numeric: true },
  { key: "trailingDrawdown", label: "Trailing drawdown", placeholder: "off", numeric: true },
  { key: "dailyLossLimit", label: "Daily loss limit", placeholder: "off", numeric: true },
  { key: "profitTarget", label: "Profit target", placeholder: "off", numeric: true },
  { key: "maxTradesPerDay", label: "Max trades / day", placeholder: "off", numeric: true },
];

/** A new account carries only the rules that are on. */
function withoutOff(a: SavedAccount): Omit<AccountMeta, "id"> {
  const rules = Object.fromEntries(Object.entries(a.rules).filter(([, v]) => v !== undefined)) as unknown as AccountRules;
  return a.firm === undefined ? { name: a.name, rules, copy: a.copy } : { name: a.name, firm: a.firm, rules, copy: a.copy };
}

export function AccountManager({ onClose }: { onClose: () => void }) {
  useAccounts();
  const ref = useModal();
  const [form, setForm] = useState<AccountForm>({ ...FORM_DEFAULTS });
  const set = (patch: Partial<AccountForm>) => setForm((f) => ({ ...f, ...patch }));
  const list = accountsStore.list();
  const activeId = accountsStore.activeId_();
  const editing = form.editingId !== null;
  const warning = amountWarning(form);

  const save = () => {
    const a = formToAccount(form);
    if (!a) return;
    if (form.editingId !== null) accountsStore.update(form.editingId, a);
    else accountsStore.add(withoutOff(a));
    setForm({ ...FORM_DEFAULTS });
  };

  return (
    <dialog
      ref={ref}
      className="am-modal"
      aria-label="Accounts"
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      onMouseDown={(e) => {
        // The dialog element itself is hit only on its dimmed backdrop.
        if (e.target === ref.current) onClose();
      }}
    >
      <div className="am-box">
        <div className="am-head">
          <h3>Accounts</h3>
          <button type="button" className="ghost" aria-label="Close" title="Close" onClick={onClose}>×</button>
        </div>
        <div className="am-body">
          <label className="am-copy">
            <input type="checkbox" checked={accountsStore.isCopyMode()} onChange={(e) => accountsStore.setCopyMode(e.target.checked)} />
            <span>
              <b>Copy-trade</b>: a fill fires on every account marked “copy” below. Run a stack of evals off one click.
            </span>
          </label>
          <div className="am-list">
            {list.map((v) => {
              const m = v.meta;
              const only = list.length <= 1;
              return (
                <div key={m.id} className={`am-row${m.id === activeId ? " active" : ""}`} data-id={m.id}>
                  <input
                    type="checkbox"
                    title="Include in copy-trade"
                    aria-label="Include in copy-trade"
                    checked={m.copy}
                    onChange={(e) => accountsStore.update(m.id, { copy: e.target.checked })}
                  />
                  <div className="am-info">
                    <div className="am-name">{accountLabel(m)}</div>
                    <div className="am-rules faint">{rulesLine(m)}</div>
                  </div>
                  <span className={`am-eq ${v.summary.equity >= m.rules.startBalance ? "up" : "down"}`}>{usd(v.summary.equity)}</span>
                  <button type="button" title="Reset P&L to the start balance and clear any lockout" onClick={() => accountsStore.reset(m.id)}>Reset</button>
                  <button type="button" onClick={() => setForm(formFromAccount(m))}>Edit</button>
                  <button
                    type="button"
                    disabled={only}
                    title={only ? "Keep at least one account" : "Delete account"}
                    onClick={() => {
                      accountsStore.remove(m.id);
                      if (form.editingId === m.id) setForm({ ...FORM_DEFAULTS });
                    }}
                  >
                    Delete
                  </button>
                </div>
              );
            })}
          </div>
          <form
            className="am-form"
            onSubmit={(e) => {
              e.preventDefault();
              save();
            }}
          >
            <h4 className="caption">{editing ? "Edit account" : "New account"}</h4>
            <div className="am-fields">
              {FIELDS.map((fd) => (
                <label key={fd.key} className="am-field">
                  <span>{fd.label}</span>
                  <input
                    type="text"
                    name={fd.key}
                    value={form[fd.key]}
                    placeholder={fd.placeholder}
                    inputMode={fd.numeric ? "decimal" : undefined}
                    onChange={(e) => set({ [fd.key]: e.target.value } as Partial<AccountForm>)}
                  />
                </label>
              ))}
            </div>
            {warning && <div className="am-warn">{warning}</div>}
            <div className="am-presets">
              {BALANCE_PRESETS.map((p) => (
                <button key={p} type="button" className="am-preset" onClick={() => set({ startBalance: String(p) })}>{usd(p)}</button>
              ))}
            </div>
            <h4 className="caption">Enforcement</h4>
            <label className="am-check">
              <input type="checkbox" checked={form.lockOnLoss} onChange={(e) => set({ lockOnLoss: e.target.checked })} /> Flatten &amp; lock on a daily-loss or drawdown breach
            </label>
            <label className="am-check">
              <input type="checkbox" checked={form.lockOnTarget} onChange={(e) => set({ lockOnTarget: e.target.checked })} /> Flatten &amp; lock when the profit target is hit
            </label>
            <label className="am-check">
              <input type="checkbox" checked={form.copy} onChange={(e) => set({ copy: e.target.checked })} /> Include in copy-trade
            </label>
            <div className="am-actions">
              {editing && <button type="button" onClick={() => setForm({ ...FORM_DEFAULTS })}>Cancel</button>}
              <button type="submit" className="primary" disabled={form.name.trim() === ""}>{editing ? "Save" : "Add account"}</button>
            </div>
          </form>
        </div>
      </div>
    </dialog>
  );
}
