// Chart intervals: the menu table, the parser of typed intervals and their labels.

export const INTERVAL_CATEGORIES = ["Ticks", "Seconds", "Minutes", "Hours", "Days", "Custom"] as const;
export type IntervalCategory = (typeof INTERVAL_CATEGORIES)[number];

export interface IntervalRow {
  id: string;
  category: IntervalCategory;
  label: string;
  fullName: string;
  minutes: number | null;
  enabled: boolean;
}

const off = (id: string, category: IntervalCategory, label: string, fullName: string): IntervalRow =>
  ({ id, category, label, fullName, minutes: null, enabled: false });
const on = (id: string, category: IntervalCategory, minutes: number): IntervalRow =>
  ({ id, category, label: intervalLabel(minutes), fullName: intervalFullName(minutes), minutes, enabled: true });

/** Longest accepted interval: one year of minutes. Beyond it bucket arithmetic stops being meaningful. */
export const MAX_INTERVAL_MINUTES = 525_600;

export function intervalLabel(m: number): string {
  if (m % 1440 === 0) return `${m / 1440}D`;
  if (m % 60 === 0) return `${m / 60}h`;
  if (m > 60) return `${Math.floor(m / 60)}h${m % 60}m`;
  return `${m}m`;
}

export function intervalFullName(m: number): string {
  const unit = (n: number, u: string) => `${n} ${u}${n > 1 ? "s" : ""}`;
  if (m % 1440 === 0) return unit(m / 1440, "day");
  if (m % 60 === 0) return unit(m / 60, "hour");
  if (m > 60) return intervalLabel(m);
  return unit(m, "minute");
}

export const INTERVALS: readonly IntervalRow[] = Object.freeze([
  off("t1", "Ticks", "1t", "1 tick"),
  off("t10", "Ticks", "10t", "10 ticks"),
  off("t100", "Ticks", "100t", "100 ticks"),
  off("t1000", "Ticks", "1000t", "1000 ticks"),
  off("s1", "Seconds", "1s", "1 second"),
  off("s5", "Seconds", "5s", "5 seconds"),
  off("s10", "Seconds", "10s", "10 seconds"),
  off("s15", "Seconds", "15s", "15 seconds"),
  off("s30", "Seconds", "30s", "30 seconds"),
  off("s45", "Seconds", "45s", "45 seconds"),
  on("m1", "Minutes", 1),
  on("m2", "Minutes", 2),
  on("m3", "Minutes", 3),
  on("m4", "Minutes", 4),
  on("m5", "Minutes", 5),
  on("m10", "Minutes", 10),
  on("m15", "Minutes", 15),
  on("m30", "Minutes", 30),
  on("m45", "Minutes", 45),
  on("h1", "Hours", 60),
  on("h2", "Hours", 120),
  on("h3", "Hours", 180),
  on("h4", "Hours", 240),
  on("d1", "Days", 1440),
].map((r) => Object.freeze(r)));

/** The minutes of the built-in intervals that can be chosen. */
export const BUILTIN_INTERVAL_MINUTES: readonly number[] = Object.freeze(
  INTERVALS.filter((r) => r.enabled).map((r) => r.minutes as number),
);

export function customIntervalRow(m: number): IntervalRow {
  return { id: `c${m}`, category: "Custom", label: intervalLabel(m), fullName: intervalFullName(m), minutes: m, enabled: true };
}

const HHMM = /^(\d+):([0-5]?\d)$/;
const DIGITS = /^\d+$/;
const UNITS = "minutes|minute|mins|min|hours|hour|hrs|hr|days|day|m|h|d";
const WHOLE = new RegExp(`^(?:\\d+(?:${UNITS}))+$`);
const GROUP = new RegExp(`(\\d+)(${UNITS})`, "g");

function bounded(n: number): number | undefined {
  return Number.isFinite(n) && n >= 1 && n <= MAX_INTERVAL_MINUTES ? n : undefined;
}

/** Whole minutes (1 to one year) of a typed interval, or undefined when the text is not one. */
export function parseInterval(text: string): number | undefined {
  if (typeof text !== "string") return undefined;
  const t = text.trim().toLowerCase();
  if (!t) return undefined;
  const hm = HHMM.exec(t);
  if (hm) return bounded(Number(hm[1]) * 60 + Number(hm[2]));
  const s = t.replace(/\s+/g, "");
  if (DIGITS.test(s)) return bounded(Number(s));
  if (!WHOLE.test(s)) return undefined;
  let sum = 0;
  for (const g of s.matchAll(GROUP)) {
    const n = Number(g[1]);
    const u = g[2];
    sum += n * (u[0] === "h" ? 60 : u[0] === "d" ? 1440 : 1);
  }
  return bounded(sum);
}

export interface ChartPeriod {
  type: "minute" | "hour" | "day";
  span: number;
}

/**
 * The chart library's period for an interval in minutes: it picks the time axis labels ("HH:mm" for minutes,
 * date and time for hours, dates for days) and spaces points placed beyond the last bar.
 */
export function periodForInterval(minutes: number): ChartPeriod {
  const m = Number.isFinite(minutes) && minutes >= 1 ? Math.round(minutes) : 1;
  if (m % 1440 === 0) return { type: "day", span: m / 1440 };
  if (m % 60 === 0) return { type: "hour", span: m / 60 };
  return { type: "minute", span: m };
}
