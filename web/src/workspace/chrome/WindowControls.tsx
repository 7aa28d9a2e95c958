// Minimise, maximise/restore and close for the frameless window; nothing in preview mode.
import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { isDesktop } from "../../app/ipc";
import { currentWindow } from "../../bridge";
import "./chrome.css";

export function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!isDesktop) return;
    const w = currentWindow();
    let live = true;
    let off: (() => void) | null = null;
    const read = () => {
      w.isMaximized().then((m) => live && setMaximized(m === true), () => {});
    };
    read();
    w.onResized(read).then(
      (remove) => {
        if (live) off = remove;
        else remove();
      },
      () => {},
    );
    return () => {
      live = false;
      off?.();
    };
  }, []);
  if (!isDesktop) return null;
  const w = () => currentWindow();
  const max = maximized ? "Restore" : "Maximize";
  return (
    <div className="window-controls">
      <button type="button" className="wc-btn" title="Minimize" aria-label="Minimize" onClick={() => void w().minimize().catch(() => {})}>
        <Minus size={14} strokeWidth={1.7} />
      </button>
      <button type="button" className="wc-btn" title={max} aria-label={max} onClick={() => void w().toggleMaximize().catch(() => {})}>
        {maximized ? <Copy size={12} strokeWidth={1.7} /> : <Square size={12} strokeWidth={1.7} />}
      </button>
      <button type="button" className="wc-btn wc-close" title="Close" aria-label="Close" onClick={() => void w().close().catch(() => {})}>
        <X size={14} strokeWidth={1.7} />
      </button>
    </div>
  );
}
