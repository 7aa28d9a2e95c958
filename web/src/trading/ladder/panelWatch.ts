// Which element the floating trade panel is, for the chart lines that keep their labels clear of it. The panel
// tells when it shows, goes, moves or changes size; a listener reads its box then, never in every frame.
let shown: HTMLElement | null = null;
const listeners = new Set<() => void>();

function tell(): void {
  for (const cb of [...listeners]) cb();
}

export function tradePanelElement(): HTMLElement | null {
  return shown;
}

/** The panel `el` shows (or, with null, the panel that was `gone` no longer does). */
export function panelShown(el: HTMLElement | null, gone?: HTMLElement): void {
  if (el === null && gone !== undefined && shown !== gone) return;
  if (el === shown) return;
  shown = el;
  tell();
}

/** The shown panel moved or changed size. */
export function panelMoved(): void {
  if (shown) tell();
}

export function subscribePanel(cb: () => void): () => void {
  listeners.add(cb);
  return () => {
    listeners.delete(cb);
  };
}
