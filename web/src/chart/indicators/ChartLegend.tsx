// The indicator legend at the chart's top left: a row per indicator with its colour, name (a click edits the
// script or the periods), error mark, settings, code and back-test buttons, eye and remove. Names come from
// scripts and are shown as text only.
import { useEffect, useRef, useState } from "react";
import { Code, Eye, EyeOff, FlaskConical, Settings as Gear } from "lucide-react";
import { forecastColor, forecastLegendName } from "../companions";
import { legendColor, legendLabel, parsePeriods, takesPeriods } from "./indicatorList";
import type { IndicatorRecord } from "./indicators";
import type { IndicatorSlots } from "./useIndicatorSlots";

export const PERIODS_HINT = "Comma-separated periods; blank resets to defaults";

function PeriodsField({ rec, onDone, slots }: { rec: IndicatorRecord; onDone: () => void; slots: IndicatorSlots }) {
  const [text, setText] = useState((rec.builtin?.params ?? []).join(","));
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => ref.current?.focus(), []);
  const finish = (applyIt: boolean) => {
    if (done.current) return;
    done.current = true;
    if (applyIt) slots.apply({ op: "setPeriods", id: rec.id, periods: parsePeriods(text) });
    onDone();
  };
  return (
    <input
      ref={ref} type="text" className="leg-periods" aria-label="Indicator periods" placeholder="periods, e.g. 10,20,50"
      title={PERIODS_HINT} value={text} onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") finish(false);
      }}
      onBlur={() => finish(true)}
    />
  );
}

export interface LegendProps {
  slots: IndicatorSlots;
  forecastOn: boolean;
  /** The last forecast drawn came from the service. */
  forecastReal: boolean;
  onForecastOff: () => void;
  settingsFor: string | null;
  onSettings: (id: string | null) => void;
  onOpenIndicators: () => void;
  /** The block's bottom edge in px from the pane's top, 0 while it has no rows; told on every resize. */
  onBottom?: (px: number) => void;
}

export function ChartLegend({ slots, forecastOn, forecastReal, onForecastOff, settingsFor, onSettings, onOpenIndicators, onBottom }: LegendProps) {
  const [periodsFor, setPeriodsFor] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || !onBottom) return;
    const tell = () => onBottom(el.childElementCount ? el.offsetTop + el.offsetHeight : 0);
    tell();
    const ro = new ResizeObserver(tell);
    ro.observe(el);
    return () => ro.disconnect();
  }, [onBottom]);
  const { list } = slots;
  if (list.length === 0 && !forecastOn) return <div className="cp-legend" data-slot="legend" ref={ref} />;
  return (
    <div className="cp-legend" data-slot="legend" ref={ref}>
      {forecastOn && (
        <div className="leg-row leg-forecast">
          <span className="leg-dot" style={{ background: forecastColor(forecastReal) }} />
          <button type="button" className="leg-name" title="Kronos forecast" onClick={onForecastOff}>{forecastLegendName(forecastReal)}</button>
        </div>
      )}
      {list.map((rec) => {
        const err = slots.errors.get(rec.id);
        const script = rec.kind === "script";
        const periods = takesPeriods(rec);
        const nameHint = script ? "Edit" : periods ? "Edit periods" : "Built-in";
        return (
          <div key={rec.id} className={`leg-row${rec.visible ? "" : " hidden"}`} data-id={rec.id}>
            <span className="leg-dot" style={{ background: legendColor(rec, slots.colors) }} />
            {periodsFor === rec.id ? (
              <PeriodsField rec={rec} slots={slots} onDone={() => setPeriodsFor(null)} />
            ) : (
              <button
                type="button" className="leg-name" title={nameHint}
                onClick={() => {
                  if (script) slots.setEditing({ id: rec.id, tab: "code" });
                  else if (periods) setPeriodsFor(rec.id);
                  else onOpenIndicators();
                }}
              >
                {legendLabel(rec)}
              </button>
            )}
            {err !== undefined && <span className="leg-err" title={err}>!</span>}
            <button
              type="button" className="leg-btn" title="Settings" aria-label="Indicator settings"
              onClick={() => {
                setPeriodsFor(null);
                onSettings(settingsFor === rec.id ? null : rec.id);
              }}
            >
              <Gear size={12} strokeWidth={1.8} />
            </button>
            {script && (
              <>
                <button type="button" className="leg-btn" title="Code" aria-label="Edit indicator code" onClick={() => slots.setEditing({ id: rec.id, tab: "code" })}>
                  <Code size={12} strokeWidth={1.8} />
                </button>
                <button type="button" className="leg-btn" title="Backtest" aria-label="Backtest indicator" onClick={() => slots.setEditing({ id: rec.id, tab: "backtest" })}>
                  <FlaskConical size={12} strokeWidth={1.8} />
                </button>
              </>
            )}
            <button type="button" className="leg-btn leg-eye" title={rec.visible ? "Hide" : "Show"} aria-label={rec.visible ? "Hide" : "Show"} onClick={() => slots.apply({ op: "toggle", id: rec.id })}>
              {rec.visible ? <Eye size={12} strokeWidth={1.8} /> : <EyeOff size={12} strokeWidth={1.8} />}
            </button>
            <button type="button" className="leg-btn leg-x" title="Remove" aria-label="Remove" onClick={() => slots.apply({ op: "remove", id: rec.id })}>✕</button>
          </div>
        );
      })}
    </div>
  );
}
