// A modal place for a dialog of another area (settings, broker picker, accounts): it opens, shows its title
// and closes (close button or Escape) until that dialog fills it.
import { useEffect, useRef } from "react";

export function DialogSlot({ name, title, onClose }: { name: string; title: string; onClose: () => void }) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    try {
      if (!d.open) d.showModal();
    } catch {
      d.setAttribute("open", "");
    }
    return () => {
      try {
        d.close();
      } catch {
        // already closed
      }
    };
  }, []);
  return (
    <dialog
      ref={ref}
      className="dialog-slot"
      data-slot={name}
      aria-label={title}
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <div className="panel-head">
        <h3>{title}</h3>
        <span className="rail-spacer" />
        <button type="button" className="ghost" aria-label="Close" title="Close" onClick={onClose}>×</button>
      </div>
    </dialog>
  );
}
