// The economic calendar: the embedded widget (Live) or this week's release list (Lite).
import { useMemo, useState } from "react";
import loaderText from "../../../app/calendar-loader.js?raw";
import { loadCalendar } from "../market/services";
import type { CalendarEvent } from "../bridge/records";
import { POLL_MS, usePoll } from "../app/timers";
import {
  frameContent, groupByDay, impactColor, isPast, readCalMode, releaseTime, rowTooltip, writeCalMode, type CalendarMode,
} from "./calendar";

/** The widget's host, fixed at build time together with the page's policy. */
export const CALENDAR_WIDGET_HOST: string = __CALENDAR_WIDGET_HOST__;

export function CalendarList() {
  const [rows, setRows] = useState<CalendarEvent[] | null>(null);
  usePoll((alive) => {
    void loadCalendar().then((list) => {
      if (alive()) setRows(Array.isArray(list) ? list : []);
    });
  }, POLL_MS.calendar);
  const groups = useMemo(() => (rows ? groupByDay(rows) : []), [rows]);
  if (rows === null) return <div className="mp-empty">Loading this week…</div>;
  if (rows.length === 0) return <div className="mp-empty">No releases this week.</div>;
  const now = Date.now();
  return (
    <div className="mp-scroll cal-list">
      {groups.map((g, gi) => (
        <div className="cal-day" key={`${gi}-${g.label}`}>
          {g.label !== null && <div className="cal-day-head caption">{g.label}</div>}
          {g.rows.map((e, i) => (
            <div className={`cal-row${isPast(e.time, now) ? " past" : ""}`} key={i} title={rowTooltip(e)}>
              <span className="cal-impact" style={{ background: impactColor(e.impact) }} />
              <span className="cal-time num">{releaseTime(e.time)}</span>
              <span className="cal-ccy">{e.currency}</span>
              <span className="cal-title">{e.title}</span>
              {(e.forecast || e.previous) && (
                <span className="cal-values num faint">
                  {e.forecast && <span>F {e.forecast}</span>}
                  {e.previous && <span>P {e.previous}</span>}
                </span>
              )}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

/**
 * The widget in a frame that may run scripts and nothing else: no same-origin access, so neither the widget's
 * script nor a pasted embed can reach the page or its bridge.
 */
export function CalendarWidgetFrame({ fjEmbed }: { fjEmbed: string }) {
  const { doc, background } = useMemo(() => frameContent(fjEmbed, loaderText, CALENDAR_WIDGET_HOST), [fjEmbed]);
  return (
    <iframe
      className="cal-frame"
      title="Economic calendar"
      sandbox="allow-scripts"
      srcDoc={doc}
      style={{ background }}
    />
  );
}

export function CalendarPanel({ fjEmbed }: { fjEmbed: string }) {
  const [mode, setMode] = useState<CalendarMode>(readCalMode);
  const pick = (m: CalendarMode) => {
    setMode(m);
    writeCalMode(m);
  };
  return (
    <section className="mp-panel calendar-panel" data-panel="calendar">
      <div className="tabs mp-tabs" role="tablist">
        {(["live", "lite"] as const).map((m) => (
          <button
            key={m}
            type="button"
            role="tab"
            aria-selected={mode === m}
            className={`mp-tab${mode === m ? " active" : ""}`}
            data-tab={m}
            onClick={() => pick(m)}
          >
            {m === "live" ? "Live" : "Lite"}
          </button>
        ))}
        <span className="live-dot" title="Live" />
      </div>
      <div className="cal-body">{mode === "live" ? <CalendarWidgetFrame fjEmbed={fjEmbed} /> : <CalendarList />}</div>
    </section>
  );
}
