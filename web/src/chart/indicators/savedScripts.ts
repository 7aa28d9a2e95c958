// The user's saved scripts, one store for the whole page. Every write re-reads the stored list first and the
// store follows `storage` events, so two panes (or the detached editor window) never erase each other's
// scripts.
import { useSyncExternalStore } from "react";
import { exposeForTests } from "../../app/testHandles";
import { loadSavedIndicators, SAVED_INDICATORS_KEY, saveSavedIndicators, type SavedIndicator } from "./indicators";

type Listener = () => void;

class SavedScriptStore {
  private list: SavedIndicator[] | null = null;
  private readonly listeners = new Set<Listener>();
  private following = false;

  /** The scripts as last read. */
  get = (): SavedIndicator[] => {
    this.list ??= loadSavedIndicators();
    return this.list;
  };

  subscribe = (l: Listener): (() => void) => {
    this.follow();
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  /** Saves under the trimmed name (blank: "Untitled"), replacing a script of the same name. */
  save(name: string, source: string): SavedIndicator {
    const n = savedName(name);
    const entry = { id: `saved_${n}`, name: n, source };
    this.write((l) => [...l.filter((e) => e.name !== n), entry]);
    return entry;
  }

  remove(id: string): void {
    this.write((l) => l.filter((e) => e.id !== id));
  }

  /** Re-reads the stored list, e.g. after another window wrote it. */
  reload(): void {
    this.list = loadSavedIndicators();
    this.emit();
  }

  private write(change: (l: SavedIndicator[]) => SavedIndicator[]): void {
    const next = change(loadSavedIndicators());
    saveSavedIndicators(next);
    this.list = next;
    this.emit();
  }

  private emit(): void {
    for (const l of [...this.listeners]) l();
  }

  private follow(): void {
    if (this.following || typeof window === "undefined") return;
    this.following = true;
    window.addEventListener("storage", (e) => {
      if (e.key === null || e.key === SAVED_INDICATORS_KEY) this.reload();
    });
  }
}

/** The name a script is saved under: trimmed, "Untitled" when nothing is left. */
export function savedName(name: string): string {
  return name.trim() || "Untitled";
}

export const savedScripts = new SavedScriptStore();

// Browser tests drive the store from the page, as they do the trading stores.
exposeForTests("__vaneScripts", savedScripts);

export function useSavedScripts(): SavedIndicator[] {
  return useSyncExternalStore(savedScripts.subscribe, savedScripts.get, savedScripts.get);
}
