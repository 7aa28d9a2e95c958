// The grid layout button with its diagram and the pop-up of the seven layouts.
import { useEffect, useRef, useState } from "react";
import { LAYOUTS, layoutDef, type LayoutDef, type LayoutId } from "./state";

export function LayoutDiagram({ def }: { def: LayoutDef }) {
  const gap = 1.6;
  const w = (22 - gap * (def.cols - 1)) / def.cols;
  const h = (16 - gap * (def.rows - 1)) / def.rows;
  const rects = [];
  for (let r = 0; r < def.rows; r++) {
    for (let c = 0; c < def.cols; c++) {
      rects.push(<rect key={`${r}-${c}`} x={c * (w + gap)} y={r * (h + gap)} width={w} height={h} rx={1.2} fill="currentColor" />);
    }
  }
  return <svg width={22} height={16} viewBox="0 0 22 16" aria-hidden="true">{rects}</svg>;
}

export function LayoutPicker({ layout, onChange }: { layout: LayoutId; onChange: (id: LayoutId) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("mousedown", down, true);
    return () => window.removeEventListener("mousedown", down, true);
  }, [open]);
  return (
    <div className="layout-picker" ref={box}>
      <button
        type="button"
        className={`tb-btn${layout !== "1" ? " active" : ""}`}
        title="Chart layout"
        aria-label="Chart layout"
        onClick={() => setOpen((o) => !o)}
      >
        <LayoutDiagram def={layoutDef(layout)} />
      </button>
      {open && (
        <div className="layout-pop menu" role="menu">
          {LAYOUTS.map((l) => (
            <button
              key={l.id}
              type="button"
              role="menuitemradio"
              aria-checked={l.id === layout}
              className={`menu-item${l.id === layout ? " active" : ""}`}
              data-layout={l.id}
              onClick={() => {
                onChange(l.id);
                setOpen(false);
              }}
            >
              <LayoutDiagram def={l} />
              <span>{l.label}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
