// One War Room map's life: created on entry, `destroy()` on leaving stops every timer and the animation loop,
// removes the map and makes every answer that is still on its way a no-op.
import type { GeoJSONSource, Map as MapLibreMap, MapLayerMouseEvent, StyleSpecification } from "maplibre-gl";
import { exposeForTests } from "../app/testHandles";
import { POLL_MS } from "../app/timers";
import type { Flight } from "../bridge/records";
import { EVENTS_URL, MAP_HOSTS, RADAR_INDEX_URL, STYLE_URL, WEATHER_URL } from "./hosts";
import {
  EVENT_LAYERS, GEOJSON_SOURCES, PLANE_LAYERS, RADAR_OPACITY, WEATHER_LAYERS, fallbackStyle, isStyle, overlayLayers,
  radarId, radarLayer, styleFont,
} from "./layers";
import {
  buildPlanes, eventFeatures, eventPopup, isLiveList, movedPlanes, placePlanes, planePopup, radarFrames, radarTileUrl,
  stillFrame, weatherFeatures, weatherPopup, type LayerToggles, type PlaneView, type Planes,
} from "./warroom";

export interface HudState {
  total: number;
  live: boolean;
  weather: number | null;
  events: number | null;
  /** Set when the map cannot be drawn here (no WebGL). */
  failed: string | null;
}

/** What the map needs from the page; tests and benchmarks pass their own. */
export interface WarRoomDeps {
  maplibre: typeof import("maplibre-gl");
  loadFlights: () => Promise<Flight[]>;
  fetchJson?: (url: string) => Promise<unknown>;
  now?: () => number;
  hidden?: () => boolean;
  reducedMotion?: () => boolean;
}

type GeoJsonData = Parameters<GeoJSONSource["setData"]>[0];

const STEP_MS = 100;
const MOVE_ZOOM = 5;
const RADAR_TICK_MS = 650;

/** The map's view with a quarter of its size around it, so a short pan finds the aircraft already moved. */
export function planeView(map: Pick<MapLibreMap, "getBounds" | "getZoom">): PlaneView {
  const b = map.getBounds();
  const w = b.getEast() - b.getWest();
  const h = b.getNorth() - b.getSouth();
  return { west: b.getWest() - w / 4, east: b.getEast() + w / 4, south: b.getSouth() - h / 4, north: b.getNorth() + h / 4, zoom: map.getZoom() };
}

/**
 * One animation step of the planes `t` seconds after their list arrived. Only the dots in view that visibly
 * move are sent, by id: handing the whole list to the map's worker each step costs many times more. Returns
 * how many were sent.
 */
export function stepPlanes(map: MapLibreMap, planes: Planes, t: number): number {
  const moves = movedPlanes(planes, t, planeView(map));
  if (moves.length) (map.getSource("planes") as GeoJSONSource | undefined)?.updateData({ update: moves });
  return moves.length;
}

async function plainFetchJson(url: string): Promise<unknown> {
  const r = await fetch(url);
  return r.json();
}

// The map of the view now showing, for the page's own browser tests.
export const warRoomProbe: { map: MapLibreMap | null } = { map: null };
exposeForTests("__vaneWarRoom", warRoomProbe);

export class WarRoom {
  private map: MapLibreMap | null = null;
  private dead = false;
  private loaded = false;
  private timers: ReturnType<typeof setInterval>[] = [];
  private radarTimer: ReturnType<typeof setInterval> | null = null;
  private frame = 0;
  private flights: Flight[] = [];
  private arrived = 0;
  private planes: Planes | null = null;
  private lastStep = -Infinity;
  private radarCount = 0;
  private radarShown = 0;
  private hud: HudState = { total: 0, live: false, weather: null, events: null, failed: null };
  private readonly fetchJson: (url: string) => Promise<unknown>;
  private readonly now: () => number;
  private readonly hidden: () => boolean;
  private readonly reducedMotion: () => boolean;

  constructor(
    private readonly container: HTMLElement,
    private toggles: LayerToggles,
    private readonly onHud: (h: HudState) => void,
    private readonly deps: WarRoomDeps,
  ) {
    this.fetchJson = deps.fetchJson ?? plainFetchJson;
    this.now = deps.now ?? (() => performance.now());
    this.hidden = deps.hidden ?? (() => document.visibilityState === "hidden");
    this.reducedMotion = deps.reducedMotion ?? (() => matchMedia("(prefers-reduced-motion: reduce)").matches);
    this.timers.push(
      setInterval(() => void this.refreshFlights(), POLL_MS.aircraft),
      setInterval(() => void this.refreshWeather(), POLL_MS.weatherAlerts),
      setInterval(() => void this.refreshEvents(), POLL_MS.naturalEvents),
    );
    void this.create();
  }

  /** The basemap's style, or the plain dark background when it cannot be fetched. */
  private async style(): Promise<StyleSpecification> {
    try {
      const s = await this.fetchJson(STYLE_URL);
      if (isStyle(s)) return s;
    } catch {
      // offline or not JSON: the data layers still show on the dark background
    }
    return fallbackStyle();
  }

  private async create() {
    const style = await this.style();
    if (this.dead) return;
    let map: MapLibreMap;
    try {
      map = new this.deps.maplibre.Map({
        container: this.container, style, center: [25, 25], zoom: 1.4, attributionControl: false,
      });
    } catch (e) {
      this.setHud({ failed: `The map cannot be drawn here: ${e instanceof Error ? e.message : String(e)}` });
      return;
    }
    this.map = map;
    warRoomProbe.map = map;
    // Tiles, glyphs and sprites of outside services fail quietly when the network is down.
    map.on("error", () => {});
    map.once("load", () => this.onLoad(map, styleFont(style)));
  }

  private onLoad(map: MapLibreMap, font: string[] | null) {
    if (this.dead) return;
    for (const id of GEOJSON_SOURCES) map.addSource(id, { type: "geojson", data: { type: "FeatureCollection", features: [] } });
    for (const l of overlayLayers(font)) map.addLayer(l);
    this.loaded = true;
    this.applyToggles();
    const popup = (layer: string, html: (p: Record<string, unknown>) => string, closeButton: boolean) =>
      map.on("click", layer, (e: MapLayerMouseEvent) => {
        const f = e.features?.[0];
        if (!f) return;
        new this.deps.maplibre.Popup({ closeButton }).setLngLat(e.lngLat).setHTML(html(f.properties ?? {})).addTo(map);
      });
    for (const l of PLANE_LAYERS) popup(l, planePopup, false);
    popup("weather-fill", weatherPopup, true);
    popup("events-dot", eventPopup, true);
    for (const l of [...PLANE_LAYERS, "events-dot"]) {
      map.on("mouseenter", l, () => (map.getCanvas().style.cursor = "pointer"));
      map.on("mouseleave", l, () => (map.getCanvas().style.cursor = ""));
    }
    void this.loadRadar();
    void this.refreshWeather();
    void this.refreshEvents();
    void this.refreshFlights();
    const loop = () => {
      if (this.dead) return;
      this.step();
      this.frame = requestAnimationFrame(loop);
    };
    this.frame = requestAnimationFrame(loop);
  }

  /** The map while it is loaded and the view alive; every late answer finds null here. */
  private live(): MapLibreMap | null {
    return !this.dead && this.loaded ? this.map : null;
  }

  private setHud(h: Partial<HudState>) {
    this.hud = { ...this.hud, ...h };
    if (!this.dead) this.onHud(this.hud);
  }

  private source(map: MapLibreMap, id: string): GeoJSONSource | undefined {
    return map.getSource(id) as GeoJSONSource | undefined;
  }

  private async refreshFlights() {
    if (!this.live()) return;
    const list = await this.deps.loadFlights();
    if (!this.live()) return;
    this.flights = list;
    this.arrived = this.now();
    this.drawPlanes(0);
    this.setHud({ total: list.length, live: isLiveList(list.length) });
  }

  private drawPlanes(t: number) {
    const map = this.live();
    if (!map) return;
    this.planes = buildPlanes(this.flights, this.toggles);
    this.source(map, "planes")?.setData(placePlanes(this.planes, t) as unknown as GeoJsonData);
  }

  private async refreshWeather() {
    if (!this.live()) return;
    let doc: unknown;
    try {
      doc = await this.fetchJson(WEATHER_URL);
    } catch {
      return;
    }
    const map = this.live();
    if (!map) return;
    const fc = weatherFeatures(doc);
    this.source(map, "weather")?.setData(fc as unknown as GeoJsonData);
    this.setHud({ weather: fc.features.length });
  }

  private async refreshEvents() {
    if (!this.live()) return;
    let doc: unknown;
    try {
      doc = await this.fetchJson(EVENTS_URL);
    } catch {
      return;
    }
    const map = this.live();
    if (!map) return;
    const fc = eventFeatures(doc);
    this.source(map, "events")?.setData(fc as unknown as GeoJsonData);
    this.setHud({ events: fc.features.length });
  }

  /** One animation frame: at most every 100 ms, while the page shows and the map is close enough to see motion. */
  private step() {
    const map = this.live();
    if (!map || this.hidden()) return;
    const t = this.now();
    if (t - this.lastStep < STEP_MS) return;
    this.lastStep = t;
    if (map.getZoom() < MOVE_ZOOM || !this.planes || this.planes.shown.length === 0) return;
    stepPlanes(map, this.planes, (t - this.arrived) / 1000);
  }

  private async loadRadar() {
    let doc: unknown;
    try {
      doc = await this.fetchJson(RADAR_INDEX_URL);
    } catch {
      return;
    }
    const map = this.live();
    if (!map || !map.getLayer("weather-fill")) return;
    const r = radarFrames(doc);
    if (!r) return;
    const urls = r.frames.map((f) => radarTileUrl(r.host, f.path, MAP_HOSTS.radar));
    // An index naming a host outside the radar service gets no radar at all.
    if (urls.some((u) => u === null)) return;
    urls.forEach((url, k) => {
      map.addSource(radarId(k), { type: "raster", tiles: [url as string], tileSize: 512, maxzoom: 6 });
      map.addLayer(radarLayer(k), "weather-fill");
    });
    this.radarCount = urls.length;
    this.applyToggles();
    if (this.reducedMotion()) {
      this.showRadar(stillFrame(r.frames));
      return;
    }
    this.showRadar(0);
    this.radarTimer = setInterval(() => {
      const m = this.live();
      if (!m || !this.toggles.radar || this.hidden()) return;
      const next = (this.radarShown + 1) % this.radarCount;
      if (m.isSourceLoaded(radarId(next))) this.showRadar(next);
    }, RADAR_TICK_MS);
  }

  private showRadar(k: number) {
    const map = this.live();
    if (!map) return;
    this.radarShown = k;
    for (let i = 0; i < this.radarCount; i++) map.setPaintProperty(radarId(i), "raster-opacity", i === k ? RADAR_OPACITY : 0);
  }

  private applyToggles() {
    const map = this.live();
    if (!map) return;
    const vis = (ids: readonly string[], on: boolean) => {
      for (const id of ids) if (map.getLayer(id)) map.setLayoutProperty(id, "visibility", on ? "visible" : "none");
    };
    vis(WEATHER_LAYERS, this.toggles.weather);
    vis(EVENT_LAYERS, this.toggles.events);
    vis((map.getStyle().layers ?? []).map((l) => l.id).filter((id) => id.startsWith("radar-")), this.toggles.radar);
  }

  setToggles(t: LayerToggles) {
    this.toggles = t;
    const map = this.live();
    if (!map) return;
    const moving = map.getZoom() >= MOVE_ZOOM;
    this.drawPlanes(moving ? (this.now() - this.arrived) / 1000 : 0);
    this.applyToggles();
  }

  destroy() {
    this.dead = true;
    for (const id of this.timers) clearInterval(id);
    if (this.radarTimer) clearInterval(this.radarTimer);
    cancelAnimationFrame(this.frame);
    if (warRoomProbe.map === this.map) warRoomProbe.map = null;
    this.map?.remove();
    this.map = null;
  }
}
