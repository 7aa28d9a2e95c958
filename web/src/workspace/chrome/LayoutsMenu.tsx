// The top bar's saved-layouts button and popup.
import { useEffect, useRef, useState } from "react";
import { canSave, deleteLayout, listLayouts, loadLayout, MAX_LAYOUTS, saveLayout } from "./layouts";
import "./chrome.css";

export function LayoutsMenu() {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [, redraw] = useState(0);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("mousedown", down, true);
    return () => window.removeEventListener("mousedown", down, true);
  }, [open]);

  // Read on every draw, so a change made elsewhere shows when it opens.
  const list = open ? listLayouts() : [];
  const full = list.length >= MAX_LAYOUTS;
  const save = () => {
    if (!canSave(list, name)) return;
    if (saveLayout(name)) setName("");
    redraw((n) => n + 1);
  };

  return (
    <div className="layouts-menu" ref={box}>
      <button type="button" className={`tb-btn${open ? " active" : ""}`} title="Saved layouts" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        Layouts
      </button>
      {open && (
        <div className="layouts-pop menu" role="dialog" aria-label="Saved layouts">
          <div className="layouts-save">
            <input
              type="text"
              aria-label="New layout name"
              placeholder="Save current as…"
              spellCheck={false}
              value={name}
              disabled={full}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  save();
                }
              }}
            />
            <button type="button" className="primary" disabled={full || name.trim() === ""} onClick={save}>
              Save
            </button>
          </div>
          <div className="layouts-count faint">{`${list.length}/${MAX_LAYOUTS}`}</div>
          {list.length === 0 ? (
            <div className="layouts-empty muted">No saved layouts yet.</div>
          ) : (
            <div className="layouts-list">
              {list.map((l) => (
                <div className="layouts-row" key={l.id} data-layout-id={l.id}>
                  <button type="button" className="ghost layouts-load" title="Load this layout" onClick={() => loadLayout(l.id)}>
                    {l.name}
                  </button>
                  <button
                    type="button"
                    className="ghost layouts-del"
                    title="Delete"
                    aria-label={`Delete ${l.name}`}
                    onClick={() => {
                      deleteLayout(l.id);
                      redraw((n) => n + 1);
                    }}
                  >
                    ×
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
