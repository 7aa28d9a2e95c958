// Copy trading: which accounts an order on the active account also goes to.
import type { AccountMeta } from "./accountsCodec";

/** The active account, then, in copy mode, every other real account that takes copies; a Replay account trades alone. */
export function copyTargets(activeId: string, metas: readonly AccountMeta[], copyMode: boolean): string[] {
  const m = metas.find((x) => x.id === activeId);
  if (!copyMode || m?.replay) return [activeId];
  const out = [activeId];
  for (const x of metas) if (!x.replay && x.copy && !out.includes(x.id)) out.push(x.id);
  return out;
}
