// The pane's header: the instrument's name (a button that opens the symbol picker where the pane may change
// symbol), interval and exchange.
import { useState } from "react";
import type { Instrument } from "../../app/catalogue";
import { feedDownFor, feedDownText, useHealth } from "../../market/streamHealth";
import { intervalName } from "../library/intervalChoices";
import { SymbolSearch } from "../../ui/SymbolSearch";
import { exchangeLabel } from "../library/tables";

export const SYNTHETIC_TITLE = "The history could not be loaded: these bars are synthetic, not market prices";

export function ChartHeader({ instrument, interval, onSetSymbol, synthetic }: {
  instrument: Instrument; interval: number; onSetSymbol?: (inst: Instrument) => void; synthetic?: boolean;
}) {
  const [pickerOpen, setPickerOpen] = useState(false);
  const feedDown = feedDownFor(useHealth(), instrument.dbSymbol);
  // The picker is the stage's child, not the header's, so the stage's width holds it.
  return (
    <>
      <div className="cp-header">
        {onSetSymbol ? (
          <button type="button" className="cp-name" title="Click to change this pane's symbol" onClick={() => setPickerOpen((o) => !o)}>
            {instrument.name} <span className="caret">▾</span>
          </button>
        ) : (
          <span className="cp-name">{instrument.name}</span>
        )}
        <span className="cp-meta"> · {intervalName(interval)} · {exchangeLabel(instrument.group)}</span>
        {synthetic && <span className="cp-synthetic" title={SYNTHETIC_TITLE}>Synthetic data</span>}
        {!synthetic && feedDown && (
          <span className="cp-feed-down" role="status" title={feedDownText([instrument.dbSymbol.includes(":") ? "alpaca-stream" : "databento-stream"])}>
            Feed down
          </span>
        )}
      </div>
      {pickerOpen && onSetSymbol && (
        <div className="cp-picker">
          <SymbolSearch
            placeholder="Change symbol…"
            autoFocus
            onPick={(i) => {
              onSetSymbol(i);
              setPickerOpen(false);
            }}
            onClose={() => setPickerOpen(false)}
          />
        </div>
      )}
    </>
  );
}
