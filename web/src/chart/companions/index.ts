// What a chart shows beside its own bars: compared symbols, news and event dots, the forecast, and snapshots.
export { CompareBar } from "./CompareBar";
export { EventPopup } from "./EventPopup";
export { forecastColor, forecastLegendName } from "./forecast";
export type { SnapshotAction } from "./snapshot";
export { SnapshotMenu, takeSnapshot } from "./SnapshotMenu";
export { useCompare, type CompareState } from "./useCompare";
export { useForecast } from "./useForecast";
export { useNewsDots } from "./useNewsDots";
