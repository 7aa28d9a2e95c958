// One indicator's settings dialog: periods, colour and line width of a built-in, or a script's declared
// inputs in sections by group. Input names come from scripts and are shown as text only.
import { useEffect, useState } from "react";
import type { InputDecl, InputValue } from "../../script/types";
import { PERIODS_HINT } from "./ChartLegend";
import { inputSections, parsePeriods, takesPeriods } from "./indicatorList";
import type { IndicatorRecord } from "./indicators";
import type { IndicatorSlots } from "./useIndicatorSlots";
import { useModal } from "../../app/useModal";

export const NO_INPUTS_NOTE = "This script declares no inputs. Add input(name, default) calls to expose settings, or edit the source.";

/** A field applied when it loses the focus; Enter leaves it. */
function LeaveField({ value, onApply, ...rest }: { value: string; onApply: (text: string) => void } & Omit<React.InputHTMLAttributes<HTMLInputElement>, "value" | "onChange">) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  return (
    <input
      {...rest} value={text} onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") (e.target as HTMLInputElement).blur();
      }}
      onBlur={() => onApply(text)}
    />
  );
}

function InputRow({ decl, value, onSet }: { decl: InputDecl; value: InputValue; onSet: (v: InputValue) => void }) {
  let control;
  if (decl.type === "boolean") {
    control = <input type="checkbox" checked={Boolean(value)} onChange={(e) => onSet(e.target.checked)} />;
  } else if (decl.options && decl.options.length) {
    control = (
      <select value={String(value)} onChange={(e) => onSet(e.target.value)}>
        {decl.options.map((o) => <option key={o} value={o}>{o}</option>)}
      </select>
    );
  } else if (decl.type === "number") {
    control = (
      <LeaveField
        type="number" value={String(value)} min={decl.min} max={decl.max} step={decl.step}
        onApply={(t) => {
          const n = Number(t);
          if (t.trim() !== "" && Number.isFinite(n)) onSet(n);
        }}
      />
    );
  } else {
    control = <LeaveField type="text" value={String(value)} onApply={(t) => onSet(t)} />;
  }
  return (
    <label className="ind-set-row">
      <span className="ind-set-label">{decl.name}</span>
      {control}
    </label>
  );
}

export function IndicatorSettings({ rec, slots, onClose }: { rec: IndicatorRecord; slots: IndicatorSlots; onClose: () => void }) {
  const ref = useModal();
  const builtin = rec.kind === "builtin" ? rec.builtin : undefined;
  const decls = slots.inputs.get(rec.id) ?? [];
  let body;
  if (builtin) {
    body = (
      <>
        {takesPeriods(rec) && (
          <label className="ind-set-row">
            <span className="ind-set-label">Period(s)</span>
            <LeaveField
              type="text" aria-label="Period(s)" placeholder="e.g. 10,20,50" title={PERIODS_HINT} value={(builtin.params ?? []).join(",")}
              onApply={(t) => slots.apply({ op: "setPeriods", id: rec.id, periods: parsePeriods(t) })}
            />
          </label>
        )}
        <label className="ind-set-row">
          <span className="ind-set-label">Color</span>
          <input type="color" aria-label="Color" value={builtin.color ?? "#42a5f5"} onChange={(e) => slots.apply({ op: "setColor", id: rec.id, color: e.target.value })} />
        </label>
        <label className="ind-set-row">
          <span className="ind-set-label">Line width</span>
          <select aria-label="Line width" value={builtin.lineWidth ?? 1} onChange={(e) => slots.apply({ op: "setWidth", id: rec.id, width: Number(e.target.value) })}>
            {[1, 2, 3, 4].map((w) => <option key={w} value={w}>{w}</option>)}
          </select>
        </label>
      </>
    );
  } else if (decls.length === 0) {
    body = <p className="ind-set-note faint">{NO_INPUTS_NOTE}</p>;
  } else {
    body = inputSections(decls).map((s, i) => (
      <div key={s.group ?? `_${i}`} className="ind-set-section">
        {s.group !== undefined && <div className="caption ind-set-head">{s.group}</div>}
        {s.inputs.map((d) => (
          <InputRow
            key={d.name} decl={d} value={(rec.inputs?.[d.name] as InputValue | undefined) ?? d.default}
            onSet={(v) => slots.apply({ op: "setInput", id: rec.id, name: d.name, value: v })}
          />
        ))}
      </div>
    ));
  }
  return (
    <dialog
      ref={ref} className="mm-modal ind-set-modal" aria-label={rec.name}
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      onClick={(e) => {
        if (e.target === ref.current) onClose();
      }}
    >
      <div className="panel-head">
        <h3>{rec.name}</h3>
        <span className="faint ind-set-kind">{builtin ? "built-in" : "script"}</span>
        <span className="rail-spacer" />
        <button type="button" className="ghost" aria-label="Close" title="Close" onClick={onClose}>×</button>
      </div>
      <div className="ind-set-body">{body}</div>
      {builtin && (
        <div className="ind-set-foot">
          <button
            type="button"
            onClick={() => {
              slots.apply({ op: "setColor", id: rec.id, color: undefined });
              slots.apply({ op: "setWidth", id: rec.id, width: undefined });
            }}
          >
            Reset style
          </button>
        </div>
      )}
    </dialog>
  );
}
