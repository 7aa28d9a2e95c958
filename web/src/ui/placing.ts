// Which charts hold a drawing whose points the user is still placing: floating controls over the charts let
// those clicks through to the chart.
const placing = new Map<string, () => boolean>();
const listeners = new Set<() => void>();

function tell(): void {
  for (const cb of [...listeners]) cb();
}

/** A drawing `key` is being placed while `still()` answers true. */
export function placingStarted(key: string, still: () => boolean): void {
  placing.set(key, still);
  tell();
}

/** Asks every drawing being placed whether it still is, and tells the listeners when one has ended. */
export function placingChanged(): void {
  let ended = false;
  for (const [k, still] of placing) {
    let on = false;
    try {
      on = still();
    } catch {
      on = false;
    }
    if (!on) {
      placing.delete(k);
      ended = true;
    }
  }
  if (ended) tell();
}

export function isPlacing(): boolean {
  placingChanged();
  return placing.size > 0;
}

export function subscribePlacing(cb: () => void): () => void {
  listeners.add(cb);
  return () => {
    listeners.delete(cb);
  };
}
