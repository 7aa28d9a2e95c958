// Text and ordering rules of the news feed, the watchlist match and the Signal Layer. Everything that comes
// from a feed or a model is handled here as plain text; the views render it as text, never as HTML.
import { CATEGORY_COLORS, type Instrument } from "../app/catalogue";
import type { MarketEvent } from "../bridge/records";

/** News categories in display order, with their chip labels. */
export const NEWS_CATEGORIES: readonly { key: string; label: string }[] = Object.freeze([
  { key: "energy", label: "Energy" },
  { key: "macro", label: "Macro" },
  { key: "monetary", label: "Rates" },
  { key: "metals", label: "Metals" },
  { key: "markets", label: "Markets" },
  { key: "crypto", label: "Crypto" },
  { key: "geopolitics", label: "Geo" },
  { key: "supply", label: "Supply" },
  { key: "weather", label: "Weather" },
]);

const KNOWN = new Set(NEWS_CATEGORIES.map((c) => c.key));

export type NewsTab = "all" | "mine" | "signals";

export const SUMMARY_LIMIT = 220;

const NAMED: Readonly<Record<string, string>> = Object.freeze({
  nbsp: " ", amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", mdash: "\u2014", ndash: "\u2013",
  hellip: "\u2026", rsquo: "\u2019", lsquo: "\u2018", ldquo: "\u201c", rdquo: "\u201d",
});

const ENTITY = /&(?:([a-z][a-z0-9]*)|#([0-9]+)|#x([0-9a-f]+));/gi;

function fromCode(code: number): string | null {
  if (!Number.isFinite(code) || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return null;
  return String.fromCodePoint(code);
}

/** A feed title or summary as plain text: entities decoded (only when "&" occurs), tags blanked, blanks collapsed. */
export function cleanText(text: string | null | undefined): string {
  if (typeof text !== "string") return "";
  let s = text;
  if (s.includes("&")) {
    s = s.replace(ENTITY, (whole, name: string | undefined, dec: string | undefined, hex: string | undefined) => {
      if (name !== undefined) return NAMED[name.toLowerCase()] ?? whole;
      const ch = fromCode(dec !== undefined ? Number.parseInt(dec, 10) : Number.parseInt(hex!, 16));
      return ch ?? whole;
    });
  }
  return s.replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim();
}

/** The first 220 characters, followed by "…" when the text is longer. */
export function cutSummary(text: string): string {
  const chars = Array.from(text);
  return chars.length > SUMMARY_LIMIT ? `${chars.slice(0, SUMMARY_LIMIT).join("")}\u2026` : text;
}

/** The words of an instrument name that a headline may name it by: 4 letters or more, parenthesised parts left out. */
export function nameWords(name: string): string[] {
  return name.toLowerCase().replace(/\([^)]*\)/g, " ").split(/[^a-z]+/).filter((w) => w.length >= 4);
}

/** A matcher for one watchlist, built once and applied to many events. */
export function watchlistMatcher(items: readonly Instrument[]): (e: MarketEvent) => boolean {
  const symbols = new Set(items.map((i) => i.symbol));
  const words = [...new Set(items.flatMap((i) => nameWords(i.name)))];
  const re = words.length > 0 ? new RegExp(`\\b(?:${words.join("|")})\\b`) : null;
  return (e) => {
    if (typeof e.instrument === "string" && e.instrument !== "" && symbols.has(e.instrument)) return true;
    return re !== null && typeof e.title === "string" && re.test(e.title.toLowerCase());
  };
}

export function matchesWatchlist(e: MarketEvent, items: readonly Instrument[]): boolean {
  return watchlistMatcher(items)(e);
}

/** "59s ago", "1h ago", "1d ago"; a time in the future reads "0s ago". */
export function ageText(time: number, nowSeconds: number = Math.floor(Date.now() / 1000)): string {
  const a = Math.max(0, Math.floor(nowSeconds - time));
  if (a < 60) return `${a}s ago`;
  if (a < 3_600) return `${Math.floor(a / 60)}m ago`;
  if (a < 86_400) return `${Math.floor(a / 3_600)}h ago`;
  return `${Math.floor(a / 86_400)}d ago`;
}

/** The event's hour and minute in UTC: "14:05 UTC". */
export function utcTime(time: number): string {
  const d = new Date(time * 1000);
  if (Number.isNaN(d.getTime())) return "--:-- UTC";
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(d.getUTCHours())}:${p(d.getUTCMinutes())} UTC`;
}

/** The colour of a known category, else undefined (listed under All without chip or colour). */
export function categoryColor(category: string): string | undefined {
  return KNOWN.has(category) ? CATEGORY_COLORS[category] : undefined;
}

/** The URL when it is a web page address (http or https, as the back end's opener accepts); else null. */
export function webUrl(url: string | null | undefined): string | null {
  if (typeof url !== "string") return null;
  return url.startsWith("https://") || url.startsWith("http://") ? url : null;
}

/** Newest first by `time`; equal times keep their order. */
export function newestFirst(events: readonly MarketEvent[]): MarketEvent[] {
  return events.slice().sort((a, b) => b.time - a.time);
}

/** The known categories present among the events, in display order. */
export function categoriesPresent(events: readonly MarketEvent[]): { key: string; label: string }[] {
  const seen = new Set(events.map((e) => e.category));
  return NEWS_CATEGORIES.filter((c) => seen.has(c.key));
}

/** The events a tab and a chosen category show; a category no longer present falls back to All. */
export function feedEvents(
  events: readonly MarketEvent[], tab: NewsTab, category: string | null, matches: (e: MarketEvent) => boolean,
): { list: MarketEvent[]; chips: { key: string; label: string }[]; category: string | null } {
  const tabEvents = tab === "mine" ? events.filter(matches) : events.slice();
  const chips = categoriesPresent(tabEvents);
  const active = category !== null && chips.some((c) => c.key === category) ? category : null;
  const list = newestFirst(active === null ? tabEvents : tabEvents.filter((e) => e.category === active));
  return { list, chips, category: active };
}

export interface RiskRow {
  category: string;
  count: number;
  /** Bar fill in percent of the largest count. */
  pct: number;
}

/** Events per category, most first; equal counts keep the order in which they first occur. */
export function riskByCategory(events: readonly MarketEvent[]): RiskRow[] {
  const counts = new Map<string, number>();
  for (const e of events) counts.set(e.category, (counts.get(e.category) ?? 0) + 1);
  const rows = [...counts].map(([category, count]) => ({ category, count, pct: 0 }));
  rows.sort((a, b) => b.count - a.count);
  const top = rows.length > 0 ? rows[0].count : 0;
  for (const r of rows) r.pct = top > 0 ? (r.count / top) * 100 : 0;
  return rows;
}

/** The six newest events of the Signal Layer's alerts. */
export function activeAlerts(events: readonly MarketEvent[]): MarketEvent[] {
  return newestFirst(events).slice(0, 6);
}

/** Tooltip of a feed item: with a link, the source or else the UTC time; without, the UTC time and the quality. */
export function itemTooltip(e: MarketEvent, hasLink: boolean): string {
  if (hasLink) return `Open the full story \u00b7 ${e.source ? e.source : utcTime(e.time)}`;
  return `${utcTime(e.time)} \u00b7 ${e.quality}`;
}

/** `#rrggbb` + two hex digits of alpha. */
export function withAlpha(color: string, alpha: string): string {
  return /^#[0-9a-f]{6}$/i.test(color) ? color + alpha : color;
}
