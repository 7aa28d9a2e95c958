// One live candlestick chart of the workspace: toolbar, drawing strip, the chart with its header and time-zone
// control, menus and alert lines. Bars come from the instrument's market-data source (`useChartData`); the
// chart library sits behind `PaneChart` (`usePaneChart`). Each concern has a file of its own: the pane's beside
// this one, the features' in the chart's other folders.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Instrument } from "../../app/catalogue";
import { useSettings } from "../../app/settings";
import { placeOf } from "../../app/throttle";
import type { MarketDataSource } from "../../market/source";
import type { Candle, MarketEvent } from "../../bridge/records";
import { ChartHeader } from "./ChartHeader";
import { ChartLegend, IndicatorSettings, IndicatorsDialog, useIndicatorSlots } from "../indicators";
import { ChartToolbar } from "./ChartToolbar";
import { EventPopup, takeSnapshot, useCompare, useForecast, useNewsDots, type SnapshotAction } from "../companions";
import { DrawingMenu, PriceMenu, useContextMenus } from "./ContextMenus";
import { DrawingStrip, useDrawingTools } from "../drawings/DrawingStrip";
import { DETACHED_BAR_HEIGHT, EditorDock, useEditorDock } from "../scripts";
import { barsUpTo, ReplayBar, ReplayButton, ReplayHint, useReplay, useReplayPick } from "../replay";
import { menuPrice } from "../trading/orderItems";
import type { MenuId } from "../library/menus";
import { SharedSlot } from "./SharedSlot";
import { TimezoneControl } from "./TimezoneControl";
import { TradingLines } from "../trading/TradingLines";
import { activeBroker } from "../../trading";
import { useAlertLines } from "../trading/useAlertLines";
import { useChartData } from "./useChartData";
import { usePaneChart } from "./usePaneChart";
import { useHeld } from "./useHeld";
import { usePaneState } from "./usePaneState";
import "./chartPane.css";
import "../companions/companions.css";

const NO_BARS: readonly Candle[] = [];

export interface ChartPaneProps {
  marketData: MarketDataSource;
  events: readonly MarketEvent[];
  instrument: Instrument;
  qty: number;
  forecastOn: boolean;
  onForecastToggle: (on: boolean) => void;
  onPrice?: (price: number) => void;
  onSetSymbol?: (inst: Instrument) => void;
  shared?: boolean;
  focused?: boolean;
  /** Covered by another view: the pane keeps everything, merges its live bars and paints nothing. */
  hidden?: boolean;
}

function ChartPaneImpl(props: ChartPaneProps) {
  const { marketData, instrument, qty, forecastOn, onForecastToggle, onSetSymbol } = props;
  const shared = props.shared ?? false;
  const focused = props.focused ?? false;
  const hidden = props.hidden ?? false;
  const key = instrument.dbSymbol;
  const sym = instrument.symbol;
  const [settings, updateSettings] = useSettings();
  const state = usePaneState();
  const { interval, chartType, chartSettings, dockHeight } = state;

  const [menu, setMenu] = useState<MenuId | null>(null);
  const [flashText, setFlashText] = useState("");
  const [indicatorsOpen, setIndicatorsOpen] = useState(false);
  const [settingsFor, setSettingsFor] = useState<string | null>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const [place] = useState(() => placeOf(() => paneRef.current));
  const data = useChartData(marketData, key, sym, interval, props.onPrice, place);
  const replay = useReplay(data.display, data.shownRef);
  data.replayRef.current = replay.replaying;
  const { chartEl, chartRef, chartReady } = usePaneChart({
    settings, chartSettings, chartType, interval, symbolKey: key, tick: instrument.tick, data,
    replay: replay.mode, replayPosition: replay.state ? replay.state.position : null,
    onReplayFrame: (bar) => activeBroker.mark(sym, bar.close, "replay", undefined, bar.time * 1000), hidden, place,
  });
  const chart = chartReady ? chartRef.current : null;
  useReplayPick(replay, chartEl, chart);
  const { hasBars } = data;
  // During replay the chart, the indicators and the trading views see the bars up to the position only.
  const shownBar = hasBars ? replay.shownBar : undefined;
  // The price at the position in replay, else the newest close: read when needed, since live bars move it
  // without rendering the pane.
  const replayAt = replay.replaying ? replay.position : -1;
  const display = data.display;
  const currentPrice = useCallback((): number => {
    if (!hasBars) return 0;
    const b = replayAt >= 0 ? display[replayAt] : display[display.length - 1];
    return b ? b.close : 0;
  }, [hasBars, display, replayAt]);
  const ownBars = data.data.symbol === key ? data.data.bars : [];
  const slotBars = useMemo(
    () => (replay.replaying && shownBar ? barsUpTo(ownBars, shownBar.time + interval * 60) : ownBars),
    [ownBars, replay.replaying, shownBar, interval],
  );
  useAlertLines(chart, sym, instrument.tick, hasBars, useHeld(hasBars ? data.data.bars[data.data.bars.length - 1].time : 0, hidden));
  // While covered, what the chart is drawn from stays as it was last shown; on return it catches up at once.
  const slotInputs = useHeld({
    bars: slotBars, displayCount: hasBars ? replay.shownCount : 0, loadedCount: hasBars ? data.display.length : 0,
    displayLast: shownBar ? shownBar.time : 0,
  }, hidden);
  const slots = useIndicatorSlots({
    chart, ...slotInputs,
    interval, timezone: settings.chartTimezone, symbolKey: key, tick: instrument.tick, paneEl: paneRef,
  });
  const displayBars = hasBars ? data.display : NO_BARS;
  const shownBars = useMemo(
    () => (replay.replaying ? displayBars.slice(0, replay.shownCount) : displayBars),
    [displayBars, replay.replaying, replay.shownCount],
  );
  const compare = useCompare(chart, instrument, useHeld(shownBars, hidden), interval);
  const newsUntil = replay.replaying && shownBar ? shownBar.time + interval * 60 : null;
  const news = useNewsDots(chart, useHeld(props.events, hidden), useHeld(displayBars, hidden), interval, useHeld(newsUntil, hidden));
  // The forecast is built from every loaded bar, so during a replay it would show the replay's future.
  const forecast = useForecast({
    chart, on: forecastOn, bars: useHeld(hasBars ? data.data.bars : NO_BARS, hidden), interval, shared, focused, replaying: replay.replaying,
  });
  // The candles and the chart's own price tooltip keep below the legend block as drawn, whatever its rows hold.
  const [legendBottom, setLegendBottom] = useState(0);
  useEffect(() => {
    chart?.setTopClear(legendBottom);
  }, [chart, legendBottom]);
  const settingsRec = settingsFor ? slots.list.find((r) => r.id === settingsFor) : undefined;
  const dock = useEditorDock(slots, key, settings.chartTimezone);
  const editingRec = slots.editing ? slots.list.find((r) => r.id === slots.editing!.id && r.kind === "script") : undefined;
  const [dragHeight, setDragHeight] = useState<number | null>(null);
  const shownDock = editingRec ? (dock.detached ? DETACHED_BAR_HEIGHT : dragHeight ?? dockHeight) : 0;
  const onDockResize = useCallback((h: number, done: boolean) => {
    if (done) {
      state.setDockHeight(h);
      setDragHeight(null);
    } else setDragHeight(h);
  }, [state.setDockHeight]);
  const menus = useContextMenus(stageRef);
  const startTool = useDrawingTools(chartRef, { shared, focused, hidden, setMenu, onDrawingMenu: menus.openDrawingMenu });

  const flash = useCallback((text: string) => {
    setFlashText(text);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlashText(""), 1600);
  }, []);
  useEffect(() => () => {
    if (flashTimer.current) clearTimeout(flashTimer.current);
  }, []);

  // Toolbar menus close on a press outside every drop-down.
  useEffect(() => {
    if (!menu) return;
    const down = (e: PointerEvent) => {
      const t = e.target as Element | null;
      if (!t?.closest?.(".ctb-drop")) setMenu(null);
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [menu]);

  const onSnapshot = (action: SnapshotAction) => {
    const c = chartRef.current;
    if (c) void takeSnapshot(c, action, instrument, interval, settings).then(flash);
  };

  const setIntervalTo = useCallback((m: number) => {
    state.setInterval(m);
    setMenu(null);
  }, [state.setInterval]);

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const c = chartRef.current;
    const el = chartEl.current;
    const stage = stageRef.current;
    if (Date.now() - menus.overlayMenuAt.current < 250 || !c || !el || !stage) return;
    const r = el.getBoundingClientRect();
    const p = c.fromPixel(e.clientX - r.left, e.clientY - r.top);
    if (!p || p.value === undefined) return;
    const s = stage.getBoundingClientRect();
    if (menus.openPriceMenu({ x: e.clientX - s.left, y: e.clientY - s.top, price: menuPrice(p.value, instrument.tick) })) setMenu(null);
  };

  const bg = settings.chartBgMode === "gradient"
    ? `linear-gradient(to bottom, ${settings.chartBgColor}, ${settings.chartBgColor2})`
    : settings.chartBgColor;

  const toolbar = (
    <ChartToolbar
      sym={sym} state={state} menu={menu} setMenu={setMenu} setIntervalTo={setIntervalTo}
      settings={settings} updateSettings={updateSettings}
      indicatorsActive={indicatorsOpen || slots.list.some((i) => i.visible)} onIndicators={() => setIndicatorsOpen((o) => !o)}
      forecastOn={forecastOn} onForecastToggle={onForecastToggle} flashText={flashText}
      replay={<ReplayButton replay={replay} display={data.display} menu={menu} setMenu={setMenu} />}
      compare={compare} forecasting={forecast.busy} onSnapshot={onSnapshot}
    />
  );
  const strip = <DrawingStrip menu={menu} setMenu={setMenu} startTool={startTool} chart={() => chartRef.current} />;

  return (
    <div className={`chart-pane${shared ? " shared" : ""}${focused ? " focused" : ""}`} data-symbol={sym} data-interval={interval} data-type={chartType} ref={paneRef}>
      <SharedSlot shared={shared} focused={focused} target="chart-toolbar-shared">{toolbar}</SharedSlot>
      <div className="cp-row">
        <SharedSlot shared={shared} focused={focused} target="chart-draw-shared">{strip}</SharedSlot>
        <div className="cp-stage" ref={stageRef} onContextMenu={onContextMenu} style={{ "--cp-dock": `${shownDock}px` } as React.CSSProperties}>
          <div className="cp-bg" style={{ background: bg }} />
          <div className="cp-chart" ref={chartEl} />
          <TradingLines
            chart={chart} instrument={instrument} live={data.live} current={currentPrice} newestClose={data.newestClose}
            enabled={hasBars && settings.showOrdersOnChart && !hidden} paper={settings.activeBroker === "paper"}
          />
          <ChartHeader instrument={instrument} interval={interval} onSetSymbol={onSetSymbol} synthetic={data.synthetic} />
          <ChartLegend
            slots={slots} forecastOn={forecastOn} forecastReal={forecast.real} onForecastOff={() => onForecastToggle(false)}
            settingsFor={settingsFor} onSettings={setSettingsFor} onOpenIndicators={() => setIndicatorsOpen(true)}
            onBottom={setLegendBottom}
          />
          <TimezoneControl />
          <ReplayHint replay={replay} />
          <ReplayBar replay={replay} count={hasBars ? data.display.length : 0} />
          {news.pop && <EventPopup event={news.pop.event} x={news.pop.x} onClose={news.close} />}
          {menus.ctx && (
            <PriceMenu
              at={menus.ctx} menuRef={menus.ctxMenuRef} instrument={instrument} qty={qty} live={data.live} current={currentPrice}
              paper={settings.activeBroker === "paper"} replay={replay.replaying} chart={chartRef.current}
              onClose={() => menus.setCtx(null)} flash={flash}
            />
          )}
          {menus.drawCtx && (
            <DrawingMenu at={menus.drawCtx} menuRef={menus.drawMenuRef} chart={chartRef.current} onClose={() => menus.setDrawCtx(null)} />
          )}
          {editingRec && (
            <EditorDock rec={editingRec} slots={slots} dock={dock} instrument={instrument} height={shownDock} onResize={onDockResize} />
          )}
        </div>
      </div>
      {settingsRec && <IndicatorSettings rec={settingsRec} slots={slots} onClose={() => setSettingsFor(null)} />}
      {indicatorsOpen && <IndicatorsDialog slots={slots} onClose={() => setIndicatorsOpen(false)} />}
    </div>
  );
}

/** Redrawn only when an input other than its callbacks changes. */
export const ChartPane = memo(ChartPaneImpl, (a, b) =>
  a.marketData === b.marketData && a.instrument === b.instrument && a.events === b.events && a.qty === b.qty &&
  a.forecastOn === b.forecastOn && a.shared === b.shared && a.focused === b.focused && a.hidden === b.hidden &&
  Boolean(a.onSetSymbol) === Boolean(b.onSetSymbol) && Boolean(a.onPrice) === Boolean(b.onPrice));
