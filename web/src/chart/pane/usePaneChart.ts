// The pane's chart: created on its element, restyled when settings change, fed the display bars (a full load
// on a new symbol or interval, else only the bars from the last shown; during replay the frame the replay
// position calls for) and disposed of with the pane. While the pane is covered by another view the chart is
// handed nothing, so it paints nothing; on return it is brought up to date at once.
import { useEffect, useMemo, useRef, useState } from "react";
import { tickDecimals } from "../../app/catalogue";
import type { StoredSettings } from "../../app/settings";
import type { Candle } from "../../bridge/records";
import type { PaneChart } from "../library/chartApi";
import { createPaneChart } from "../chartAdapter";
import { markHistory } from "./historyMarks";
import { registerPaneOverlays } from "../overlays";
import { planDisplay } from "../library/displayPlan";
import { RateLimiter } from "./rateLimiter";
import type { ChartSettings } from "../library/chartKeys";
import { throttleChartRepaint, type Where } from "../../app/throttle";
import { planReplayFrame, showReplayFrame, type ReplayMode } from "../replay";
import type { ChartData } from "./useChartData";

export function styleRecord(s: Readonly<StoredSettings>): unknown {
  const axis = {
    tickText: { color: s.axisTextColor, size: s.axisTextSize },
    axisLine: { color: s.axisLineColor },
  };
  const gridLine = { show: s.chartShowGrid, color: s.gridColor, style: s.gridStyle === "solid" ? "solid" : "dashed" };
  const crossLine = { show: s.chartShowCrosshair, line: { color: s.crosshairColor } };
  return {
    candle: {
      // The header names the instrument and interval; the library's own title would repeat the symbol key.
      tooltip: { title: { show: false } },
      bar: {
        upColor: s.candleUpColor, upBorderColor: s.candleUpColor, upWickColor: s.candleUpColor,
        downColor: s.candleDownColor, downBorderColor: s.candleDownColor, downWickColor: s.candleDownColor,
      },
    },
    grid: { show: s.chartShowGrid, horizontal: gridLine, vertical: gridLine },
    crosshair: { show: s.chartShowCrosshair, horizontal: crossLine, vertical: crossLine },
    xAxis: axis,
    yAxis: axis,
  };
}

export interface PaneChartView {
  chartEl: React.RefObject<HTMLDivElement | null>;
  chartRef: React.MutableRefObject<PaneChart | null>;
  chartReady: boolean;
}

export interface PaneChartInputs {
  settings: Readonly<StoredSettings>;
  chartSettings: ChartSettings;
  chartType: string;
  interval: number;
  symbolKey: string;
  tick: number;
  data: ChartData;
  replay: ReplayMode;
  /** The replay position, or null while no replay runs. */
  replayPosition: number | null;
  /** Every replay frame shown, with the bar at its position; while hidden, every position reached. */
  onReplayFrame: (bar: Candle) => void;
  /** The pane is covered by another view. */
  hidden?: boolean;
  /** Where the pane lies, for its turns in the frames the live views share. */
  place?: Where;
}

export function usePaneChart(p: PaneChartInputs): PaneChartView {
  const { settings, chartSettings, chartType, interval, symbolKey: key, tick, data: cd, replay, replayPosition } = p;
  const hidden = p.hidden ?? false;
  const { shownRef, display } = cd;
  const onReplayFrame = useRef(p.onReplayFrame);
  onReplayFrame.current = p.onReplayFrame;
  const chartEl = useRef<HTMLDivElement>(null);
  const chartRef = useRef<PaneChart | null>(null);
  const fittedRef = useRef<string>("");
  // The replay position last marked while hidden, so a playing replay fills paper orders bar by bar unseen.
  const markedHidden = useRef<number | null>(null);
  const [chartReady, setChartReady] = useState(false);

  // Creating the chart, watching its element's size, disposing of it.
  useEffect(() => {
    const el = chartEl.current;
    if (!el) return;
    registerPaneOverlays();
    const chart = createPaneChart(el);
    if (!chart) return;
    chartRef.current = chart;
    shownRef.current = { appliedKey: "", lastApplied: 0 };
    fittedRef.current = "";
    const ro = new ResizeObserver(() => chart.resize());
    ro.observe(el);
    setChartReady(true);
    return () => {
      ro.disconnect();
      chartRef.current = null;
      setChartReady(false);
      chart.dispose();
    };
  }, [shownRef]);

  // Colours, grid, crosshair, axes, scale and time zone.
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    chart.setStyles(styleRecord(settings));
    chart.setScale(settings.scaleMode, chartSettings.invert);
    chart.setTimezone(settings.chartTimezone);
  }, [chartReady, settings, chartSettings.invert]);

  useEffect(() => {
    const chart = chartRef.current;
    if (!chart) return;
    chart.setLastPriceShown(chartSettings.lastPrice);
    chart.setTooltipRule(chartSettings.indTip);
  }, [chartReady, chartSettings]);

  useEffect(() => {
    chartRef.current?.setCandleType(chartType);
  }, [chartReady, chartType]);

  // The redraw nudge: flips the chart layer's transform so the web view repaints it, at most every 100 ms.
  // One put off runs in the pane's turn of the shared frames, so the repaint it causes falls in a frame that
  // paints this part of the page anyway.
  const place = p.place;
  const nudge = useMemo(() => {
    let put: (() => void) | null = null;
    const turn = throttleChartRepaint(() => put?.(), () => 0, place);
    return new RateLimiter(() => {
      const el = chartEl.current;
      if (el) el.style.transform = el.style.transform === "translateZ(0)" ? "none" : "translateZ(0)";
    }, 100, undefined, (run) => {
      put = run;
      turn();
    });
  }, [place]);
  useEffect(() => () => nudge.cancel(), [nudge]);

  // Showing the display bars: after every render that changed them, and for every live move of the newest bar,
  // which changes the display bars in place without a render.
  // The display array stays the same while live bars extend it; the loaded data changes with every new bar.
  const loaded = cd.data;
  const barCount = loaded.bars.length;
  const barsSymbol = loaded.symbol;
  const show = useRef(() => {});
  show.current = () => {
    const chart = chartRef.current;
    if (!chart || barCount === 0 || barsSymbol !== key) return;
    if (hidden) {
      if (replayPosition === null || replayPosition === (markedHidden.current ?? replay.lastFrame?.position)) return;
      markedHidden.current = replayPosition;
      const bar = display[Math.max(0, Math.min(display.length - 1, replayPosition))];
      if (bar) onReplayFrame.current(bar);
      return;
    }
    markedHidden.current = null;
    if (replayPosition !== null) {
      // A new history (the key reset to "") is shown afresh even at the same position.
      if (shownRef.current.appliedKey !== "replay") {
        replay.lastFrame = null;
        shownRef.current = { ...shownRef.current, appliedKey: "replay" };
      }
      const { plan, frame } = planReplayFrame(replay.lastFrame, replayPosition, key, interval, display);
      showReplayFrame(chart, plan, key, tickDecimals(tick), interval, () => nudge.request());
      replay.lastFrame = frame;
      if (plan.kind !== "none" && frame?.bar) onReplayFrame.current(frame.bar);
      return;
    }
    const { plan, next } = planDisplay(shownRef.current, display, interval);
    if (plan.kind === "full") {
      chart.clearData();
      chart.setPeriod(interval);
      if (fittedRef.current !== key) {
        chart.setDecimals(key, tickDecimals(tick), 0);
        fittedRef.current = key;
      }
      chart.replaceData(plan.bars);
      markHistory("tickvane:history:shown");
    } else if (plan.kind === "update") {
      for (const b of plan.bars) chart.updateBar(b);
      nudge.request();
    }
    shownRef.current = next;
  };
  useEffect(() => {
    show.current();
  }, [chartReady, loaded, display, interval, barsSymbol, barCount, key, tick, nudge, shownRef, replay, replayPosition, hidden]);
  const { live } = cd;
  useEffect(() => live.subscribe(() => show.current()), [live]);

  return { chartEl, chartRef, chartReady };
}
