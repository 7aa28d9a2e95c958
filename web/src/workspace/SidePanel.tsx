// The resizable side panel at the right of the charts; it shows the active side view.
import { useEffect, useRef, type ReactNode } from "react";
import { dragSideWidth } from "./state";

export function SidePanel({ width, onWidth, children }: { width: number; onWidth: (w: number) => void; children: ReactNode }) {
  const el = useRef<HTMLElement>(null);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  const start = (e: React.PointerEvent) => {
    const panel = el.current;
    if (!panel) return;
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = width;
    let w = w0;
    const body = document.body.style;
    const prev = { cursor: body.cursor, select: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const move = (ev: PointerEvent) => {
      w = dragSideWidth(w0, x0, ev.clientX);
      panel.style.width = `${w}px`;
    };
    const end = (commit: boolean) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      body.cursor = prev.cursor;
      body.userSelect = prev.select;
      stop.current = null;
      if (commit) onWidth(w);
    };
    const up = () => end(true);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    stop.current = () => end(false);
  };

  return (
    <aside className="side-panel panel" ref={el} style={{ width }}>
      <div className="side-handle" title="Drag to resize" onPointerDown={start} />
      <div className="side-body">{children}</div>
    </aside>
  );
}
