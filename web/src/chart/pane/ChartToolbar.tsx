// The pane's toolbar: pinned intervals and the interval menu, chart type, indicators, replay, forecast,
// snapshot and the chart settings menu.
import { useState } from "react";
import { Camera, Settings as Gear } from "lucide-react";
import type { StoredSettings, useSettings } from "../../app/settings";
import { CompareBar, SnapshotMenu, type CompareState, type SnapshotAction } from "../companions";
import { INTERVALS, INTERVAL_CATEGORIES, parseInterval } from "../library/intervals";
import { applyCustomText, enabledIntervals, moreButtonText, pinnedIntervals, removeCustom, toggleFav } from "../library/intervalChoices";
import type { ChartSettings, IndTip } from "../library/chartKeys";
import type { MenuId } from "../library/menus";
import { CHART_TYPES, chartTypeLabel } from "../library/tables";
import type { PaneState } from "./usePaneState";

export interface ToolbarProps {
  sym: string;
  state: PaneState;
  menu: MenuId | null;
  setMenu: (m: MenuId | null) => void;
  setIntervalTo: (minutes: number) => void;
  settings: Readonly<StoredSettings>;
  updateSettings: ReturnType<typeof useSettings>[1];
  indicatorsActive: boolean;
  onIndicators: () => void;
  forecastOn: boolean;
  onForecastToggle: (on: boolean) => void;
  flashText: string;
  /** The replay button with its start menu. */
  replay: React.ReactNode;
  compare: CompareState;
  /** A forecast request runs. */
  forecasting: boolean;
  onSnapshot: (action: SnapshotAction) => void;
}

function IntervalMenu({ state, setIntervalTo }: Pick<ToolbarProps, "state" | "setIntervalTo">) {
  const { interval, favs, setFavs, custom, setCustom } = state;
  const [customText, setCustomText] = useState("");
  const customParsed = parseInterval(customText);
  const applyCustom = () => {
    const r = applyCustomText(customText, custom);
    if (!r) return;
    setCustom(r.custom);
    setCustomText("");
    setIntervalTo(r.interval);
  };
  const rows = enabledIntervals(custom);
  return (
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
  );
}

function SettingsMenu({ settings, updateSettings, state }: Pick<ToolbarProps, "settings" | "updateSettings" | "state">) {
  const { chartSettings } = state;
  const setCS = (patch: Partial<ChartSettings>) => state.setChartSettings((s) => ({ ...s, ...patch }));
  return (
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
  );
}

export function ChartToolbar(props: ToolbarProps) {
  const { sym, state, menu, setMenu, setIntervalTo, forecastOn, onForecastToggle } = props;
  const { interval, favs, custom, chartType, setChartType } = state;
  const toggleMenu = (id: MenuId) => setMenu(menu === id ? null : id);
  const pinned = pinnedIntervals(favs, custom);
  return (
    <div className="chart-toolbar toolbar" data-symbol={sym}>
      <CompareBar compare={props.compare} open={menu === "compare"} setOpen={(o) => setMenu(o ? "compare" : null)} />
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
          {menu === "intervals" && <IntervalMenu state={state} setIntervalTo={setIntervalTo} />}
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
      <button type="button" className={`ctb-btn${props.indicatorsActive ? " active" : ""}`} onClick={props.onIndicators}>
        Indicators
      </button>
      <span className="ctb-flex" />
      {props.replay}
      <button
        type="button" className={`ctb-btn ctb-forecast${forecastOn ? " active" : ""}`} title="Kronos forecast. Projects future candles."
        onClick={() => onForecastToggle(!forecastOn)}
      >
        {props.forecasting ? "Forecasting…" : "Forecast"}
      </button>
      <span className="ctb-sep" />
      <div className="ctb-drop">
        <button type="button" className="ctb-btn ctb-icon ctb-snap" title="Snapshot the chart" aria-label="Snapshot the chart" onClick={() => toggleMenu("snapshot")}>
          <Camera size={15} strokeWidth={1.7} />
        </button>
        {menu === "snapshot" && (
          <SnapshotMenu
            onPick={(a) => {
              setMenu(null);
              props.onSnapshot(a);
            }}
          />
        )}
      </div>
      <div className="ctb-drop">
        <button type="button" className="ctb-btn ctb-icon" title="Chart settings" aria-label="Chart settings" onClick={() => toggleMenu("settings")}>
          <Gear size={15} strokeWidth={1.7} />
        </button>
        {menu === "settings" && <SettingsMenu settings={props.settings} updateSettings={props.updateSettings} state={state} />}
      </div>
      <span className="ctb-flash" aria-live="polite">{props.flashText}</span>
    </div>
  );
}
