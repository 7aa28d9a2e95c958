// The chart-library indicators the pane registers once: the 60 script slots (`vaneCustom`N on the price pane,
// `vaneOsc`N in a pane of their own), which only show the rows the pane attached, and RSI over our own
// calculation.
import { registerIndicator, type IndicatorFigure } from "klinecharts";
import { fullCalc } from "./calc/builtinCalc";
import { keptCalc, slotData, type Row, type SlotDataRef } from "./slotRows";
import { SLOT_COUNT, SLOT_PREFIX, slotName } from "../library/tables";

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
