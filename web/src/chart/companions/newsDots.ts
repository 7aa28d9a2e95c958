// News dots along the bottom of the price pane and their pop-up: which events get a dot, the dot colours,
// where the pop-up sits, and opening a story's link (web links only).
import { CATEGORY_COLORS } from "../../app/catalogue";
import type { MarketEvent } from "../../bridge/records";
import { webUrl } from "../../market/news";
import { command, type Send } from "../../bridge/commands";

export const EVENT_OVERLAY = "vaneEvent";
export const EVENT_GROUP = "vaneEvents";
export const EVENT_DOT_MAX = 60;
export const EVENT_DOT_DEFAULT = "#8a909c";
export const EVENT_POP_WIDTH = 280;
/** The pop-up's centre stays this far from either edge of the chart. */
export const EVENT_POP_EDGE = 150;

export interface EventDot {
  event: MarketEvent;
  time: number;
  color: string;
}

/** A category's colour, or none for a category the table does not know. */
export function eventColor(category: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(CATEGORY_COLORS, category) ? CATEGORY_COLORS[category] : undefined;
}

/** One dot for each of the first 60 events that has a usable time, leaving out those at or after `until`. */
export function eventDots(events: readonly MarketEvent[], until: number | null = null): EventDot[] {
  const out: EventDot[] = [];
  for (const event of events.slice(0, EVENT_DOT_MAX)) {
    if (typeof event?.time !== "number" || !Number.isFinite(event.time)) continue;
    if (until !== null && event.time >= until) continue;
    out.push({ event, time: event.time, color: eventColor(event.category) ?? EVENT_DOT_DEFAULT });
  }
  return out;
}

/** The pop-up's centre for a dot at x on a chart `width` wide. */
export function popupX(x: number, width: number): number {
  return Math.max(EVENT_POP_EDGE, Math.min(x, width - EVENT_POP_EDGE));
}

/** Short month, day, hour and two-digit minute in the user's locale. */
export function popupTime(time: number, locale?: string): string {
  return new Date(time * 1000).toLocaleString(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export interface LinkOpener {
  desktop: boolean;
  invoke: Send;
  open: (url: string) => void;
}

/**
 * Opens a story's link in the system browser (desktop) or a new tab without an opener (preview). Feeds are
 * outside text, so anything but an http or https link is refused here; answers whether it opened.
 */
export function openEventLink(url: string | null | undefined, o: LinkOpener): boolean {
  const u = webUrl(url);
  if (u === null) return false;
  if (o.desktop) void o.invoke(command.open_external, { url: u }).catch((e: unknown) => console.warn("open_external failed", e));
  else o.open(u);
  return true;
}
