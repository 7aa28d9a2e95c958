// The layer for order, position and bracket lines over the chart. It follows the broker's state, the chart's
// live price and the chart's scroll, zoom and visible range itself, so the pane is not redrawn for them: it is
// redrawn only when its lines change, and a view change or a live price only moves the existing elements.
// A label block that the floating trade panel would cover moves sideways out from under it, or, with no room
// beside the panel, its line is drawn over the panel: the panel's box is read when the panel or the pane moves
// or resizes, and each block's size comes from a resize observer, so placing the lines reads no layout.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Instrument } from "../../app/catalogue";
import { accountsStore, activeBroker } from "../../trading";
import { subscribePanel, tradePanelElement } from "../../trading/ladder/panelWatch";
import type { PaneChart } from "../library/chartApi";
import type { LiveBars } from "../library/liveBars";
import {
  applyRelease, dragPreview, linesKey, NO_PREVIEW, planLines, releaseAction, watchLines, type DragTarget, type LineAction,
  type LineModel, type Previews,
} from "./orderLines";
import { CHART_FONT } from "../library/tables";
import { clipOutside, placeLabel, type Box } from "./labelPlace";
import "./tradingLines.css";

export interface TradingLinesProps {
  chart: PaneChart | null;
  instrument: Instrument;
  /** The chart's live moves of its newest bar, which change the current price without a render. */
  live: LiveBars;
  /** Current price for the open profit and for flattening. */
  current: () => number;
  /** Close of the newest loaded bar, which decides a dragged order's kind. */
  newestClose: () => number;
  enabled: boolean;
  /** Drag handles, grips and ghost lines need the paper broker. */
  paper: boolean;
}

const HALF = 5.5; // half of a line's hit area

export function TradingLines({ chart, instrument, live, current, newestClose, enabled, paper }: TradingLinesProps) {
  const sym = instrument.symbol;
  const [, setVersion] = useState(0);
  const [preview, setPreview] = useState<Previews>(NO_PREVIEW);
  const layer = useRef<HTMLDivElement>(null);
  const prices = useRef<number[]>([]);
  const plan = useRef<() => LineModel[]>(() => []);
  const drawnKey = useRef("[]");
  const latest = useRef({ newestClose, tick: instrument.tick });
  latest.current = { newestClose, tick: instrument.tick };
  const dragStop = useRef<(() => void) | null>(null);
  useEffect(() => () => dragStop.current?.(), []);
  /** The trade panel's box in the stage's pixels, while it lies over the stage. */
  const panel = useRef<Box | null>(null);
  const blocks = useRef<{ ro: ResizeObserver; sizes: WeakMap<Element, { w: number; h: number }>; seen: Set<Element> } | null>(null);
  // A resize observer's callback that moves the lines could resize what it watches again in the same frame
  // (the browser then reports a loop of undelivered notifications); what it sees is placed in the next frame.
  const resized = useRef(0);
  const placeNextFrame = () => {
    if (!resized.current) resized.current = requestAnimationFrame(() => {
      resized.current = 0;
      place.current();
    });
  };
  useEffect(() => () => {
    blocks.current?.ro.disconnect();
    cancelAnimationFrame(resized.current);
  }, []);

  const readPanel = () => {
    const el = tradePanelElement();
    const stage = layer.current?.parentElement;
    if (!el || !stage || !el.isConnected) {
      panel.current = null;
      return;
    }
    const p = el.getBoundingClientRect();
    const s = stage.getBoundingClientRect();
    const over = p.right > s.left && p.left < s.right && p.bottom > s.top && p.top < s.bottom;
    panel.current = over ? { left: p.left - s.left, top: p.top - s.top, right: p.right - s.left, bottom: p.bottom - s.top } : null;
  };

  const place = useRef(() => {});
  place.current = () => {
    const el = layer.current;
    if (!el || !chart) return;
    const area = chart.candleArea();
    if (!area) {
      el.style.visibility = "hidden";
      return;
    }
    el.style.visibility = "";
    const left = `${area.left}px`;
    const width = `${area.width}px`;
    if (el.style.left !== left) el.style.left = left;
    if (el.style.width !== width) el.style.width = width;
    const ys = chart.priceToY(prices.current);
    const p = panel.current;
    const over = p && { left: p.left - area.left, top: p.top, right: p.right - area.left, bottom: p.bottom };
    const sizes = blocks.current?.sizes;
    const nodes = el.children;
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i] as HTMLElement;
      const y = ys[i];
      if (y === null || y === undefined) {
        if (n.style.display !== "none") n.style.display = "none";
        continue;
      }
      if (n.style.display) n.style.display = "";
      n.style.transform = `translate3d(0,${y - HALF}px,0)`;
      const rule = n.firstElementChild as HTMLElement | null;
      const block = n.lastElementChild as HTMLElement | null;
      if (!rule || !block) continue;
      const size = over && sizes?.get(block);
      let shift = 0;
      let raised = false;
      if (over && size) {
        // against the pane's right edge; one wider than the pane starts at its left edge and runs past the right
        const left = Math.max(0, area.width - size.w);
        const own = { left, top: y - size.h / 2, right: left + size.w, bottom: y + size.h / 2 };
        const at = placeLabel(own, over, { left: 0, right: area.width });
        shift = own.left - at.left;
        raised = at.over;
      }
      const t = shift ? `translateX(${-shift}px)` : "";
      if (block.style.transform !== t) block.style.transform = t;
      // Over the panel, the line's rule keeps off it: a press there is the panel's.
      const z = raised ? "13" : "";
      if (n.style.zIndex !== z) n.style.zIndex = z;
      const clip = raised && over ? clipOutside(area.width, 2 * HALF, over.left, over.right) : "";
      if (rule.style.clipPath !== clip) rule.style.clipPath = clip;
    }
  };

  useEffect(() => {
    if (!enabled || !chart) return;
    // Redrawn only when the lines change: the broker tells of every mark of any symbol, the chart of every tick.
    const offLines = watchLines([(cb) => activeBroker.subscribe(cb), live.subscribe], () => plan.current(), () => drawnKey.current,
      () => setVersion((v) => v + 1));
    // A live price can rescale the price axis: the lines follow after the chart's next frame.
    let frame = 0;
    const offLive = live.subscribe(() => {
      if (frame || prices.current.length === 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        place.current();
      });
    });
    // The chart lays itself out in a microtask queued after a scroll or zoom, and a visible-range change is
    // reported before that microtask is queued: place the lines one microtask later than the first report.
    let queued = false;
    const offView = chart.onViewChange(() => {
      if (queued) return;
      queued = true;
      queueMicrotask(() => queueMicrotask(() => {
        queued = false;
        place.current();
      }));
    });
    // The panel's box against this pane changes when either moves or resizes.
    const repanel = () => {
      readPanel();
      placeNextFrame();
    };
    readPanel();
    const offPanel = subscribePanel(repanel);
    const ro = new ResizeObserver(repanel);
    if (layer.current?.parentElement) ro.observe(layer.current.parentElement);
    return () => {
      offPanel();
      offLines();
      offLive();
      if (frame) cancelAnimationFrame(frame);
      offView();
      ro.disconnect();
    };
  }, [chart, enabled, live]);

  // After every render, and once more after the chart has drawn its next frame (its price axis may rescale).
  useLayoutEffect(() => {
    watchBlocks();
    place.current();
    const id = requestAnimationFrame(() => place.current());
    return () => cancelAnimationFrame(id);
  });

  /** Keeps every label block's size, which changes with its text (the position's open profit), unread. */
  const watchBlocks = () => {
    const el = layer.current;
    if (!el) return;
    const b = blocks.current ??= {
      sizes: new WeakMap(),
      seen: new Set(),
      ro: new ResizeObserver((entries) => {
        for (const e of entries) {
          const box = e.borderBoxSize?.[0];
          const t = e.target as HTMLElement;
          b.sizes.set(t, box ? { w: box.inlineSize, h: box.blockSize } : { w: t.offsetWidth, h: t.offsetHeight });
        }
        if (panel.current) placeNextFrame();
      }),
    };
    for (const n of b.seen) {
      if (!n.isConnected) {
        b.ro.unobserve(n);
        b.seen.delete(n);
      }
    }
    for (const n of el.children) {
      const block = n.lastElementChild;
      if (block && !b.seen.has(block)) {
        b.seen.add(block);
        b.ro.observe(block);
      }
    }
  };

  plan.current = () => enabled
    ? planLines({
      orders: activeBroker.pendingFor(sym),
      position: activeBroker.position(sym),
      current: current(),
      tick: instrument.tick,
      pv: activeBroker.pointValue(instrument.pv),
      paper,
      preview,
    })
    : [];
  const lines = plan.current();
  drawnKey.current = linesKey(lines);
  prices.current = lines.map((l) => l.price);

  const startDrag = (target: DragTarget, e: React.PointerEvent) => {
    if (!chart || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    dragStop.current?.();
    const chartEl = chart.element();
    let p = NO_PREVIEW;
    const body = document.body.style;
    const prevSelect = body.userSelect;
    body.userSelect = "none";
    const move = (ev: PointerEvent) => {
      const raw = chart.yToPrice(ev.clientY - chartEl.getBoundingClientRect().top);
      if (raw === null) return;
      const next = dragPreview(target, raw, latest.current.tick, latest.current.newestClose(), p);
      if (next !== p) {
        p = next;
        setPreview(p);
      }
    };
    const end = (commit: boolean) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      body.userSelect = prevSelect;
      dragStop.current = null;
      setPreview(NO_PREVIEW);
      const a = commit ? releaseAction(target, p) : null;
      if (a) applyRelease(a, sym, accountsStore);
    };
    const up = () => end(true);
    const cancel = () => end(false);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    dragStop.current = cancel;
  };

  const act = (a: LineAction) => {
    if (a.op === "cancel") activeBroker.cancelOrder(a.id);
    else if (a.op === "flatten") activeBroker.flatten(sym, current());
    else accountsStore.setOrderBracket(a.id, a.which, null);
  };

  return (
    <div className="cp-trading" ref={layer} data-slot="trading-lines" data-symbol={sym} hidden={!enabled} style={{ fontFamily: CHART_FONT }}>
      {lines.map((l) => {
        const drag = l.drag;
        const onDown = drag ? (e: React.PointerEvent) => startDrag(drag, e) : undefined;
        return (
          <div key={l.key} className={`${l.className}${drag ? " drag" : ""}`} data-key={l.key} data-price={l.price}>
            <div className="ol-rule" onPointerDown={onDown} />
            <div className="ol-block" onPointerDown={onDown}>
              <span className="ol-label">{l.label}</span>
              {l.pnl && <span className={`ol-pnl ${l.pnl.up ? "up" : "down"}`}>{l.pnl.text}</span>}
              {l.tag && <span className="ol-tag">{l.tag}</span>}
              {l.grips.map((g) => (
                <span key={g.which} className={`ol-grip ${g.which}`} title={g.title} onPointerDown={(e) => startDrag(g.drag, e)}>
                  {g.which.toUpperCase()}
                </span>
              ))}
              {l.button && (
                <button
                  type="button" className="ol-x" title={l.button.title} aria-label={l.button.title}
                  onPointerDown={(e) => e.stopPropagation()}
                  onClick={() => act(l.button!.action)}
                >
                  ✕
                </button>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
