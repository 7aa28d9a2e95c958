// The chart's indicators as the pane and the editor see them: the list and its slots, the legend, the settings
// and Indicators dialogs, the saved scripts. The chart adapter wires the calculation modules in directly.
export { ChartLegend } from "./ChartLegend";
export { IndicatorSettings } from "./IndicatorSettings";
export { IndicatorsDialog } from "./IndicatorsDialog";
export type { IndicatorRecord } from "./indicators";
export { savedScripts } from "./savedScripts";
export { useIndicatorSlots, type IndicatorSlots } from "./useIndicatorSlots";
