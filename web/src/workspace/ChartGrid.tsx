// The chart grid: one chart pane per visible cell, link-group chips, the focus outline and the dividers.
import { memo, useCallback, useEffect, useMemo, useRef } from "react";
import type { Instrument } from "../app/catalogue";
import { ChartPane } from "../chart/pane/ChartPane";
import { MarketDataSource } from "../market/source";
import type { BookSnapshot, MarketEvent } from "../bridge/records";
import { LinkGroup } from "./LinkGroup";
import {
  dividerPositions, dragWeights, gridTemplate, layoutDef, visibleCells, weightsFor, type GridState, type LinkIndex,
} from "./state";

// One source per instrument record, kept while the record is unchanged.
const sources = new WeakMap<Instrument, MarketDataSource>();
export function sourceFor(inst: Instrument): MarketDataSource {
  let s = sources.get(inst);
  if (!s) {
    s = new MarketDataSource(inst);
    sources.set(inst, s);
  }
  return s;
}

interface CellProps {
  index: number;
  instrument: Instrument;
  focused: boolean;
  events: readonly MarketEvent[];
  qty: number;
  forecastOn: boolean;
  group: LinkIndex | null;
  showChip: boolean;
  shared: boolean;
  /** Covered by another view: kept, not painted. */
  hidden: boolean;
  actions: CellActions;
}

interface CellActions {
  focus(i: number): void;
  cycle(i: number): void;
  setSymbol(i: number, inst: Instrument): void;
  forecast(on: boolean): void;
  book(inst: Instrument, price: number): void;
}

function GridCellImpl(p: CellProps) {
  const { index, instrument, actions } = p;
  const marketData = sourceFor(instrument);
  const onSetSymbol = useCallback((inst: Instrument) => actions.setSymbol(index, inst), [actions, index]);
  const onPrice = useCallback((price: number) => actions.book(instrument, price), [actions, instrument]);
  return (
    <div
      className={`grid-cell${p.focused && p.shared ? " focused" : ""}`}
      data-cell={index}
      onPointerDownCapture={() => actions.focus(index)}
    >
      <ChartPane
        marketData={marketData}
        events={p.events}
        instrument={instrument}
        qty={p.qty}
        forecastOn={p.forecastOn}
        onForecastToggle={actions.forecast}
        onPrice={p.focused ? onPrice : undefined}
        onSetSymbol={p.shared ? onSetSymbol : undefined}
        shared={p.shared}
        focused={p.focused}
        hidden={p.hidden}
      />
      {p.showChip && <LinkGroup group={p.group} onCycle={() => actions.cycle(index)} />}
    </div>
  );
}

/** Redrawn only when an input other than its callbacks changes. */
export const GridCell = memo(GridCellImpl, (a, b) =>
  a.index === b.index && a.instrument === b.instrument && a.focused === b.focused && a.events === b.events &&
  a.qty === b.qty && a.forecastOn === b.forecastOn && a.group === b.group && a.showChip === b.showChip && a.shared === b.shared && a.hidden === b.hidden);

export interface ChartGridProps {
  grid: GridState;
  colWeights: number[];
  rowWeights: number[];
  onWeights: (axis: "col" | "row", w: number[]) => void;
  events: readonly MarketEvent[];
  qty: number;
  forecastOn: boolean;
  onForecastToggle: (on: boolean) => void;
  onFocus: (i: number) => void;
  onCycleGroup: (i: number) => void;
  onSetCellSymbol: (i: number, inst: Instrument) => void;
  onBook: (inst: Instrument, book: BookSnapshot) => void;
  /** Another view covers the grid: its panes stay as they are and are not painted. */
  hidden?: boolean;
}

export function ChartGrid(props: ChartGridProps) {
  const { grid } = props;
  const def = layoutDef(grid.layout);
  const cells = visibleCells(grid);
  const shared = cells.length > 1;
  const cols = weightsFor(props.colWeights, def.cols);
  const rows = weightsFor(props.rowWeights, def.rows);
  const gridEl = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const dragStop = useRef<(() => void) | null>(null);
  useEffect(() => () => dragStop.current?.(), []);

  // Stable callbacks: cells are memoised without them.
  const actions = useMemo<CellActions>(() => ({
    focus: (i) => latest.current.onFocus(i),
    cycle: (i) => latest.current.onCycleGroup(i),
    setSymbol: (i, inst) => latest.current.onSetCellSymbol(i, inst),
    forecast: (on) => latest.current.onForecastToggle(on),
    book: (inst) => {
      void sourceFor(inst).loadBook().then((b) => {
        const g = latest.current.grid;
        if (g.cells[g.focused] === inst) latest.current.onBook(inst, b);
      });
    },
  }), []);

  const startDrag = (axis: "col" | "row", t: number, e: React.PointerEvent) => {
    const el = gridEl.current;
    if (!el) return;
    e.preventDefault();
    const w0 = axis === "col" ? cols : rows;
    const r = el.getBoundingClientRect();
    const L = axis === "col" ? r.width : r.height;
    const p0 = axis === "col" ? e.clientX : e.clientY;
    let cur = w0;
    const body = document.body.style;
    const prev = { cursor: body.cursor, select: body.userSelect };
    body.cursor = axis === "col" ? "col-resize" : "row-resize";
    body.userSelect = "none";
    const move = (ev: PointerEvent) => {
      cur = dragWeights(w0, t, p0, axis === "col" ? ev.clientX : ev.clientY, L);
      if (axis === "col") el.style.gridTemplateColumns = gridTemplate(cur);
      else el.style.gridTemplateRows = gridTemplate(cur);
      const divs = el.querySelectorAll<HTMLElement>(`.grid-divider.${axis}`);
      dividerPositions(cur).forEach((pos, i) => {
        const d = divs[i];
        if (d) d.style[axis === "col" ? "left" : "top"] = `${pos}%`;
      });
    };
    const end = (commit: boolean) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      body.cursor = prev.cursor;
      body.userSelect = prev.select;
      dragStop.current = null;
      if (commit) latest.current.onWeights(axis, cur);
    };
    const up = () => end(true);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    dragStop.current = () => end(false);
  };

  return (
    <div
      className="chart-grid"
      ref={gridEl}
      data-layout={grid.layout}
      style={{ gridTemplateColumns: gridTemplate(cols), gridTemplateRows: gridTemplate(rows) }}
    >
      {cells.map((inst, i) => (
        <GridCell
          key={i}
          index={i}
          instrument={inst}
          focused={grid.focused === i}
          events={props.events}
          qty={props.qty}
          forecastOn={props.forecastOn}
          group={grid.groups[i] ?? null}
          showChip={shared}
          shared={shared}
          hidden={props.hidden ?? false}
          actions={actions}
        />
      ))}
      {shared && dividerPositions(cols).map((pos, t) => (
        <div key={`c${t}`} className="grid-divider col" style={{ left: `${pos}%` }} onPointerDown={(e) => startDrag("col", t, e)} />
      ))}
      {shared && dividerPositions(rows).map((pos, t) => (
        <div key={`r${t}`} className="grid-divider row" style={{ top: `${pos}%` }} onPointerDown={(e) => startDrag("row", t, e)} />
      ))}
    </div>
  );
}
