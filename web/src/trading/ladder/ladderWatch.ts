// What the ladder and the trade panel read from the broker for their own symbol, so a mark or order of another
// symbol does not redraw them. Its prices come with the book; the broker only adds the position and the resting orders.
import type { LadderOrder } from "./ladder";
import type { PaperPosition } from "../accounts/paperBroker";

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

/** Equal whenever the trade panel of `symbol` would draw the same from the broker: its position only. */
export function positionBrokerKey(b: Pick<LadderBroker, "position" | "pointValue">, symbol: string, pv: number | undefined): string {
  const p = b.position(symbol);
  return JSON.stringify([p.qty, p.avg, b.pointValue(pv)]);
}

/** Calls `onChange` on a notice of `subscribe` only when `key()` changed since the last call; returns the stop. */
export function subscribeKey(subscribe: (cb: () => void) => () => void, key: () => string, onChange: () => void): () => void {
  let last = key();
  return subscribe(() => {
    const next = key();
    if (next === last) return;
    last = next;
    onChange();
  });
}

/** Calls `onChange` only when the key of `symbol` changed since the last call; returns the stop. */
export function subscribeLadder(b: LadderBroker, symbol: string, pv: number | undefined, onChange: () => void): () => void {
  return subscribeKey((cb) => b.subscribe(cb), () => ladderBrokerKey(b, symbol, pv), onChange);
}
