// What the trading layer over a chart shows and what its drags do, as plain data: the view turns lines into
// elements and actions into store calls, so the rules are tested without a page.
import { tickDecimals } from "../../app/catalogue";
import { kindForPrice, type OrderKind, type PaperPosition, type Side } from "../../trading/accounts/paperBroker";
import { cleanAmount, priceDiff, snapToTick } from "../../trading/accounts/num";

/** A pending order as either broker side lists it; brackets and legs exist only on paper. */
export interface LineOrder {
  id: string;
  side: Side;
  qty: number;
  price: number;
  kind: OrderKind;
  oco?: string;
  bracketTp?: number;
  bracketSl?: number;
}

export type Which = "tp" | "sl";

/** What pressing and moving an element changes. */
export type DragTarget =
  | { type: "order"; id: string; side: Side; kind: OrderKind; leg: Which | null }
  | { type: "bracket"; target: string; which: Which };

export interface OrderPreview {
  id: string;
  price: number;
  kind: OrderKind;
}

export interface BracketPreview {
  /** An order id, or "pos" for the position. */
  target: string;
  which: Which;
  price: number;
}

export interface Previews {
  order: OrderPreview | null;
  bracket: BracketPreview | null;
}

export const NO_PREVIEW: Previews = { order: null, bracket: null };

export type LineAction =
  | { op: "cancel"; id: string }
  | { op: "flatten" }
  | { op: "clearBracket"; id: string; which: Which };

export type ReleaseAction =
  | { op: "updateOrder"; id: string; price: number; kind: OrderKind }
  | { op: "setTarget"; price: number }
  | { op: "setStop"; price: number }
  | { op: "setOrderBracket"; id: string; which: Which; price: number };

export interface Grip {
  which: Which;
  title: string;
  drag: DragTarget;
}

export interface LineModel {
  key: string;
  /** Element classes, e.g. "oline buy" or "posline long". */
  className: string;
  price: number;
  label: string;
  /** The price tag (order and ghost lines). */
  tag: string;
  /** Open profit of the position line. */
  pnl: { text: string; up: boolean } | null;
  button: { title: string; action: LineAction } | null;
  grips: Grip[];
  /** Dragging the rule or label block; null where the line cannot be dragged. */
  drag: DragTarget | null;
}

export interface LinesInput {
  orders: readonly LineOrder[];
  position: PaperPosition;
  /** Current price of the chart, for the open profit; 0 without bars. */
  current: number;
  tick: number;
  pv: number;
  /** Drag handles, grips and ghost lines are offered only with the paper broker. */
  paper: boolean;
  preview: Previews;
}

export function legOf(o: LineOrder): Which | null {
  if (!o.oco) return null;
  return o.kind === "limit" ? "tp" : "sl";
}

export function orderLabel(o: Pick<LineOrder, "side" | "kind" | "qty" | "oco">, kind: OrderKind = o.kind): string {
  const head = o.oco ? (o.kind === "limit" ? "TP" : "SL") : `${o.side} ${kind}`.toUpperCase();
  return `${head} ${o.qty}`;
}

/** "+$1000" / "-$250": whole dollars, no grouping; the sign follows the rounded amount. */
export function openPnlText(amount: number): { text: string; up: boolean } {
  const a = Number.isFinite(amount) ? amount : 0;
  const rounded = Math.round(Math.abs(a));
  const neg = a < 0 && rounded !== 0;
  return { text: `${neg ? "-" : "+"}$${rounded}`, up: !neg };
}

export function positionPnl(pos: PaperPosition, current: number, pv: number): number {
  if (pos.qty === 0 || !(current > 0)) return 0;
  return cleanAmount(priceDiff(current, pos.avg) * pos.qty * (pv || 1));
}

export function positionLabel(pos: PaperPosition, tick: number): string {
  return `${pos.qty > 0 ? "LONG" : "SHORT"} ${Math.abs(pos.qty)} @ ${pos.avg.toFixed(tickDecimals(tick))}`;
}

const GRIP_TITLES = {
  order: { tp: "Drag onto the chart to set this order's take-profit", sl: "Drag onto the chart to set this order's stop-loss" },
  pos: { tp: "Drag onto the chart to set a take-profit", sl: "Drag onto the chart to set a stop-loss" },
} as const;

function ghost(key: string, which: Which, price: number, tag: string, drag: DragTarget, clear: LineAction | null): LineModel {
  return {
    key, className: `oline ${which} ghost`, price, label: which.toUpperCase(), tag, pnl: null,
    button: clear ? { title: "Clear", action: clear } : null, grips: [], drag,
  };
}

/** The lines of one chart, in drawing order: pending orders, the position, then ghost brackets. */
export function planLines(input: LinesInput): LineModel[] {
  const { orders, position, tick, paper, preview } = input;
  const d = tickDecimals(tick);
  const fmt = (p: number) => p.toFixed(d);
  const out: LineModel[] = [];
  for (const o of orders) {
    const leg = legOf(o);
    const moving = preview.order && preview.order.id === o.id ? preview.order : null;
    const price = moving ? moving.price : o.price;
    const kind = moving && !leg ? moving.kind : o.kind;
    const grips: Grip[] = [];
    if (paper && !leg) {
      for (const which of ["tp", "sl"] as const) {
        if ((which === "tp" ? o.bracketTp : o.bracketSl) === undefined) {
          grips.push({ which, title: GRIP_TITLES.order[which], drag: { type: "bracket", target: o.id, which } });
        }
      }
    }
    out.push({
      key: `o:${o.id}`,
      className: `oline ${leg ?? o.side}`,
      price,
      label: orderLabel(o, kind),
      tag: fmt(price),
      pnl: null,
      button: { title: "Cancel order", action: { op: "cancel", id: o.id } },
      grips,
      drag: paper ? { type: "order", id: o.id, side: o.side, kind: o.kind, leg } : null,
    });
  }
  if (position.qty !== 0) {
    const grips: Grip[] = [];
    if (paper) {
      const has = (w: Which) => orders.some((o) => legOf(o) === w);
      for (const which of ["tp", "sl"] as const) {
        if (!has(which)) grips.push({ which, title: GRIP_TITLES.pos[which], drag: { type: "bracket", target: "pos", which } });
      }
    }
    out.push({
      key: "pos",
      className: `posline ${position.qty > 0 ? "long" : "short"}`,
      price: position.avg,
      label: positionLabel(position, tick),
      tag: "",
      pnl: openPnlText(positionPnl(position, input.current, input.pv)),
      button: { title: "Close position (flatten at market)", action: { op: "flatten" } },
      grips,
      drag: null,
    });
  }
  if (paper) {
    const b = preview.bracket;
    for (const o of orders) {
      if (legOf(o)) continue;
      for (const which of ["tp", "sl"] as const) {
        const set = which === "tp" ? o.bracketTp : o.bracketSl;
        const dragged = b && b.target === o.id && b.which === which ? b.price : undefined;
        const price = dragged ?? set;
        if (price === undefined) continue;
        out.push(ghost(`g:${o.id}:${which}`, which, price, fmt(price), { type: "bracket", target: o.id, which },
          set === undefined ? null : { op: "clearBracket", id: o.id, which }));
      }
    }
    if (b && b.target === "pos") {
      out.push(ghost(`g:pos:${b.which}`, b.which, b.price, fmt(b.price), { type: "bracket", target: "pos", which: b.which }, null));
    }
  }
  return out;
}

/**
 * The preview while an element is dragged to `rawPrice` (already read off the candle pane): the price on the
 * tick, and for an ordinary order the kind against the newest loaded close (the price itself without bars).
 */
export function dragPreview(target: DragTarget, rawPrice: number, tick: number, newestClose: number, prev: Previews): Previews {
  if (!Number.isFinite(rawPrice)) return prev;
  const price = snapToTick(rawPrice, tick);
  if (target.type === "order") {
    const kind = target.leg ? target.kind : kindForPrice(target.side, price, newestClose > 0 ? newestClose : price);
    return { order: { id: target.id, price, kind }, bracket: null };
  }
  return { order: null, bracket: { target: target.target, which: target.which, price } };
}

/** What the release does; null when nothing moved. */
export function releaseAction(target: DragTarget, preview: Previews): ReleaseAction | null {
  if (target.type === "order") {
    const p = preview.order;
    if (!p || p.id !== target.id) return null;
    if (target.leg === "tp") return { op: "setTarget", price: p.price };
    if (target.leg === "sl") return { op: "setStop", price: p.price };
    return { op: "updateOrder", id: target.id, price: p.price, kind: p.kind };
  }
  const b = preview.bracket;
  if (!b || b.target !== target.target || b.which !== target.which) return null;
  if (target.target === "pos") return target.which === "tp" ? { op: "setTarget", price: b.price } : { op: "setStop", price: b.price };
  return { op: "setOrderBracket", id: target.target, which: target.which, price: b.price };
}

/** The paper calls a release makes. */
export interface PaperTarget {
  updateOrder(id: string, price: number, kind: OrderKind): void;
  setTarget(symbol: string, price: number): void;
  setStop(symbol: string, price: number): void;
  setOrderBracket(orderId: string, which: Which, price: number | null): void;
}

export function applyRelease(a: ReleaseAction, symbol: string, store: PaperTarget): void {
  switch (a.op) {
    case "updateOrder":
      return store.updateOrder(a.id, a.price, a.kind);
    case "setTarget":
      return store.setTarget(symbol, a.price);
    case "setStop":
      return store.setStop(symbol, a.price);
    case "setOrderBracket":
      return store.setOrderBracket(a.id, a.which, a.price);
  }
}

/** What the layer draws for `lines`: equal keys draw the same. */
export function linesKey(lines: readonly LineModel[]): string {
  return JSON.stringify(lines);
}

/**
 * Calls `onChange` when a notice of any of `sources` (the broker, the chart's live price) leaves the lines
 * `plan` gives different from the lines last drawn, so a mark of another symbol or a price move that changes
 * no label does not redraw the layer; returns the stop.
 */
export function watchLines(
  sources: readonly ((cb: () => void) => () => void)[], plan: () => readonly LineModel[], drawn: () => string, onChange: () => void,
): () => void {
  const check = () => {
    if (linesKey(plan()) !== drawn()) onChange();
  };
  const stops = sources.map((s) => s(check));
  return () => {
    for (const stop of stops) stop();
  };
}
