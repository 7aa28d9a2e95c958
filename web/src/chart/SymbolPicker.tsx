// A small symbol box over the local catalogue search: the pane's header and the top bar use it until the
// full search box with remote hits and watchlist stars is in place.
import { useEffect, useMemo, useRef, useState } from "react";
import { searchInstruments, type Instrument } from "../app/catalogue";

export interface SymbolPickerProps {
  placeholder: string;
  onPick: (inst: Instrument) => void;
  onClose?: () => void;
  autoFocus?: boolean;
  className?: string;
}

export function SymbolPicker({ placeholder, onPick, onClose, autoFocus, className }: SymbolPickerProps) {
  const [q, setQ] = useState("");
  const [sel, setSel] = useState(0);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const hits = useMemo(() => searchInstruments(q, 12).slice(0, 12), [q]);

  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) {
        setOpen(false);
        onClose?.();
      }
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [onClose]);

  const pick = (i: Instrument) => {
    onPick(i);
    setQ("");
    setOpen(false);
    onClose?.();
  };

  return (
    <div className={`sympick ${className ?? ""}`} ref={box}>
      <input
        type="text"
        value={q}
        placeholder={placeholder}
        aria-label={placeholder}
        autoFocus={autoFocus}
        spellCheck={false}
        onChange={(e) => {
          setQ(e.target.value);
          setSel(0);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setSel((s) => Math.min(s + 1, hits.length - 1));
          else if (e.key === "ArrowUp") setSel((s) => Math.max(0, s - 1));
          else if (e.key === "Enter" && hits[sel]) pick(hits[sel]);
          else if (e.key === "Escape") {
            setOpen(false);
            onClose?.();
          } else return;
          e.preventDefault();
        }}
      />
      {open && hits.length > 0 && (
        <div className="sympick-list menu" role="listbox">
          {hits.map((h, i) => (
            <div
              key={`${h.dbSymbol}`}
              role="option"
              aria-selected={i === sel}
              className={`menu-item sympick-row${i === sel ? " active" : ""}`}
              onPointerDown={(e) => {
                e.preventDefault();
                pick(h);
              }}
            >
              <b className="sympick-sym">{h.symbol}</b>
              <span className="sympick-name">{h.name}</span>
              <span className="sympick-group faint">{h.group}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
