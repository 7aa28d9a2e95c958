// Time zones: the zone handed to the chart, and hour offsets read from the engine's own time-zone data
// through formatted date parts (never by parsing locale text, whose form differs between engines).

const formatters = new Map<string, Intl.DateTimeFormat | null>();

function formatter(zone: string): Intl.DateTimeFormat | null {
  if (formatters.has(zone)) return formatters.get(zone)!;
  let f: Intl.DateTimeFormat | null;
  try {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone, hourCycle: "h23", year: "numeric", month: "numeric", day: "numeric",
      hour: "numeric", minute: "numeric", second: "numeric",
    });
  } catch {
    f = null;
  }
  formatters.set(zone, f);
  return f;
}

function machineOffsetHours(at: Date): number {
  return -at.getTimezoneOffset() / 60;
}

/**
 * The zone's offset from UTC in hours (a multiple of 1/60) at the given moment, the present by default.
 * The empty id and unknown zones give the machine's own offset.
 */
export function timezoneOffsetHours(zone: string, at: Date = new Date()): number {
  if (!zone) return machineOffsetHours(at);
  const f = formatter(zone);
  if (!f) return machineOffsetHours(at);
  const ms = Math.floor(at.getTime() / 1000) * 1000;
  const p: Record<string, number> = {};
  for (const part of f.formatToParts(new Date(ms))) {
    if (part.type !== "literal") p[part.type] = Number(part.value);
  }
  const wall = Date.UTC(p.year, p.month - 1, p.day, p.hour % 24, p.minute, p.second);
  if (!Number.isFinite(wall)) return machineOffsetHours(at);
  return Math.round((wall - ms) / 60000) / 60;
}

/** "UTC", "UTC+9", "UTC+5:30", "UTC-7". */
export function timezoneOffsetLabel(h: number): string {
  if (!Number.isFinite(h) || h === 0) return "UTC";
  const total = Math.round(Math.abs(h) * 60);
  if (total === 0) return "UTC";
  const hours = Math.floor(total / 60);
  const mins = total % 60;
  return `UTC${h < 0 ? "-" : "+"}${hours}${mins ? `:${String(mins).padStart(2, "0")}` : ""}`;
}

/** The zone handed to the chart: the machine's own for the empty id ("Default"), else the id itself. */
export function resolveZone(zone: string): string {
  if (zone) return zone;
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}
