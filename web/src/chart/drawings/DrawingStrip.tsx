// The drawing strip down the pane's left side, the tools it starts and their Alt shortcuts.
import { useCallback, useEffect } from "react";
import { MousePointer2, Ruler, Shapes, Trash2, TrendingUp } from "lucide-react";
import type { PaneChart } from "../library/chartApi";
import { positionBoxPoints } from "./positionPoints";
import { shortcutTool } from "./shortcuts";
import type { MenuId } from "../library/menus";
import { DRAWING_TOOLS, shortcutText, type DrawingTool } from "../library/tables";

const POPUPS = [
  { id: "lines" as const, title: "Lines, fib and shapes", icon: TrendingUp },
  { id: "shapes" as const, title: "Arrows and shapes", icon: Shapes },
  { id: "positions" as const, title: "Positions and measurers", icon: Ruler },
];

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable;
}

export interface DrawingMenuAt {
  x: number;
  y: number;
  id: string;
  locked: boolean;
}

/**
 * Starting a drawing tool on the chart; a right click on a drawing opens its menu. In a shared grid only the
 * focused pane listens to the Alt shortcuts, and a pane covered by another view listens to none.
 */
export function useDrawingTools(
  chartRef: React.MutableRefObject<PaneChart | null>,
  o: { shared: boolean; focused: boolean; hidden?: boolean; setMenu: (m: MenuId | null) => void; onDrawingMenu: (at: DrawingMenuAt) => void },
): (tool: DrawingTool) => void {
  const { shared, focused, setMenu, onDrawingMenu } = o;
  const hidden = o.hidden ?? false;
  const startTool = useCallback((tool: DrawingTool) => {
    const chart = chartRef.current;
    setMenu(null);
    if (!chart) return;
    const dir = tool.direction;
    chart.createOverlay({
      name: tool.overlay,
      extendData: dir ? { direction: dir, hover: false } : undefined,
      onRightClick: (e) => onDrawingMenu({ x: e.x, y: e.y, id: e.overlayId, locked: e.locked }),
      onDrawEnd: dir
        ? (e) => {
          if (e.points.length >= 2) chart.overrideOverlay({ id: e.overlayId, points: positionBoxPoints(e.points[0], e.points[1], dir) });
        }
        : undefined,
      onMouseEnter: dir ? (e) => chart.overrideOverlay({ id: e.overlayId, extendData: { direction: dir, hover: true } }) : undefined,
      onMouseLeave: dir ? (e) => chart.overrideOverlay({ id: e.overlayId, extendData: { direction: dir, hover: false } }) : undefined,
    });
  }, [chartRef, setMenu, onDrawingMenu]);

  useEffect(() => {
    const takesKeys = !shared || focused;
    if (!takesKeys || hidden) return;
    const down = (e: KeyboardEvent) => {
      const tool = shortcutTool({
        key: e.key, code: e.code, altKey: e.altKey, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey,
        editable: isEditable(e.target),
      }, takesKeys);
      if (!tool) return;
      e.preventDefault();
      startTool(tool);
    };
    window.addEventListener("keydown", down);
    return () => window.removeEventListener("keydown", down);
  }, [shared, focused, hidden, startTool]);

  return startTool;
}

export function DrawingStrip({ menu, setMenu, startTool, chart }: {
  menu: MenuId | null;
  setMenu: (m: MenuId | null) => void;
  startTool: (tool: DrawingTool) => void;
  chart: () => PaneChart | null;
}) {
  return (
    <div className="chart-draw rail">
      <button type="button" className="cdt-btn" title="Cursor" aria-label="Cursor" onClick={() => setMenu(null)}>
        <MousePointer2 size={17} strokeWidth={1.7} />
      </button>
      {POPUPS.map((p, i) => {
        const tools = DRAWING_TOOLS.filter((t) => t.popup === p.title);
        const groups = [...new Set(tools.map((t) => t.group))];
        const Icon = p.icon;
        return (
          <div key={p.id} className="ctb-drop cdt-drop">
            <button type="button" className={`cdt-btn${menu === p.id ? " active" : ""}`} title={p.title} aria-label={p.title} onClick={() => setMenu(menu === p.id ? null : p.id)}>
              <Icon size={17} strokeWidth={1.7} />
            </button>
            {menu === p.id && (
              <div className="cdt-pop menu" style={{ top: i * 36 }}>
                {groups.map((g) => (
                  <div key={g}>
                    <div className="caption ctb-ivhead">{g}</div>
                    {tools.filter((t) => t.group === g).map((t) => (
                      <button key={t.label} type="button" className="menu-item cdt-item" onClick={() => startTool(t)}>
                        <span>{t.label}</span>
                        {t.key && <span className="cdt-pop-key">{shortcutText(t)}</span>}
                      </button>
                    ))}
                  </div>
                ))}
              </div>
            )}
          </div>
        );
      })}
      <span className="ctb-flex" />
      <button
        type="button" className="cdt-btn" title="Clear all drawings" aria-label="Clear all drawings"
        onClick={() => {
          setMenu(null);
          try {
            chart()?.removeOverlay();
          } catch {
            // nothing drawn
          }
        }}
      >
        <Trash2 size={17} strokeWidth={1.7} />
      </button>
    </div>
  );
}
