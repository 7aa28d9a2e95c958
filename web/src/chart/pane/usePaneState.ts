// The pane's stored choices: interval, chart type, pinned and custom intervals, chart settings and the editor
// dock's height. Each change is written; once right after creation too.
import { useEffect, useState } from "react";
import { readChartSettings, readChartType, readCustom, readDockHeight, readFavs, readInterval, writeChartSettings, writeChartType, writeCustom, writeDockHeight, writeFavs, writeInterval, type ChartSettings } from "../library/chartKeys";

export function usePaneState() {
  const [interval, setInterval] = useState(readInterval);
  const [chartType, setChartType] = useState<string>(readChartType);
  const [favs, setFavs] = useState(readFavs);
  const [custom, setCustom] = useState(readCustom);
  const [chartSettings, setChartSettings] = useState<ChartSettings>(readChartSettings);
  const [dockHeight, setDockHeight] = useState(readDockHeight);

  useEffect(() => writeInterval(interval), [interval]);
  useEffect(() => writeChartType(chartType), [chartType]);
  useEffect(() => writeFavs(favs), [favs]);
  useEffect(() => writeCustom(custom), [custom]);
  useEffect(() => writeChartSettings(chartSettings), [chartSettings]);
  useEffect(() => writeDockHeight(dockHeight), [dockHeight]);

  return { interval, setInterval, chartType, setChartType, favs, setFavs, custom, setCustom, chartSettings, setChartSettings, dockHeight, setDockHeight };
}

export type PaneState = ReturnType<typeof usePaneState>;
