// The War Room's pure parts: dead reckoning, the weather classes, the map features built from each service's
// answer, radar frame choice, the heads-up texts, popup markup and the stored layer switches.
import { readJson, writeJson } from "../app/storage";
import type { Flight } from "../bridge/records";

// ---- layer switches ----------------------------------------------------------------------------------------

export interface LayerToggles {
  airline: boolean;
  other: boolean;
  weather: boolean;
  radar: boolean;
  events: boolean;
}
export type ToggleKey = keyof LayerToggles;

export const TOGGLES_KEY = "tickvane.warroom.layers";
export const DEFAULT_TOGGLES: Readonly<LayerToggles> = Object.freeze({
  airline: true, other: false, weather: true, radar: false, events: true,
});

/** The stored switches laid over the defaults; keys that are missing or not true/false keep their default. */
export function readToggles(): LayerToggles {
  const v = readJson(TOGGLES_KEY);
  const out: LayerToggles = { ...DEFAULT_TOGGLES };
  if (v && typeof v === "object" && !Array.isArray(v)) {
    for (const k of Object.keys(DEFAULT_TOGGLES) as ToggleKey[]) {
      const x = (v as Record<string, unknown>)[k];
      if (typeof x === "boolean") out[k] = x;
    }
  }
  return out;
}

export function writeToggles(t: LayerToggles): void {
  writeJson(TOGGLES_KEY, t);
}

// ---- aircraft ----------------------------------------------------------------------------------------------

const M_PER_DEG = 111_320;
const RAD = Math.PI / 180;
// Below this the longitude step would explode near the poles; about 89.4° of latitude.
const MIN_COS = 0.01;

/** Longitude folded into [-180, 180). */
export function wrapLon(lon: number): number {
  return ((((lon + 180) % 360) + 360) % 360) - 180;
}

/**
 * Where an aircraft is `t` seconds after its report, flying straight at its ground speed: [lon, lat].
 * A crossing of a pole comes back down the other side; the longitude stays in [-180, 180).
 */
export function deadReckon(f: Flight, t: number): [number, number] {
  if (f.on_ground || !(f.velocity > 0) || !(t > 0)) return [f.lon, f.lat];
  const d = f.velocity * t;
  const h = (Number.isFinite(f.heading) ? f.heading : 0) * RAD;
  let lat = f.lat + (d * Math.cos(h)) / M_PER_DEG;
  let lon = f.lon + (d * Math.sin(h)) / (M_PER_DEG * Math.max(Math.cos(f.lat * RAD), MIN_COS));
  if (lat > 90) {
    lat = 180 - lat;
    lon += 180;
  } else if (lat < -90) {
    lat = -180 - lat;
    lon += 180;
  }
  return [wrapLon(lon), lat];
}

export interface PointFeature<P> {
  type: "Feature";
  geometry: { type: "Point"; coordinates: [number, number] };
  properties: P;
}
export interface Collection<F> {
  type: "FeatureCollection";
  features: F[];
}
export interface PlaneProps {
  callsign: string;
  cat: string;
  alt: number;
  spd: number;
  hdg: number;
}
/** A plane's feature; its id is its place in the shown list, so later moves can name it. */
export type PlaneFeature = PointFeature<PlaneProps> & { id: number };

/**
 * The aircraft shown under the switches with their features, and where each was last handed to the map
 * (Web Mercator, the world as 0..1 on both axes; NaN until first placed).
 */
export interface Planes {
  shown: Flight[];
  fc: Collection<PlaneFeature>;
  sentX: Float64Array;
  sentY: Float64Array;
}

/** Features at the reported positions for the aircraft whose category is switched on. */
export function buildPlanes(list: readonly Flight[], t: Pick<LayerToggles, "airline" | "other">): Planes {
  const shown: Flight[] = [];
  const features: PlaneFeature[] = [];
  for (const f of list) {
    const cat = f.category || "airline";
    if (!((cat === "airline" && t.airline) || (cat === "other" && t.other))) continue;
    shown.push(f);
    features.push({
      type: "Feature",
      id: features.length,
      geometry: { type: "Point", coordinates: [f.lon, f.lat] },
      properties: {
        callsign: f.callsign || f.icao24,
        cat,
        alt: Math.round(f.altitude),
        spd: Math.round(f.velocity),
        hdg: Math.round(f.heading),
      },
    });
  }
  const sentX = new Float64Array(shown.length).fill(NaN);
  const sentY = new Float64Array(shown.length).fill(NaN);
  return { shown, fc: { type: "FeatureCollection", features }, sentX, sentY };
}

/** Moves every feature to its aircraft's position `t` seconds after the list arrived, to be sent whole. */
export function placePlanes(p: Planes, t: number): Collection<PlaneFeature> {
  const fs = p.fc.features;
  for (let i = 0; i < fs.length; i++) {
    const at = deadReckon(p.shown[i], t);
    fs[i].geometry.coordinates = at;
    p.sentX[i] = mercX(at[0]);
    p.sentY[i] = mercY(at[1]);
  }
  return p.fc;
}

// The renderer's web-mercator limit; nearer the poles y would run off to infinity.
const MAX_MERC_LAT = 85.051129;
const mercX = (lon: number) => (lon + 180) / 360;
function mercY(lat: number): number {
  const l = Math.max(-MAX_MERC_LAT, Math.min(MAX_MERC_LAT, lat)) * RAD;
  return (1 - Math.log(Math.tan(Math.PI / 4 + l / 2)) / Math.PI) / 2;
}

/** The part of the map worth moving aircraft in: longitudes may run past ±180 where the view shows a world copy. */
export interface PlaneView {
  west: number;
  east: number;
  south: number;
  north: number;
  zoom: number;
}

/** The map's world is 512 pixels wide at zoom 0. */
const WORLD_PX = 512;
/** A dot that would move less than this many pixels is left where it is drawn. */
export const MOVE_PX = 0.5;

function inView(lon: number, lat: number, v: PlaneView): boolean {
  if (lat < v.south || lat > v.north) return false;
  if (v.east - v.west >= 360) return true;
  return (lon >= v.west && lon <= v.east) || (lon + 360 >= v.west && lon + 360 <= v.east) || (lon - 360 >= v.west && lon - 360 <= v.east);
}

export interface PlaneMove {
  id: number;
  newGeometry: { type: "Point"; coordinates: [number, number] };
}

/**
 * The aircraft whose dot, `t` seconds after the list arrived, would be drawn at least half a pixel from where
 * it was last sent, among those in the view; each one returned counts as sent. Aircraft outside the view wait
 * until it reaches them, so a step costs what can be seen to move, not the whole list.
 */
export function movedPlanes(p: Planes, t: number, view: PlaneView): PlaneMove[] {
  const px = WORLD_PX * 2 ** view.zoom;
  const min2 = (MOVE_PX / px) ** 2;
  const out: PlaneMove[] = [];
  const fs = p.fc.features;
  for (let i = 0; i < fs.length; i++) {
    const at = deadReckon(p.shown[i], t);
    if (!inView(at[0], at[1], view)) continue;
    const x = mercX(at[0]);
    const y = mercY(at[1]);
    let dx = Math.abs(x - p.sentX[i]);
    if (dx > 0.5) dx = 1 - dx; // the short way round across 180°
    const dy = y - p.sentY[i];
    // NaN (never sent) fails this test and is sent.
    if (dx * dx + dy * dy < min2) continue;
    p.sentX[i] = x;
    p.sentY[i] = y;
    fs[i].geometry.coordinates = at;
    out.push({ id: i, newGeometry: { type: "Point", coordinates: at } });
  }
  return out;
}

/** More than 50 aircraft reads as the live feed; fewer is the synthetic list (or a feed that barely answers). */
export function isLiveList(n: number): boolean {
  return n > 50;
}

export function feedStateText(live: boolean): string {
  return live ? "● live · ADS-B" : "○ synthetic (feed unreachable)";
}

export function aircraftText(n: number): string {
  return `${n.toLocaleString()} aircraft`;
}

// ---- weather alerts ----------------------------------------------------------------------------------------

export type WeatherClass = "flood" | "fire" | "storm" | "winter" | "wind" | "other";

const WEATHER_RULES: readonly [WeatherClass, readonly string[]][] = [
  ["flood", ["flood"]],
  ["fire", ["fire", "red flag"]],
  ["storm", ["tornado", "thunderstorm", "hurricane", "tropical"]],
  ["winter", ["winter", "snow", "ice", "blizzard", "freeze"]],
  ["wind", ["wind", "gale", "marine", "rip current", "beach", "surf", "heat"]],
];

export function weatherClass(event: unknown): WeatherClass {
  const e = typeof event === "string" ? event.toLowerCase() : "";
  for (const [cls, words] of WEATHER_RULES) if (words.some((w) => e.includes(w))) return cls;
  return "other";
}

export const WEATHER_COLORS: Readonly<Record<WeatherClass, string>> = Object.freeze({
  flood: "#29b6f6", fire: "#ff7043", storm: "#ef5350", winter: "#4dd0e1", wind: "#ffd54f", other: "#90a4ae",
});

export const EVENT_COLORS: Readonly<Record<string, string>> = Object.freeze({
  wildfires: "#ff7043", volcanoes: "#ef5350", severeStorms: "#ab47bc", floods: "#29b6f6", seaLakeIce: "#4dd0e1",
  drought: "#ffb300", dustHaze: "#bcaaa4", earthquakes: "#8d6e63",
});
export const OTHER_COLOR = "#90a4ae";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export interface GeoFeature {
  type: "Feature";
  geometry: unknown;
  properties: Record<string, unknown>;
}

/** The alerts that have a geometry, each with its weather class; an answer without `features` gives none. */
export function weatherFeatures(doc: unknown): Collection<GeoFeature> {
  const list = isObject(doc) && Array.isArray(doc.features) ? doc.features : [];
  const features: GeoFeature[] = [];
  for (const f of list) {
    if (!isObject(f) || !isObject(f.geometry)) continue;
    const props = isObject(f.properties) ? f.properties : {};
    features.push({ type: "Feature", geometry: f.geometry, properties: { ...props, wxcat: weatherClass(props.event) } });
  }
  return { type: "FeatureCollection", features };
}

// ---- natural events ----------------------------------------------------------------------------------------

export interface EventProps {
  title: string;
  evcat: string;
  catName: string;
  date: string;
}

/** A point per open event at its latest position (a shape's first vertex); an answer without `events` gives none. */
export function eventFeatures(doc: unknown): Collection<PointFeature<EventProps>> {
  const list = isObject(doc) && Array.isArray(doc.events) ? doc.events : [];
  const features: PointFeature<EventProps>[] = [];
  for (const e of list) {
    if (!isObject(e) || !Array.isArray(e.geometry) || e.geometry.length === 0) continue;
    const g = e.geometry[e.geometry.length - 1];
    if (!isObject(g)) continue;
    const c = g.type === "Point" ? g.coordinates : (g.coordinates as unknown[] | undefined)?.[0];
    const at = g.type === "Point" ? c : Array.isArray(c) ? c[0] : undefined;
    if (!Array.isArray(at) || at.length < 2 || !Number.isFinite(at[0]) || !Number.isFinite(at[1])) continue;
    const cat = Array.isArray(e.categories) && isObject(e.categories[0]) ? e.categories[0] : null;
    features.push({
      type: "Feature",
      geometry: { type: "Point", coordinates: [at[0] as number, at[1] as number] },
      properties: {
        title: typeof e.title === "string" ? e.title : "",
        evcat: cat && typeof cat.id === "string" && cat.id ? cat.id : "other",
        catName: cat && typeof cat.title === "string" && cat.title ? cat.title : "Event",
        date: typeof g.date === "string" ? g.date : "",
      },
    });
  }
  return { type: "FeatureCollection", features };
}

// ---- radar -------------------------------------------------------------------------------------------------

export const RADAR_FRAMES = 6;

export interface RadarFrame {
  path: string;
  nowcast: boolean;
}

/** The radar index's `host` and its last six frames (past, then nowcast); null when it names none. */
export function radarFrames(doc: unknown): { host: string; frames: RadarFrame[] } | null {
  if (!isObject(doc) || typeof doc.host !== "string") return null;
  const radar = isObject(doc.radar) ? doc.radar : {};
  const take = (v: unknown, nowcast: boolean): RadarFrame[] =>
    Array.isArray(v) ? v.filter((f) => isObject(f) && typeof f.path === "string").map((f) => ({ path: f.path as string, nowcast })) : [];
  const frames = [...take(radar.past, false), ...take(radar.nowcast, true)].slice(-RADAR_FRAMES);
  return frames.length ? { host: doc.host, frames } : null;
}

/** The frame shown still under reduced motion: the newest past frame, or the last when all are nowcasts. */
export function stillFrame(frames: readonly RadarFrame[]): number {
  for (let i = frames.length - 1; i >= 0; i--) if (!frames[i].nowcast) return i;
  return frames.length - 1;
}

/**
 * The tile address of a frame, or null unless the index's host is an https origin on a subdomain of the
 * configured radar domain (where the page's policy lets images come from) and the path is a plain path.
 */
export function radarTileUrl(host: string, path: string, radarDomain: string): string | null {
  let u: URL;
  try {
    u = new URL(host);
  } catch {
    return null;
  }
  const domain = radarDomain.toLowerCase();
  if (u.protocol !== "https:" || u.username || u.password || u.port || u.search || u.hash) return null;
  if (u.pathname !== "/" || !u.hostname.endsWith("." + domain)) return null;
  if (!/^(\/[A-Za-z0-9_-][A-Za-z0-9_.-]*)+$/.test(path) || path.split("/").some((s) => s === "." || s === "..")) return null;
  return `${u.origin}${path}/512/{z}/{x}/{y}/4/1_1.png`;
}

// ---- popups ------------------------------------------------------------------------------------------------

const ENTITIES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
export function escapeHtml(v: unknown): string {
  return String(v ?? "").replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

const text = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));
const squash = (s: string) => s.replace(/\s+/g, " ").trim();

export function planePopup(p: Record<string, unknown>): string {
  const kind = p.cat === "airline" ? "Airline" : "Aircraft";
  return `<b>${escapeHtml(p.callsign)}</b><br>${kind} · alt ${escapeHtml(p.alt)} m · ${escapeHtml(p.spd)} m/s · hdg ${escapeHtml(p.hdg)}°`;
}

export function weatherPopup(p: Record<string, unknown>): string {
  let h = `<b>${escapeHtml(text(p.event) || "Weather alert")}</b><br>${escapeHtml(text(p.severity))}`;
  if (text(p.urgency)) h += ` · ${escapeHtml(text(p.urgency))}`;
  const headline = squash(text(p.headline));
  if (headline) h += `<br>${escapeHtml(headline)}`;
  const area = squash(text(p.areaDesc)).slice(0, 140);
  if (area) h += `<br>${escapeHtml(area)}`;
  return h;
}

export function eventPopup(p: Record<string, unknown>): string {
  let h = `<b>${escapeHtml(text(p.title) || "Event")}</b><br>${escapeHtml(text(p.catName))}`;
  const date = text(p.date).slice(0, 10);
  if (date) h += `<br>${escapeHtml(date)}`;
  return h;
}
