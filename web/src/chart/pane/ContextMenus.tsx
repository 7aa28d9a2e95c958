// The chart's two context menus: the price menu (right click on the chart) and a drawing's own menu. Both
// close at any press elsewhere and when the window loses focus, and stay 6 px inside the stage.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import type { Instrument } from "../../app/catalogue";
import { accountsStore, alertStore } from "../../trading";
import type { PaneChart } from "../library/chartApi";
import type { DrawingMenuAt } from "../drawings/DrawingStrip";
import type { LiveBars } from "../library/liveBars";
import { clampMenu } from "../library/menus";
import { formatPrice, orderItems } from "../trading/orderItems";

export interface PriceMenuAt {
  x: number;
  y: number;
  price: number;
}

export function useContextMenus(stageRef: React.RefObject<HTMLDivElement | null>) {
  const [ctx, setCtx] = useState<PriceMenuAt | null>(null);
  const [drawCtx, setDrawCtx] = useState<DrawingMenuAt | null>(null);
  const ctxMenuRef = useRef<HTMLDivElement>(null);
  const drawMenuRef = useRef<HTMLDivElement>(null);
  // A right click on a drawing also reaches the stage; its menu wins for a moment.
  const overlayMenuAt = useRef(0);

  useEffect(() => {
    if (!ctx && !drawCtx) return;
    const close = (e: Event) => {
      const t = e.target as Node | null;
      if (t && (ctxMenuRef.current?.contains(t) || drawMenuRef.current?.contains(t))) return;
      setCtx(null);
      setDrawCtx(null);
    };
    const blur = () => {
      setCtx(null);
      setDrawCtx(null);
    };
    window.addEventListener("pointerdown", close, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("pointerdown", close, true);
      window.removeEventListener("blur", blur);
    };
  }, [ctx, drawCtx]);

  useLayoutEffect(() => {
    const stage = stageRef.current;
    for (const [m, pos] of [[ctxMenuRef.current, ctx], [drawMenuRef.current, drawCtx]] as const) {
      if (!m || !pos || !stage) continue;
      const c = clampMenu(pos.x, pos.y, m.offsetWidth, m.offsetHeight, stage.clientWidth, stage.clientHeight);
      m.style.left = `${c.x}px`;
      m.style.top = `${c.y}px`;
    }
  }, [ctx, drawCtx, stageRef]);

  const openDrawingMenu = useCallback((at: DrawingMenuAt) => {
    overlayMenuAt.current = Date.now();
    setCtx(null);
    setDrawCtx(at);
  }, []);
  const openPriceMenu = useCallback((at: PriceMenuAt) => {
    if (Date.now() - overlayMenuAt.current < 250) return false;
    setDrawCtx(null);
    setCtx(at);
    return true;
  }, []);

  return { ctx, setCtx, drawCtx, setDrawCtx, ctxMenuRef, drawMenuRef, openDrawingMenu, openPriceMenu, overlayMenuAt };
}

export function PriceMenu({ at, menuRef, instrument, qty, live, current, paper, replay, chart, onClose, flash }: {
  at: PriceMenuAt;
  menuRef: React.RefObject<HTMLDivElement | null>;
  instrument: Instrument;
  qty: number;
  /** The chart's live moves of its newest bar, which decide the order kinds offered. */
  live: LiveBars;
  current: () => number;
  paper: boolean;
  replay: boolean;
  chart: PaneChart | null;
  onClose: () => void;
  flash: (text: string) => void;
}) {
  const sym = instrument.symbol;
  const lastClose = useSyncExternalStore(live.subscribe, current);
  const items = orderItems({ price: at.price, current: lastClose, qty, instrument, paper, replay });
  const priceText = formatPrice(at.price, instrument.tick);
  return (
    <div className="cp-ctx menu" ref={menuRef} role="menu" style={{ left: at.x, top: at.y }}>
      <button type="button" className="menu-item" onClick={() => {
        chart?.scrollToLatest();
        onClose();
      }}>Reset chart view</button>
      <button type="button" className="menu-item" onClick={() => {
        try {
          void navigator.clipboard?.writeText(priceText).then(() => flash("Copied"), () => {});
        } catch {
          // no clipboard
        }
        onClose();
      }}>Copy price {priceText}</button>
      <div className="menu-sep" />
      <button type="button" className="menu-item" onClick={() => {
        alertStore.add(sym, at.price);
        onClose();
      }}>Set alert at {priceText}</button>
      {items.length > 0 && <div className="menu-sep" />}
      {items.map((it) => (
        <button key={it.side} type="button" className={`menu-item ctx-item ${it.side}`} onClick={() => {
          accountsStore.placeOrder(sym, it.side, qty, at.price, it.kind);
          onClose();
        }}>{it.label}</button>
      ))}
    </div>
  );
}

export function DrawingMenu({ at, menuRef, chart, onClose }: {
  at: DrawingMenuAt;
  menuRef: React.RefObject<HTMLDivElement | null>;
  chart: PaneChart | null;
  onClose: () => void;
}) {
  return (
    <div className="cp-ctx menu" ref={menuRef} role="menu" style={{ left: at.x, top: at.y }}>
      <button type="button" className="menu-item" onClick={() => {
        chart?.overrideOverlay({ id: at.id, lock: !at.locked });
        onClose();
      }}>{at.locked ? "Unlock" : "Lock"}</button>
      <div className="menu-sep" />
      <button type="button" className="menu-item" onClick={() => {
        chart?.removeOverlay({ id: at.id });
        onClose();
      }}>Remove</button>
    </div>
  );
}
