// A modal place for a dialog of another area (settings, broker picker, accounts): it opens, shows its title
// and closes (close button or Escape) until that dialog fills it.
import { useModal } from "../app/useModal";

export function DialogSlot({ name, title, onClose }: { name: string; title: string; onClose: () => void }) {
  const ref = useModal();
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
