// A script batch's errors, inputs and colours replace those of its scripts. Most batches bring the same values
// again; handing React a fresh map then would redraw the whole pane for nothing, so an unchanged result keeps
// the old map.

/** Equal by value: primitives (NaN equals NaN), arrays and plain objects, key order aside. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => sameValue(v, bb[i]));
  }
  const ka = Object.keys(a).filter((k) => (a as Record<string, unknown>)[k] !== undefined);
  const kb = Object.keys(b).filter((k) => (b as Record<string, unknown>)[k] !== undefined);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) &&
    sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/**
 * The batch's entries (`fresh`, for the scripts `ids`) replace theirs in `old`; the other scripts' entries stay.
 * Returns `old` itself when nothing differs by value.
 */
export function mergeBatch<T>(old: ReadonlyMap<string, T>, fresh: ReadonlyMap<string, T>, ids: readonly string[]): ReadonlyMap<string, T> {
  let changed = ids.some((id) => !fresh.has(id) && old.has(id));
  if (!changed) for (const [k, v] of fresh) if (!old.has(k) || !sameValue(old.get(k), v)) {
    changed = true;
    break;
  }
  if (!changed) return old;
  const n = new Map(old);
  for (const id of ids) n.delete(id);
  for (const [k, v] of fresh) n.set(k, v);
  return n;
}
