// Rules of the economic calendar: the mode switch, the release list's order, groups and rows, and the widget
// frame's document.
import { readText, writeText } from "../app/storage";
import type { CalendarEvent } from "../bridge/records";

export const CAL_MODE_KEY = "tickvane.cal.mode";

export type CalendarMode = "live" | "lite";

/** Only "lite" selects Lite; anything else, or nothing, is Live. */
export function readCalMode(): CalendarMode {
  return readText(CAL_MODE_KEY) === "lite" ? "lite" : "live";
}

export function writeCalMode(mode: CalendarMode): void {
  writeText(CAL_MODE_KEY, mode);
}

const IMPACT: Readonly<Record<string, string>> = Object.freeze({
  High: "#ef5350", Medium: "#f0b429", Low: "#5c6b7a", Holiday: "#42a5f5",
});

export function impactColor(impact: string): string {
  return Object.hasOwn(IMPACT, impact) ? IMPACT[impact] : "#5c6b7a";
}

/** Local HH:MM (24-hour), or "—" when the time is unknown (0). */
export function releaseTime(time: number): string {
  if (time === 0) return "\u2014";
  const d = new Date(time * 1000);
  if (Number.isNaN(d.getTime())) return "\u2014";
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(d.getHours())}:${p(d.getMinutes())}`;
}

/** Short weekday, short month and day number in the user's locale. */
export function dayLabel(time: number, locale?: string): string {
  const d = new Date(time * 1000);
  if (Number.isNaN(d.getTime())) return "\u2014";
  return d.toLocaleDateString(locale, { weekday: "short", month: "short", day: "numeric" });
}

/** A release already out: a known time earlier than now. An unknown time (0) is never past. */
export function isPast(time: number, nowMs: number): boolean {
  return time !== 0 && time * 1000 < nowMs;
}

export function rowTooltip(e: CalendarEvent): string {
  let t = e.title;
  if (e.forecast) t += ` \u00b7 forecast ${e.forecast}`;
  if (e.previous) t += ` \u00b7 previous ${e.previous}`;
  return t;
}

export interface DayGroup {
  /** The day's heading; null for the releases whose time is unknown. */
  label: string | null;
  rows: CalendarEvent[];
}

/**
 * Earliest first, grouped by consecutive local date label. Unknown times (0) lead under no heading: as a date
 * they would read as the first day of 1970.
 */
export function groupByDay(events: readonly CalendarEvent[], label: (t: number) => string = (t) => dayLabel(t)): DayGroup[] {
  const sorted = events.slice().sort((a, b) => a.time - b.time);
  const groups: DayGroup[] = [];
  for (const e of sorted) {
    const l = e.time === 0 ? null : label(e.time);
    const last = groups[groups.length - 1];
    if (last && last.label === l) last.rows.push(e);
    else groups.push({ label: l, rows: [e] });
  }
  return groups;
}

// ---- the widget frame ----

export const FRAME_BACKGROUND = "#1e222d";

/** The frame's background for a custom embed: the first backColor value in its text, else the default. */
export function embedBackground(embed: string): string {
  const m = /backColor[\s"']*[=:][\s"'#]*([0-9a-fA-F]{3,8})/.exec(embed);
  return m ? `#${m[1]}` : FRAME_BACKGROUND;
}

/**
 * The built-in widget document: an empty container, the widget library from its host and the inline loader,
 * whose exact text the page's policy admits by its digest (so it goes in unchanged).
 */
export function builtInDocument(loader: string, host: string): string {
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    "<style>html,body{margin:0;height:100%;background:#1e222d;overflow:hidden}</style></head>" +
    '<body><div id="fj-eco"></div>' +
    `<script src="https://${host}/widgets/widgets.js"></script>` +
    `<script>${loader}</script></body></html>`
  );
}

/** What the frame shows for a setting: the embed as given, or the built-in document. */
export function frameContent(setting: string | null | undefined, loader: string, host: string): { doc: string; background: string } {
  const embed = typeof setting === "string" ? setting.trim() : "";
  if (embed !== "") return { doc: embed, background: embedBackground(embed) };
  return { doc: builtInDocument(loader, host), background: FRAME_BACKGROUND };
}
