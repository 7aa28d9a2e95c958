// The chart-library indicators the pane registers once: the 60 script slots (`vaneCustom`N on the price pane,
// `vaneOsc`N in a pane of their own), which only show the rows the pane attached, and RSI over our own
// calculation.
import { registerIndicator, type IndicatorFigure, type KLineData } from "klinecharts";
import { fullCalc } from "./builtinCalc";
import { rowsForDataFrom, type IndicatorPlan, type SlotRow } from "./scriptPlots";
import { SLOT_COUNT, SLOT_PREFIX, slotName } from "./tables";

/** What a slot indicator carries: the plan's rows and styles, the name and decimals for its tooltip. */
export interface SlotData {
  plan: IndicatorPlan;
  name: string;
  decimals: number;
}

/**
 * The chart library deep-copies plain extend data (a Map would arrive empty), but keeps a function as it is,
 * so a slot indicator carries a getter.
 */
export type SlotDataRef = () => SlotData;

function slotData(extendData: unknown): SlotData | undefined {
  return typeof extendData === "function" ? (extendData as SlotDataRef)() : undefined;
}

type Row = SlotRow & { base?: number };

const LINE_KEYS = ["l0", "l1", "l2", "l3", "l4", "l5"] as const;
const LEVEL_KEYS = ["h0", "h1", "h2"] as const;

function figures(withLevels: boolean): IndicatorFigure<Row>[] {
  const out: IndicatorFigure<Row>[] = [{
    key: "b0", title: "", type: "bar",
    // Columns stand on the histogram's own base, not on the axis floor.
    attrs: ({ data, coordinate, yAxis }) => {
      const v = coordinate.current.b0;
      if (typeof v !== "number") return null;
      const by = yAxis.convertToPixel(data.current?.base ?? 0);
      return { y: Math.min(by, v), height: Math.max(1, Math.abs(by - v)) };
    },
    styles: ({ indicator }) => {
      const c = slotData(indicator.extendData)?.plan.hist?.color ?? "#42a5f5";
      return { color: c, borderColor: c, style: "fill" };
    },
  }];
  LINE_KEYS.forEach((key, k) => out.push({
    key, title: "", type: "line",
    styles: ({ indicator }) => {
      const l = slotData(indicator.extendData)?.plan.lines[k];
      return { color: l?.color ?? "#42a5f5", size: l?.width ?? 1, style: "solid" };
    },
  }));
  if (withLevels) LEVEL_KEYS.forEach((key, k) => out.push({
    key, title: "", type: "line",
    styles: ({ indicator }) => {
      const h = slotData(indicator.extendData)?.plan.levels[k];
      return { color: h?.color ?? "#787b86", size: 1, style: "dashed", dashedValue: [4, 4] };
    },
  }));
  return out;
}

/**
 * The rows for the chart's bars, with the histogram's base on each. With the rows this gave before for the
 * same array (the chart replaced its last bar or appended bars in place), only the rows from the last bar on
 * are written again: the bars before it can no longer change.
 */
export function slotCalc(data: readonly KLineData[], sd: SlotData | undefined, prev?: Row[]): Row[] {
  const from = prev ? Math.max(0, prev.length - 1) : 0;
  const rows = rowsForDataFrom(sd?.plan.rows, data, prev ?? new Array<Row>(data.length), from) as Row[];
  const base = sd?.plan.hist?.base;
  if (base === undefined || base === 0) return rows;
  for (let i = from; i < rows.length; i++) if (rows[i].b0 !== undefined) rows[i] = { ...rows[i], base };
  return rows;
}

/** Each slot indicator's last rows, with the plan and bars they were made for. */
const lastRows = new WeakMap<object, { sd: SlotData | undefined; data: readonly KLineData[]; rows: Row[] }>();

function keptCalc(data: readonly KLineData[], indicator: object, sd: SlotData | undefined): Row[] {
  const k = lastRows.get(indicator);
  const same = k !== undefined && k.sd === sd && k.data === data && data.length >= k.rows.length;
  const rows = slotCalc(data, sd, same ? k.rows : undefined);
  lastRows.set(indicator, { sd, data, rows });
  return rows;
}

function register(name: string, withLevels: boolean): void {
  registerIndicator<Row, number, SlotDataRef>({
    name,
    shortName: "",
    figures: figures(withLevels),
    calc: (dataList, indicator) => keptCalc(dataList, indicator, slotData(indicator.extendData)),
    createTooltipDataSource: ({ indicator, crosshair }) => {
      const sd = slotData(indicator.extendData);
      const result = indicator.result as Row[];
      const i = typeof crosshair.dataIndex === "number" ? crosshair.dataIndex : result.length - 1;
      const row = result[i] ?? {};
      const legends = (sd?.plan.lines ?? []).map((l, k) => {
        const v = row[LINE_KEYS[k]];
        return { title: "", value: { text: typeof v === "number" ? v.toFixed(sd?.decimals ?? 2) : "n/a", color: l.color } };
      });
      return { name: sd?.name ?? "", calcParamsText: "", features: [], legends };
    },
  });
}

function registerRsi(): void {
  const fig = (n: number) => ({ key: `rsi${n}`, title: `RSI${n}: `, type: "line" });
  registerIndicator<Record<string, number | undefined>, number>({
    name: "RSI",
    shortName: "RSI",
    calcParams: [6, 12, 24],
    figures: [fig(1), fig(2), fig(3)],
    regenerateFigures: (params) => params.map((_, i) => fig(i + 1)),
    calc: (dataList, indicator) => fullCalc("RSI", indicator.calcParams, indicator.figures.map((f) => f.key), dataList),
  });
}

let registered = false;

export function registerSlotIndicators(): void {
  if (registered) return;
  registered = true;
  for (let s = 0; s < SLOT_COUNT; s++) {
    register(slotName(SLOT_PREFIX.custom, s), false);
    register(slotName(SLOT_PREFIX.osc, s), true);
  }
  registerRsi();
}
