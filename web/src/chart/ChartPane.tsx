// One live candlestick chart of the workspace: toolbar, drawing strip, the chart with its header and time-zone
// control, menus and alert lines. Bars come from the instrument's market-data source; the chart library sits
// behind `PaneChart`.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { MousePointer2, Ruler, Settings as Gear, Shapes, Trash2, TrendingUp, Camera } from "lucide-react";
import { tickDecimals, type Instrument } from "../app/catalogue";
import { useSettings, type StoredSettings } from "../app/settings";
import { throttleRepaint } from "../app/throttle";
import { peekHistory, type MarketDataSource } from "../market/source";
import type { Candle, MarketEvent } from "../market/types";
import { accountsStore, activeBroker, alertStore } from "../trading";
import type { PaneChart } from "./chartApi";
import { createPaneChart } from "./chartAdapter";
import { loadIndicators } from "./indicators";
import { INTERVALS, INTERVAL_CATEGORIES, parseInterval } from "./intervals";
import { ALERT_GROUP, ALERT_OVERLAY, registerPaneOverlays } from "./overlays";
import {
  applyCustomText, clampMenu, enabledIntervals, formatPrice, intervalName, LiveMerger, menuPrice, mergeBar,
  moreButtonText, orderItems, pinnedIntervals, planDisplay, positionBoxPoints, RateLimiter, readChartSettings,
  readChartType, readCustom, readDockHeight, readFavs, readInterval, removeCustom, shortcutTool, toggleFav,
  writeChartSettings, writeChartType, writeCustom, writeDockHeight, writeFavs, writeInterval, type ChartSettings,
  type IndTip, type ShownState,
} from "./paneLogic";
import { resampleBars, fillGaps } from "./resample";
import { SymbolPicker } from "./SymbolPicker";
import { TradingLines } from "./TradingLines";
import { CHART_TYPES, chartTypeLabel, DRAWING_TOOLS, exchangeLabel, shortcutText, TIME_ZONES, type DrawingTool } from "./tables";
import { timezoneOffsetHours, timezoneOffsetLabel } from "./timezone";
import "./chartPane.css";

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
}

type MenuId = "intervals" | "type" | "replay" | "snapshot" | "settings" | "lines" | "shapes" | "positions";

interface Loaded {
  symbol: string;
  bars: readonly Candle[];
}

const EMPTY: Loaded = { symbol: "", bars: [] };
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

function styleRecord(s: Readonly<StoredSettings>): unknown {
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

/** Content that goes into the grid's shared strip when the pane is shared, in place otherwise. */
function Slot({ shared, focused, target, children }: { shared: boolean; focused: boolean; target: string; children: ReactNode }) {
  const [el, setEl] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => {
    setEl(shared ? document.getElementById(target) : null);
  }, [shared, target, focused]);
  if (!shared) return <>{children}</>;
  if (!focused || !el) return null;
  return createPortal(children, el);
}

function ChartPaneImpl(props: ChartPaneProps) {
  const { marketData, instrument, qty, forecastOn, onForecastToggle, onSetSymbol } = props;
  const shared = props.shared ?? false;
  const focused = props.focused ?? false;
  const key = instrument.dbSymbol;
  const sym = instrument.symbol;
  const [settings, updateSettings] = useSettings();

  const [interval, setIntervalState] = useState(readInterval);
  const [chartType, setChartType] = useState<string>(readChartType);
  const [favs, setFavs] = useState(readFavs);
  const [custom, setCustom] = useState(readCustom);
  const [chartSettings, setChartSettings] = useState<ChartSettings>(readChartSettings);
  const [dockHeight] = useState(readDockHeight);
  const [data, setData] = useState<Loaded>(EMPTY);
  const [menu, setMenu] = useState<MenuId | null>(null);
  const [tzOpen, setTzOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [ctx, setCtx] = useState<{ x: number; y: number; price: number } | null>(null);
  const [drawCtx, setDrawCtx] = useState<{ x: number; y: number; id: string; locked: boolean } | null>(null);
  const [flashText, setFlashText] = useState("");
  const [customText, setCustomText] = useState("");
  const [indicatorsOpen, setIndicatorsOpen] = useState(false);
  const [indicators] = useState(loadIndicators);
  const [alertsVersion, setAlertsVersion] = useState(0);
  const [chartReady, setChartReady] = useState(false);

  const stageRef = useRef<HTMLDivElement>(null);
  const chartEl = useRef<HTMLDivElement>(null);
  const chartRef = useRef<PaneChart | null>(null);
  const shownRef = useRef<ShownState>({ appliedKey: "", lastApplied: 0 });
  const fittedRef = useRef<string>("");
  const replayRef = useRef(false);
  const onPriceRef = useRef(props.onPrice);
  onPriceRef.current = props.onPrice;
  const overlayMenuAt = useRef(0);
  const ctxMenuRef = useRef<HTMLDivElement>(null);
  const drawMenuRef = useRef<HTMLDivElement>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const display = useMemo(() => fillGaps(resampleBars(data.bars, interval), interval * 60), [data.bars, interval]);

  // Stored keys: each change is written; once right after creation too.
  useEffect(() => writeInterval(interval), [interval]);
  useEffect(() => writeChartType(chartType), [chartType]);
  useEffect(() => writeFavs(favs), [favs]);
  useEffect(() => writeCustom(custom), [custom]);
  useEffect(() => writeChartSettings(chartSettings), [chartSettings]);
  useEffect(() => writeDockHeight(dockHeight), [dockHeight]);

  const flash = useCallback((text: string) => {
    setFlashText(text);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlashText(""), 1600);
  }, []);
  useEffect(() => () => {
    if (flashTimer.current) clearTimeout(flashTimer.current);
  }, []);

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
  }, []);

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

  // History for the symbol: the cache at once, then the source's answer.
  useEffect(() => {
    let cancelled = false;
    shownRef.current = { ...shownRef.current, appliedKey: "" };
    const cached = peekHistory(key);
    if (cached && cached.length) setData({ symbol: key, bars: cached });
    void marketData.loadHistory().then((bars) => {
      if (cancelled) return;
      shownRef.current = { ...shownRef.current, appliedKey: "" };
      setData({ symbol: key, bars });
      const last = bars[bars.length - 1];
      if (last) {
        alertStore.setPrice(sym, last.close);
        onPriceRef.current?.(last.close);
      }
    });
    return () => {
      cancelled = true;
    };
  }, [marketData, key, sym]);

  // Live bars: every bar is checked against alerts, merges are paced by the repaint throttle.
  useEffect(() => {
    let alive = true;
    const merger = new LiveMerger({
      merge: (bar) => setData((d) => (d.symbol === key ? { symbol: key, bars: mergeBar(d.bars, bar) } : d)),
      check: (close) => alertStore.check(sym, close),
      schedule: () => run(),
      replaying: () => replayRef.current,
    });
    const run = throttleRepaint(() => {
      if (!alive) return;
      const close = merger.flush();
      if (close === undefined) return;
      activeBroker.mark(sym, close, "live");
      onPriceRef.current?.(close);
    });
    const stop = marketData.subscribe((bar) => {
      if (alive) merger.push(bar);
    });
    return () => {
      alive = false;
      merger.drop();
      stop();
    };
  }, [marketData, key, sym]);

  // The redraw nudge: flips the chart layer's transform so the web view repaints it, at most every 100 ms.
  const nudge = useMemo(() => new RateLimiter(() => {
    const el = chartEl.current;
    if (el) el.style.transform = el.style.transform === "translateZ(0)" ? "none" : "translateZ(0)";
  }, 100), []);
  useEffect(() => () => nudge.cancel(), [nudge]);

  // Showing the display bars: a full load on a new symbol or interval, else only the bars from the last shown.
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart || data.bars.length === 0 || data.symbol !== key || replayRef.current) return;
    const { plan, next } = planDisplay(shownRef.current, display, interval);
    if (plan.kind === "full") {
      chart.clearData();
      if (fittedRef.current !== key) {
        chart.setDecimals(key, tickDecimals(instrument.tick), 0);
        fittedRef.current = key;
      }
      chart.replaceData(plan.bars);
    } else if (plan.kind === "update") {
      for (const b of plan.bars) chart.updateBar(b);
      nudge.request();
    }
    shownRef.current = next;
  }, [chartReady, display, interval, data.symbol, data.bars.length, key, instrument.tick, nudge]);

  // Alert lines: the group is redrawn on every alert change, symbol or tick change and when bars appear.
  useEffect(() => alertStore.subscribe(() => setAlertsVersion((v) => v + 1)), []);
  const hasBars = data.symbol === key && data.bars.length > 0;
  const lastMinute = hasBars ? data.bars[data.bars.length - 1].time : 0;
  useEffect(() => {
    const chart = chartRef.current;
    if (!chart || !hasBars) return;
    const draw = () => {
      try {
        chart.removeOverlay({ groupId: ALERT_GROUP });
        const d = tickDecimals(instrument.tick);
        for (const a of alertStore.forSymbol(sym)) {
          chart.createOverlay({
            name: ALERT_OVERLAY,
            groupId: ALERT_GROUP,
            lock: true,
            points: [{ timestamp: lastMinute * 1000, value: a.price }],
            extendData: { status: a.status, label: a.price.toFixed(d) },
          });
        }
      } catch {
        // the pane goes on without its alert lines
      }
    };
    draw();
    return () => {
      try {
        chart.removeOverlay({ groupId: ALERT_GROUP });
      } catch {
        // nothing to remove
      }
    };
    // lastMinute only matters once bars appear; a new minute keeps the lines where they are
  }, [chartReady, alertsVersion, sym, instrument.tick, hasBars]);

  // ---- actions ----

  const setIntervalTo = useCallback((m: number) => {
    setIntervalState(m);
    setMenu(null);
  }, []);

  const startTool = useCallback((tool: DrawingTool) => {
    const chart = chartRef.current;
    setMenu(null);
    if (!chart) return;
    const dir = tool.direction;
    chart.createOverlay({
      name: tool.overlay,
      extendData: dir ? { direction: dir, hover: false } : undefined,
      onRightClick: (e) => {
        overlayMenuAt.current = Date.now();
        setCtx(null);
        setDrawCtx({ x: e.x, y: e.y, id: e.overlayId, locked: e.locked });
      },
      onDrawEnd: dir
        ? (e) => {
          if (e.points.length >= 2) chart.overrideOverlay({ id: e.overlayId, points: positionBoxPoints(e.points[0], e.points[1], dir) });
        }
        : undefined,
      onMouseEnter: dir ? (e) => chart.overrideOverlay({ id: e.overlayId, extendData: { direction: dir, hover: true } }) : undefined,
      onMouseLeave: dir ? (e) => chart.overrideOverlay({ id: e.overlayId, extendData: { direction: dir, hover: false } }) : undefined,
    });
  }, []);

  // Alt shortcuts start drawing tools; in a shared grid only the focused pane listens.
  useEffect(() => {
    const takesKeys = !shared || focused;
    if (!takesKeys) return;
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
  }, [shared, focused, startTool]);

  // Toolbar menus close on a press outside every drop-down; the time-zone menu on a press outside its control.
  useEffect(() => {
    if (!menu && !tzOpen) return;
    const down = (e: PointerEvent) => {
      const t = e.target as Element | null;
      if (menu && !t?.closest?.(".ctb-drop")) setMenu(null);
      if (tzOpen && !t?.closest?.(".cp-tz")) setTzOpen(false);
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [menu, tzOpen]);

  // Context menus close at any click elsewhere and when the window loses focus.
  useEffect(() => {
    if (!ctx && !drawCtx) return;
    const close = (e: Event) => {
      const t = e.target as Node | null;
      if (t && (ctxMenuRef.current?.contains(t) || drawMenuRef.current?.contains(t))) return;
      setCtx(null);
      setDrawCtx(null);
    };
    const blur = () => {
      setCtx(null);
      setDrawCtx(null);
    };
    window.addEventListener("pointerdown", close, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("pointerdown", close, true);
      window.removeEventListener("blur", blur);
    };
  }, [ctx, drawCtx]);

  // Keep each context menu 6 px inside the stage.
  useLayoutEffect(() => {
    const stage = stageRef.current;
    for (const [m, pos] of [[ctxMenuRef.current, ctx], [drawMenuRef.current, drawCtx]] as const) {
      if (!m || !pos || !stage) continue;
      const c = clampMenu(pos.x, pos.y, m.offsetWidth, m.offsetHeight, stage.clientWidth, stage.clientHeight);
      m.style.left = `${c.x}px`;
      m.style.top = `${c.y}px`;
    }
  }, [ctx, drawCtx]);

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    if (Date.now() - overlayMenuAt.current < 250) return;
    const chart = chartRef.current;
    const el = chartEl.current;
    const stage = stageRef.current;
    if (!chart || !el || !stage) return;
    const r = el.getBoundingClientRect();
    const p = chart.fromPixel(e.clientX - r.left, e.clientY - r.top);
    if (!p || p.value === undefined) return;
    const s = stage.getBoundingClientRect();
    setDrawCtx(null);
    setMenu(null);
    setCtx({ x: e.clientX - s.left, y: e.clientY - s.top, price: menuPrice(p.value, instrument.tick) });
  };

  const lastClose = data.symbol === key && data.bars.length ? data.bars[data.bars.length - 1].close : 0;
  const items = ctx
    ? orderItems({ price: ctx.price, current: lastClose, qty, instrument, paper: settings.activeBroker === "paper", replay: replayRef.current })
    : [];

  const toggleMenu = (id: MenuId) => setMenu((m) => (m === id ? null : id));
  const setCS = (patch: Partial<ChartSettings>) => setChartSettings((s) => ({ ...s, ...patch }));
  const customParsed = parseInterval(customText);
  const applyCustom = () => {
    const r = applyCustomText(customText, custom);
    if (!r) return;
    setCustom(r.custom);
    setCustomText("");
    setIntervalTo(r.interval);
  };
  const pinned = pinnedIntervals(favs, custom);
  const rows = enabledIntervals(custom);
  const tzLabel = timezoneOffsetLabel(timezoneOffsetHours(settings.chartTimezone));

  // ---- toolbar ----

  const toolbar = (
    <div className="chart-toolbar toolbar" data-symbol={sym}>
      <div className="ctb-slot" data-slot="compare" />
      <div className="ctb-intervals">
        {pinned.map((r) => (
          <button key={r.id} type="button" className={`ctb-btn${r.minutes === interval ? " active" : ""}`} onClick={() => setIntervalTo(r.minutes as number)}>
            {r.label}
          </button>
        ))}
        <div className="ctb-drop">
          <button type="button" className={`ctb-btn ctb-ivmore${menu === "intervals" ? " open" : ""}`} title="All intervals" onClick={() => toggleMenu("intervals")}>
            {moreButtonText(interval, favs, custom)}
          </button>
          {menu === "intervals" && (
            <div className="ctb-menu menu ctb-ivmenu">
              <div className="ctb-custom">
                <input
                  type="text" aria-label="Custom interval" placeholder="Custom: 7m, 2h20m, 140, 2:20" value={customText}
                  onChange={(e) => setCustomText(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") applyCustom();
                  }}
                />
                <button type="button" disabled={customParsed === undefined} onClick={applyCustom}>Set</button>
              </div>
              {INTERVAL_CATEGORIES.map((cat) => {
                const catRows = cat === "Custom" ? rows.filter((r) => r.category === "Custom") : INTERVALS.filter((r) => r.category === cat);
                if (catRows.length === 0) return null;
                return (
                  <div key={cat} className="ctb-ivgroup">
                    <div className="caption ctb-ivhead">{cat}</div>
                    {catRows.map((r) => (
                      <div key={r.id} className={`ctb-ivrow${r.minutes === interval ? " current" : ""}`}>
                        <button
                          type="button" className="ctb-ivname" disabled={!r.enabled}
                          title={r.enabled ? undefined : "Needs a live tick feed, coming with live data"}
                          onClick={() => r.minutes && setIntervalTo(r.minutes)}
                        >
                          {r.fullName}
                        </button>
                        {r.enabled ? (
                          <button
                            type="button" className={`ctb-star${favs.includes(r.id) ? " on" : ""}`}
                            title={favs.includes(r.id) ? "Unpin from toolbar" : "Pin to toolbar"}
                            onClick={() => setFavs((f) => toggleFav(f, r.id))}
                          >
                            ★
                          </button>
                        ) : (
                          <span className="ctb-soon faint">soon</span>
                        )}
                        {r.category === "Custom" && (
                          <button
                            type="button" className="ctb-x" title="Remove custom interval"
                            onClick={() => {
                              const next = removeCustom(custom, favs, r.minutes as number);
                              setCustom(next.custom);
                              setFavs(next.favs);
                            }}
                          >
                            ×
                          </button>
                        )}
                      </div>
                    ))}
                  </div>
                );
              })}
            </div>
          )}
        </div>
      </div>
      <span className="ctb-sep" />
      <div className="ctb-drop">
        <button type="button" className="ctb-btn ctb-type" onClick={() => toggleMenu("type")}>
          {chartTypeLabel(chartType)} ▾
        </button>
        {menu === "type" && (
          <div className="ctb-menu menu">
            {CHART_TYPES.map((t) => (
              <button
                key={t.value} type="button" className={`menu-item${t.value === chartType ? " active" : ""}`}
                onClick={() => {
                  setChartType(t.value);
                  setMenu(null);
                }}
              >
                {t.label}
              </button>
            ))}
          </div>
        )}
      </div>
      <button type="button" className={`ctb-btn${indicatorsOpen || indicators.some((i) => i.visible) ? " active" : ""}`} onClick={() => setIndicatorsOpen((o) => !o)}>
        Indicators
      </button>
      <span className="ctb-flex" />
      <div className="ctb-drop">
        <button type="button" className={`ctb-btn${menu === "replay" ? " open" : ""}`} onClick={() => toggleMenu("replay")}>Replay</button>
        {menu === "replay" && <div className="ctb-menu menu ctb-slotmenu" data-slot="replay-menu" />}
      </div>
      <button type="button" className={`ctb-btn${forecastOn ? " active" : ""}`} onClick={() => onForecastToggle(!forecastOn)}>Forecast</button>
      <span className="ctb-sep" />
      <div className="ctb-drop">
        <button type="button" className="ctb-btn ctb-icon" title="Snapshot" aria-label="Snapshot" onClick={() => toggleMenu("snapshot")}>
          <Camera size={15} strokeWidth={1.7} />
        </button>
        {menu === "snapshot" && <div className="ctb-menu menu ctb-slotmenu right" data-slot="snapshot-menu" />}
      </div>
      <div className="ctb-drop">
        <button type="button" className="ctb-btn ctb-icon" title="Chart settings" aria-label="Chart settings" onClick={() => toggleMenu("settings")}>
          <Gear size={15} strokeWidth={1.7} />
        </button>
        {menu === "settings" && (
          <div className="ctb-menu menu right ctb-settings">
            <div className="caption ctb-ivhead">Price scale</div>
            {([["normal", "Regular"], ["percentage", "Percent"], ["log", "Logarithmic"]] as const).map(([v, label]) => (
              <button key={v} type="button" className="menu-item" onClick={() => updateSettings({ scaleMode: v })}>
                <span className="tick">{settings.scaleMode === v ? "✓" : ""}</span>{label}
              </button>
            ))}
            <button type="button" className="menu-item" onClick={() => setCS({ invert: !chartSettings.invert })}>
              <span className="tick">{chartSettings.invert ? "✓" : ""}</span>Invert scale
            </button>
            <div className="menu-sep" />
            <button type="button" className="menu-item" onClick={() => updateSettings({ chartShowGrid: !settings.chartShowGrid })}>
              <span className="tick">{settings.chartShowGrid ? "✓" : ""}</span>Grid
            </button>
            <button type="button" className="menu-item" onClick={() => updateSettings({ chartShowCrosshair: !settings.chartShowCrosshair })}>
              <span className="tick">{settings.chartShowCrosshair ? "✓" : ""}</span>Crosshair
            </button>
            <button type="button" className="menu-item" onClick={() => setCS({ lastPrice: !chartSettings.lastPrice })}>
              <span className="tick">{chartSettings.lastPrice ? "✓" : ""}</span>Last price line
            </button>
            <div className="menu-sep" />
            <div className="caption ctb-ivhead">Indicator labels</div>
            {([["always", "Always shown"], ["hover", "On hover"], ["off", "Hidden"]] as [IndTip, string][]).map(([v, label]) => (
              <button key={v} type="button" className="menu-item" onClick={() => setCS({ indTip: v })}>
                <span className="tick">{chartSettings.indTip === v ? "✓" : ""}</span>{label}
              </button>
            ))}
          </div>
        )}
      </div>
      <span className="ctb-flash" aria-live="polite">{flashText}</span>
    </div>
  );

  const strip = (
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
            <button type="button" className={`cdt-btn${menu === p.id ? " active" : ""}`} title={p.title} aria-label={p.title} onClick={() => toggleMenu(p.id)}>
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
            chartRef.current?.removeOverlay();
          } catch {
            // nothing drawn
          }
        }}
      >
        <Trash2 size={17} strokeWidth={1.7} />
      </button>
    </div>
  );

  const bg = settings.chartBgMode === "gradient"
    ? `linear-gradient(to bottom, ${settings.chartBgColor}, ${settings.chartBgColor2})`
    : settings.chartBgColor;

  return (
    <div className={`chart-pane${shared ? " shared" : ""}${focused ? " focused" : ""}`} data-symbol={sym} data-interval={interval} data-type={chartType}>
      <Slot shared={shared} focused={focused} target="chart-toolbar-shared">{toolbar}</Slot>
      <div className="cp-row">
        <Slot shared={shared} focused={focused} target="chart-draw-shared">{strip}</Slot>
        <div className="cp-stage" ref={stageRef} onContextMenu={onContextMenu}>
          <div className="cp-bg" style={{ background: bg }} />
          <div className="cp-chart" ref={chartEl} />
          <TradingLines chart={chartReady ? chartRef.current : null} symbol={sym} enabled={hasBars && settings.showOrdersOnChart} />
          <div className="cp-header">
            {onSetSymbol ? (
              <button type="button" className="cp-name" title="Click to change this pane's symbol" onClick={() => setPickerOpen((o) => !o)}>
                {instrument.name} <span className="caret">▾</span>
              </button>
            ) : (
              <span className="cp-name">{instrument.name}</span>
            )}
            <span className="cp-meta"> · {intervalName(interval)} · {exchangeLabel(instrument.group)}</span>
            {pickerOpen && onSetSymbol && (
              <div className="cp-picker">
                <SymbolPicker placeholder="Change symbol…" autoFocus onPick={(i) => onSetSymbol(i)} onClose={() => setPickerOpen(false)} />
              </div>
            )}
          </div>
          <div className="cp-legend" data-slot="legend" />
          <div className={`cp-tz${tzOpen ? " open" : ""}`}>
            <button type="button" className="cp-tzbtn" title="Chart timezone" onClick={() => setTzOpen((o) => !o)}>{tzLabel}</button>
            {tzOpen && (
              <div className="cp-tzmenu menu">
                {TIME_ZONES.map((z) => (
                  <button
                    key={z.id || "default"} type="button" className="menu-item"
                    onClick={() => {
                      updateSettings({ chartTimezone: z.id });
                      setTzOpen(false);
                    }}
                  >
                    <span className="tick">{settings.chartTimezone === z.id ? "✓" : ""}</span>
                    <span className="tz-name">{z.label}</span>
                    <span className="faint">{timezoneOffsetLabel(timezoneOffsetHours(z.id))}</span>
                  </button>
                ))}
              </div>
            )}
          </div>
          {ctx && (
            <div className="cp-ctx menu" ref={ctxMenuRef} role="menu" style={{ left: ctx.x, top: ctx.y }}>
              <button type="button" className="menu-item" onClick={() => {
                chartRef.current?.scrollToLatest();
                setCtx(null);
              }}>Reset chart view</button>
              <button type="button" className="menu-item" onClick={() => {
                const text = formatPrice(ctx.price, instrument.tick);
                try {
                  void navigator.clipboard?.writeText(text).then(() => flash("Copied"), () => {});
                } catch {
                  // no clipboard
                }
                setCtx(null);
              }}>Copy price {formatPrice(ctx.price, instrument.tick)}</button>
              <div className="menu-sep" />
              <button type="button" className="menu-item" onClick={() => {
                alertStore.add(sym, ctx.price);
                setCtx(null);
              }}>Set alert at {formatPrice(ctx.price, instrument.tick)}</button>
              {items.length > 0 && <div className="menu-sep" />}
              {items.map((it) => (
                <button key={it.side} type="button" className={`menu-item ${it.side}`} onClick={() => {
                  accountsStore.placeOrder(sym, it.side, qty, ctx.price, it.kind);
                  setCtx(null);
                }}>{it.label}</button>
              ))}
            </div>
          )}
          {drawCtx && (
            <div className="cp-ctx menu" ref={drawMenuRef} role="menu" style={{ left: drawCtx.x, top: drawCtx.y }}>
              <button type="button" className="menu-item" onClick={() => {
                chartRef.current?.overrideOverlay({ id: drawCtx.id, lock: !drawCtx.locked });
                setDrawCtx(null);
              }}>{drawCtx.locked ? "Unlock" : "Lock"}</button>
              <div className="menu-sep" />
              <button type="button" className="menu-item" onClick={() => {
                chartRef.current?.removeOverlay({ id: drawCtx.id });
                setDrawCtx(null);
              }}>Remove</button>
            </div>
          )}
        </div>
      </div>
      {indicatorsOpen && <div className="cp-slot" data-slot="indicators-dialog" hidden />}
      <div className="cp-slot" data-slot="editor-dock" hidden data-height={dockHeight} />
    </div>
  );
}

/** Redrawn only when an input other than its callbacks changes. */
export const ChartPane = memo(ChartPaneImpl, (a, b) =>
  a.marketData === b.marketData && a.instrument === b.instrument && a.events === b.events && a.qty === b.qty &&
  a.forecastOn === b.forecastOn && a.shared === b.shared && a.focused === b.focused &&
  Boolean(a.onSetSymbol) === Boolean(b.onSetSymbol) && Boolean(a.onPrice) === Boolean(b.onPrice));
