// The pane's Indicators dialog: its indicators in list order, then the saved scripts, the built-ins and the
// editable presets to add. Adding a script opens it in the editor and closes the dialog. Names come from
// scripts and the user and are shown as text only.
import { Eye, EyeOff } from "lucide-react";
import { useModal } from "../../app/useModal";
import { BLANK_SCRIPT, SCRIPT_PRESETS } from "../../script/presets";
import { builtinOverlay } from "./indicatorList";
import { canAddIndicator } from "./indicators";
import { savedScripts, useSavedScripts } from "./savedScripts";
import { BUILTIN_INDICATORS, MAX_INDICATORS } from "../library/tables";
import type { IndicatorSlots } from "./useIndicatorSlots";

export function IndicatorsDialog({ slots, onClose }: { slots: IndicatorSlots; onClose: () => void }) {
  const ref = useModal();
  const saved = useSavedScripts();
  const { list } = slots;
  const full = !canAddIndicator(list);
  const addScript = (name: string, source: string) => {
    if (slots.apply({ op: "addScript", name, source })) onClose();
  };
  return (
    <dialog
      ref={ref} className="mm-modal ind-modal" aria-label="Indicators"
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
      onClick={(e) => {
        if (e.target === ref.current) onClose();
      }}
    >
      <div className="panel-head">
        <h3>Indicators <span className="faint ind-count">{list.length}/{MAX_INDICATORS}</span></h3>
        <span className="rail-spacer" />
        <button type="button" className="ghost" aria-label="Close" title="Close" onClick={onClose}>×</button>
      </div>
      <div className="ind-modal-body">
        {list.length > 0 && (
          <div className="ind-rows">
            {list.map((rec) => {
              const err = slots.errors.get(rec.id);
              const script = rec.kind === "script";
              return (
                <div key={rec.id} className={`ind-row${slots.editing?.id === rec.id ? " on" : ""}${rec.visible ? "" : " hidden"}`} data-id={rec.id}>
                  <button type="button" className="ghost ind-eye" title={rec.visible ? "Hide" : "Show"} aria-label={rec.visible ? "Hide" : "Show"} onClick={() => slots.apply({ op: "toggle", id: rec.id })}>
                    {rec.visible ? <Eye size={13} strokeWidth={1.8} /> : <EyeOff size={13} strokeWidth={1.8} />}
                  </button>
                  <button
                    type="button" className="ind-name" title={script ? "Edit script" : "Built-in (not editable)"}
                    onClick={() => {
                      if (!script) return;
                      slots.setEditing({ id: rec.id, tab: "code" });
                      onClose();
                    }}
                  >
                    {rec.name}
                  </button>
                  {!script && <span className="tag ind-tag">built-in</span>}
                  {err !== undefined && <span className="ind-err" title={err}>!</span>}
                  <span className="rail-spacer" />
                  <button type="button" className="ghost ind-x" title="Remove" aria-label="Remove" onClick={() => slots.apply({ op: "remove", id: rec.id })}>✕</button>
                </div>
              );
            })}
          </div>
        )}
        {saved.length > 0 && (
          <section className="ind-group" aria-label="Saved">
            <div className="caption">Saved</div>
            <div className="ind-adds">
              {saved.map((s) => (
                <span key={s.id} className="ind-saved">
                  <button type="button" className="ind-add" disabled={full} onClick={() => addScript(s.name, s.source)}>+ {s.name}</button>
                  <button type="button" className="ghost ind-del" title="Delete saved" aria-label="Delete saved indicator" onClick={() => savedScripts.remove(s.id)}>×</button>
                </span>
              ))}
            </div>
          </section>
        )}
        <section className="ind-group" aria-label="Built-in">
          <div className="caption">Built-in</div>
          <div className="ind-adds">
            {BUILTIN_INDICATORS.map((b) => (
              <button key={b.name} type="button" className="ind-add" disabled={full} onClick={() => slots.apply({ op: "addBuiltin", native: b.name, overlay: builtinOverlay(b.name) })}>
                + {b.label}
              </button>
            ))}
          </div>
        </section>
        <section className="ind-group" aria-label="Scripted · editable">
          <div className="caption">Scripted · editable</div>
          <div className="ind-adds">
            {SCRIPT_PRESETS.map((p) => (
              <button key={p.name} type="button" className="ind-add" disabled={full} onClick={() => addScript(p.name, p.source)}>+ {p.name}</button>
            ))}
            <button type="button" className="ind-add" disabled={full} onClick={() => addScript(BLANK_SCRIPT.name, BLANK_SCRIPT.source)}>+ Blank</button>
          </div>
        </section>
        {list.length === 0 && <p className="faint ind-empty">Add an indicator above. Stack up to {MAX_INDICATORS}.</p>}
      </div>
    </dialog>
  );
}
