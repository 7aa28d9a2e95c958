// The indicator legend at the chart's top left.
export function ChartLegend() {
  return <div className="cp-legend" data-slot="legend" />;
}
