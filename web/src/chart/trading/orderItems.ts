// The chart menu's Buy and Sell items at a right-clicked price.
import { formatQty, tickDecimals, type Instrument } from "../../app/catalogue";
import { kindForPrice, type OrderKind, type Side } from "../../trading/accounts/paperBroker";
import { snapToTick } from "../../trading/accounts/num";

/** A right-clicked price rounded to the instrument's tick, without float noise. */
export function menuPrice(raw: number, tick: number): number {
  return snapToTick(raw, tick, tickDecimals(tick));
}

export function formatPrice(p: number, tick: number): string {
  return p.toFixed(tickDecimals(tick));
}

export interface OrderItem {
  side: Side;
  kind: OrderKind;
  label: string;
}

/** The Buy and Sell items of the chart menu; none unless the paper broker is active or replay runs. */
export function orderItems(opts: {
  price: number;
  current: number;
  qty: number;
  instrument: Pick<Instrument, "tick" | "step">;
  paper: boolean;
  replay: boolean;
}): OrderItem[] {
  if (!opts.paper && !opts.replay) return [];
  const cur = opts.current > 0 ? opts.current : opts.price;
  const q = formatQty(opts.qty, opts.instrument.step);
  const p = formatPrice(opts.price, opts.instrument.tick);
  return (["buy", "sell"] as const).map((side) => {
    const kind = kindForPrice(side, opts.price, cur);
    return { side, kind, label: `${side === "buy" ? "Buy" : "Sell"} ${kind} ${q} @ ${p}` };
  });
}
