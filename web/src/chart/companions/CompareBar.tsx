// The compare chips at the toolbar's left, each with its colour and a remove button, and the "+ vs" menu
// with the symbol search box.
import { COMPARE_COLORS, COMPARE_MAX } from "./compare";
import { SymbolPicker } from "../../ui/SymbolPicker";
import type { CompareState } from "./useCompare";

export interface CompareBarProps {
  compare: CompareState;
  open: boolean;
  setOpen: (open: boolean) => void;
}

export function CompareBar({ compare, open, setOpen }: CompareBarProps) {
  const { list } = compare;
  return (
    <div className="ctb-cmp">
      {list.map((e, k) => (
        <span key={e.dbSymbol} className="ctb-cmp-chip" style={{ borderColor: COMPARE_COLORS[k + 1] }} data-key={e.dbSymbol}>
          <span className="ctb-cmp-dot" style={{ background: COMPARE_COLORS[k + 1] }} />
          <span className="ctb-cmp-sym">{e.symbol}</span>
          <button type="button" className="ctb-cmp-x" title={`Remove ${e.symbol}`} aria-label={`Remove ${e.symbol}`} onClick={() => compare.remove(e.dbSymbol)}>
            ×
          </button>
        </span>
      ))}
      {list.length < COMPARE_MAX && (
        <div className="ctb-drop">
          <button type="button" className={`ctb-btn ctb-cmp-add${open ? " open" : ""}`} title="Compare a symbol" onClick={() => setOpen(!open)}>
            + vs
          </button>
          {open && (
            <div className="ctb-menu menu ctb-cmp-menu">
              <SymbolPicker
                placeholder="Compare symbol…" autoFocus
                onPick={(inst) => {
                  compare.add(inst);
                  setOpen(false);
                }}
              />
            </div>
          )}
        </div>
      )}
    </div>
  );
}
