// What the ladder reads from the broker for its own symbol, so a mark or order of another symbol does not
// redraw it. Its prices come with the book; the broker only adds the position and the resting orders.
import type { LadderOrder } from "./ladder";
import type { PaperPosition } from "./paperBroker";

export interface LadderBroker {
  position(symbol: string): PaperPosition;
  pendingFor(symbol: string): readonly LadderOrder[];
  pointValue(pv: number | undefined): number;
  subscribe(cb: () => void): () => void;
}

/** Equal whenever the ladder of `symbol` would draw the same from the broker. */
export function ladderBrokerKey(b: LadderBroker, symbol: string, pv: number | undefined): string {
  const p = b.position(symbol);
  const orders = b.pendingFor(symbol).map((o) => [o.id, o.side, o.qty, o.price, o.kind, o.oco ?? ""]);
  return JSON.stringify([p.qty, p.avg, b.pointValue(pv), orders]);
}

/** Calls `onChange` only when the key of `symbol` changed since the last call; returns the stop. */
export function subscribeLadder(b: LadderBroker, symbol: string, pv: number | undefined, onChange: () => void): () => void {
  let key = ladderBrokerKey(b, symbol, pv);
  return b.subscribe(() => {
    const next = ladderBrokerKey(b, symbol, pv);
    if (next === key) return;
    key = next;
    onChange();
  });
}
