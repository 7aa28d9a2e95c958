// The symbol search box: catalogue hits at once, the back end's stock and ETF search after a pause in typing,
// keyboard navigation, and (for the top bar) watchlist stars.
import { useEffect, useMemo, useRef, useState } from "react";
import type { Instrument } from "../app/catalogue";
import { isDesktop } from "../app/ipc";
import { invoke } from "../app/backend";
import { localHits, mergeResults, RemoteSearch } from "./symbolSearch";
import "./symbolSearch.css";
import { command } from "../bridge/commands";

export interface SymbolSearchProps {
  placeholder: string;
  onPick: (inst: Instrument) => void;
  isWatched?: (inst: Instrument) => boolean;
  onToggleWatch?: (inst: Instrument) => void;
  /** For a box opened on demand (the chart pane's picker): focus at once, and report a press outside. */
  autoFocus?: boolean;
  onClose?: () => void;
  className?: string;
}

const sendSearch = isDesktop ? (query: string) => invoke(command.search_symbols, { query }) : null;

export function SymbolSearch({ placeholder, onPick, isWatched, onToggleWatch, autoFocus, onClose, className }: SymbolSearchProps) {
  const [query, setQuery] = useState("");
  const [remote, setRemote] = useState<Instrument[]>([]);
  const [active, setActive] = useState(0);
  const [open, setOpen] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const search = useMemo(() => new RemoteSearch(sendSearch, setRemote), []);
  useEffect(() => () => search.cancel(), [search]);

  const results = useMemo(() => mergeResults(localHits(query), remote), [query, remote]);
  const watch = isWatched && onToggleWatch ? { isWatched, onToggleWatch } : null;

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

  useEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(`[data-row="${active}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [active]);

  const clear = () => {
    setQuery("");
    search.cancel();
    setRemote([]);
    setActive(0);
  };
  const pick = (inst: Instrument) => {
    onPick(inst);
    clear();
  };
  const edit = (q: string) => {
    setQuery(q);
    setActive(0);
    setOpen(true);
    search.setQuery(q);
  };

  return (
    <div className={`symsearch ${className ?? ""}`} ref={box}>
      <input
        type="text"
        value={query}
        placeholder={placeholder}
        aria-label={placeholder}
        autoFocus={autoFocus}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => edit(e.target.value)}
        onFocus={() => setOpen(true)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setActive((a) => Math.min(a + 1, Math.max(0, results.length - 1)));
          else if (e.key === "ArrowUp") setActive((a) => Math.max(0, a - 1));
          else if (e.key === "Enter") {
            const hit = results[Math.min(active, results.length - 1)];
            if (hit) pick(hit);
          } else if (e.key === "Escape") {
            clear();
            onClose?.();
          } else return;
          e.preventDefault();
        }}
      />
      {open && results.length > 0 && (
        <div className="symsearch-list menu" role="listbox" ref={list} aria-label={`${placeholder} results`}>
          {results.map((inst, i) => {
            const watched = watch ? watch.isWatched(inst) : false;
            return (
              <div
                key={`${inst.dbSymbol}|${inst.symbol}`}
                role="option"
                aria-selected={i === active}
                data-row={i}
                data-symbol={inst.symbol}
                className={`menu-item symsearch-row${i === active ? " active" : ""}`}
                onPointerEnter={() => setActive(i)}
                onPointerDown={(e) => {
                  // Picked on the press, before the input loses focus.
                  e.preventDefault();
                  if (e.button === 0) pick(inst);
                }}
              >
                {watch && (
                  <span
                    className={`symsearch-star${watched ? " on" : ""}`}
                    role="button"
                    aria-pressed={watched}
                    title={watched ? "Remove from watchlist" : "Add to watchlist"}
                    aria-label={watched ? "Remove from watchlist" : "Add to watchlist"}
                    onPointerDown={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      watch.onToggleWatch(inst);
                    }}
                  >
                    ★
                  </span>
                )}
                <b className="symsearch-sym">{inst.symbol}</b>
                <span className="symsearch-name">{inst.name}</span>
                <span className="symsearch-group faint">{inst.group}</span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
