import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../app/storage";
import type { Flight } from "../bridge/records";
import { overlayLayers, styleFont } from "./layers";
import {
  DEFAULT_TOGGLES, TOGGLES_KEY, buildPlanes, deadReckon, eventFeatures, eventPopup, feedStateText, isLiveList,
  movedPlanes, placePlanes, planePopup, radarFrames, radarTileUrl, readToggles, stillFrame, weatherClass, weatherFeatures,
  weatherPopup, writeToggles,
} from "./warroom";

const plane = (o: Partial<Flight> = {}): Flight => ({
  icao24: "abc123", callsign: "UAL1", lat: 0, lon: 0, heading: 90, altitude: 10_000.4, velocity: 250, on_ground: false,
  category: "airline", ...o,
});

describe("deadReckon", () => {
  it("250 m/s due east for 10 s at the equator is 2,500 m: +0.02246 degrees of longitude", () => {
    const [lon, lat] = deadReckon(plane(), 10);
    expect(lon).toBeCloseTo(0.02246, 5);
    expect(lat).toBeCloseTo(0, 9);
  });

  it.each([
    ["on the ground", plane({ on_ground: true }), 60],
    ["speed 0", plane({ velocity: 0 }), 60],
    ["speed missing", plane({ velocity: undefined as unknown as number }), 60],
    ["no time passed", plane(), 0],
    ["a clock that went back", plane(), -5],
  ])("%s: stays where it was reported", (_, f, t) => {
    expect(deadReckon({ ...f, lat: 12.5, lon: -40 }, t)).toEqual([-40, 12.5]);
  });

  it("flying east across 180° comes out near -180, never past it", () => {
    const [lon, lat] = deadReckon(plane({ lon: 179.99, lat: 10 }), 120);
    expect(lon).toBeGreaterThanOrEqual(-180);
    expect(lon).toBeLessThan(-179.5);
    expect(lat).toBeCloseTo(10, 6);
    const [west] = deadReckon(plane({ lon: -179.99, heading: 270 }), 120);
    expect(west).toBeGreaterThan(179.5);
    expect(west).toBeLessThan(180);
  });

  it("near and over the poles the position stays valid", () => {
    for (const lat of [89.999, 90, -90, -89.99]) {
      for (const heading of [0, 45, 90, 180, 270]) {
        const [lon, la] = deadReckon(plane({ lat, heading, lon: 10 }), 600);
        expect(Number.isFinite(lon) && Number.isFinite(la)).toBe(true);
        expect(Math.abs(la)).toBeLessThanOrEqual(90);
        expect(lon).toBeGreaterThanOrEqual(-180);
        expect(lon).toBeLessThan(180);
      }
    }
    // Northbound over the pole comes down the far side.
    const [lon, lat] = deadReckon(plane({ lat: 89.9, heading: 0, lon: 10, velocity: 250 }), 120);
    expect(lat).toBeLessThan(90);
    expect(lon).toBeCloseTo(-170, 6);
  });
});

describe("plane features", () => {
  const list = [
    plane({ icao24: "a1", callsign: "", category: "airline" }),
    plane({ icao24: "o1", callsign: "N1", category: "other", velocity: 80.6, heading: 44.5 }),
    plane({ icao24: "x1", category: "" }),
    plane({ icao24: "h1", category: "helicopter" }),
  ];

  it("carry the callsign (else icao24), category, and rounded altitude, speed and heading", () => {
    const { fc } = buildPlanes(list, { airline: true, other: true });
    expect(fc.features.map((f) => f.properties)).toEqual([
      { callsign: "a1", cat: "airline", alt: 10_000, spd: 250, hdg: 90 },
      { callsign: "N1", cat: "other", alt: 10_000, spd: 81, hdg: 45 },
      { callsign: "UAL1", cat: "airline", alt: 10_000, spd: 250, hdg: 90 },
    ]);
  });

  it("a switched-off category is left out, and an unknown one always", () => {
    expect(buildPlanes(list, { airline: true, other: false }).shown.map((f) => f.icao24)).toEqual(["a1", "x1"]);
    expect(buildPlanes(list, { airline: false, other: true }).shown.map((f) => f.icao24)).toEqual(["o1"]);
  });

  it("placing moves each feature by its own aircraft", () => {
    const p = buildPlanes([plane({ lat: 0 }), plane({ on_ground: true, lon: 5 })], { airline: true, other: false });
    const fc = placePlanes(p, 10);
    expect(fc.features[0].geometry.coordinates[0]).toBeCloseTo(0.02246, 5);
    expect(fc.features[1].geometry.coordinates).toEqual([5, 0]);
  });

  it("features carry their place in the list as id, so a step can move them one by one", () => {
    expect(buildPlanes(list, { airline: true, other: true }).fc.features.map((f) => f.id)).toEqual([0, 1, 2]);
  });

  it.each([[8, false], [50, false], [51, true]])("a list of %i aircraft reads as live: %s", (n, live) => {
    expect(isLiveList(n)).toBe(live);
  });

  it("eight aircraft read as synthetic", () => {
    expect(feedStateText(isLiveList(8))).toBe("○ synthetic (feed unreachable)");
    expect(feedStateText(isLiveList(72))).toBe("● live · ADS-B");
  });
});

describe("animation steps send only the dots that visibly move", () => {
  const world = { west: -180, east: 180, south: -85, north: 85 };
  const around = (lon: number, lat: number, zoom: number, d = 0.5) =>
    ({ west: lon - d, east: lon + d, south: lat - d, north: lat + d, zoom });
  const placed = (fs: Flight[]) => {
    const p = buildPlanes(fs, { airline: true, other: true });
    placePlanes(p, 0);
    return p;
  };

  it("a tenth of a second is too little to see at zoom 5 but not at zoom 14, where the grounded one still stays", () => {
    const p = placed([plane(), plane({ on_ground: true }), plane({ velocity: 0 })]);
    expect(movedPlanes(p, 0.1, { ...world, zoom: 5 })).toEqual([]);
    const moves = movedPlanes(p, 0.1, around(0, 0, 14));
    expect(moves).toEqual([{ id: 0, newGeometry: { type: "Point", coordinates: deadReckon(p.shown[0], 0.1) } }]);
    expect(p.fc.features[0].geometry.coordinates).toEqual(deadReckon(p.shown[0], 0.1));
    expect(movedPlanes(p, 0.1, around(0, 0, 14)), "sent once").toEqual([]);
  });

  it("the little moves add up: what a step holds back is sent once it reaches half a pixel", () => {
    const p = placed([plane()]);
    // At zoom 5 a pixel at the equator is about 2.4 km: half of it takes 250 m/s about 4.9 s.
    const sentAt: number[] = [];
    for (let i = 1; i <= 120; i++) if (movedPlanes(p, i / 10, { ...world, zoom: 5 }).length) sentAt.push(i / 10);
    expect(sentAt.length).toBeGreaterThan(1);
    expect(sentAt[0]).toBeGreaterThan(4);
    expect(sentAt[0]).toBeLessThan(6);
    expect(p.fc.features[0].geometry.coordinates).toEqual(deadReckon(p.shown[0], sentAt[sentAt.length - 1]));
  });

  it("an aircraft outside the view waits, and is sent where it is by then once the view reaches it", () => {
    const p = placed([plane({ lon: 40 }), plane({ lon: 0 })]);
    expect(movedPlanes(p, 60, around(0, 0, 10)).map((m) => m.id)).toEqual([1]);
    const later = movedPlanes(p, 61, around(40, 0, 10));
    expect(later.map((m) => m.id)).toEqual([0]);
    expect(later[0].newGeometry.coordinates).toEqual(deadReckon(p.shown[0], 61));
  });

  it.each([
    ["east of 180° in a view over the world copy", plane({ lon: 179.999 }), { west: 179, east: 181, south: -1, north: 1 }, true],
    ["west of 180° in a view over the world copy", plane({ lon: -179.9, heading: 270 }), { west: -181, east: -179, south: -1, north: 1 }, true],
    ["outside a view over the world copy", plane({ lon: 170 }), { west: 179, east: 181, south: -1, north: 1 }, false],
    ["over the pole, past where the map ends", plane({ lat: 89.99, heading: 0 }), { ...world, north: 90 }, true],
  ])("%s", (_, f, view, sent) => {
    const p = placed([f]);
    const moves = movedPlanes(p, 30, { ...view, zoom: 8 });
    expect(moves.length).toBe(sent ? 1 : 0);
    for (const m of moves) expect(m.newGeometry.coordinates.every(Number.isFinite)).toBe(true);
  });

  it("a move across 180° is counted the short way round", () => {
    // Placed just west of 180°, it flies 100 m east in a second: a few thousandths of a pixel at zoom 5.
    const p = placed([plane({ lon: 179.99999, velocity: 100 })]);
    expect(movedPlanes(p, 1, { ...world, west: 170, east: 190, zoom: 5 })).toEqual([]);
  });
});

describe("weather", () => {
  it.each([
    ["Red Flag Warning", "fire"],
    ["Heat Advisory", "wind"],
    ["Coastal Flood Warning", "flood"],
    ["Ice Storm Warning", "winter"],
    ["Severe Thunderstorm Warning", "storm"],
    ["Flash Flood Watch", "flood"],
    ["Fire Weather Watch", "fire"],
    ["Tropical Storm Warning", "storm"],
    ["Blizzard Warning", "winter"],
    ["Small Craft Advisory", "other"],
    ["Special Marine Warning", "wind"],
    ["Dense Fog Advisory", "other"],
  ])("%s is %s", (event, cls) => {
    expect(weatherClass(event)).toBe(cls);
  });

  it("an alert without a geometry is neither drawn nor counted; the rest carry their class", () => {
    const poly = { type: "Polygon", coordinates: [[[-90, 30], [-89, 30], [-89, 31], [-90, 30]]] };
    const fc = weatherFeatures({
      features: [
        { type: "Feature", geometry: null, properties: { event: "Heat Advisory" } },
        { type: "Feature", geometry: poly, properties: { event: "Tornado Warning", severity: "Extreme" } },
      ],
    });
    expect(fc.features).toHaveLength(1);
    expect(fc.features[0].properties).toEqual({ event: "Tornado Warning", severity: "Extreme", wxcat: "storm" });
  });

  it("a JSON answer without features (an error document) empties the layer", () => {
    expect(weatherFeatures({ title: "Service Unavailable", status: 503 }).features).toEqual([]);
    expect(weatherFeatures(null).features).toEqual([]);
  });
});

describe("natural events", () => {
  const ev = (geometry: unknown, more: object = {}) => ({ title: "Fire A", categories: [{ id: "wildfires", title: "Wildfires" }], geometry, ...more });

  it("takes the last geometry; a polygon's label sits at its first vertex", () => {
    const fc = eventFeatures({
      events: [
        ev([{ type: "Point", date: "2026-12-01T00:00:00Z", coordinates: [1, 2] }, { type: "Point", date: "2026-12-03T06:00:00Z", coordinates: [3, 4] }]),
        ev([{ type: "Polygon", date: "2026-12-02", coordinates: [[[10, 20], [11, 20], [11, 21], [10, 20]]] }], { title: "Ice B", categories: [{ id: "seaLakeIce", title: "Sea and Lake Ice" }] }),
      ],
    });
    expect(fc.features.map((f) => [f.geometry.coordinates, f.properties])).toEqual([
      [[3, 4], { title: "Fire A", evcat: "wildfires", catName: "Wildfires", date: "2026-12-03T06:00:00Z" }],
      [[10, 20], { title: "Ice B", evcat: "seaLakeIce", catName: "Sea and Lake Ice", date: "2026-12-02" }],
    ]);
  });

  it("skips events without a usable position; no category reads as other / Event", () => {
    const fc = eventFeatures({
      events: [
        ev([]),
        ev([{ type: "Point", coordinates: [5] }]),
        ev([{ type: "Point", coordinates: ["a", "b"] }]),
        { title: "Quiet", geometry: [{ type: "Point", coordinates: [7, 8] }] },
      ],
    });
    expect(fc.features.map((f) => f.properties)).toEqual([{ title: "Quiet", evcat: "other", catName: "Event", date: "" }]);
    expect(eventFeatures({ error: "down" }).features).toEqual([]);
  });
});

describe("radar", () => {
  const frame = (i: number) => ({ time: 1_700_000_000 + i * 600, path: `/v2/radar/${i}` });
  const index = { host: "https://tilecache.rainviewer.com", radar: { past: [0, 1, 2, 3, 4, 5, 6].map(frame), nowcast: [7, 8].map(frame) } };

  it("nine frames (7 past, 2 nowcast) give the last six; reduced motion shows the newest past one, the fourth", () => {
    const r = radarFrames(index);
    expect(r?.frames.map((f) => f.path)).toEqual([3, 4, 5, 6, 7, 8].map((i) => `/v2/radar/${i}`));
    expect(stillFrame(r!.frames)).toBe(3);
    expect(stillFrame(radarFrames({ host: index.host, radar: { nowcast: [frame(1), frame(2)] } })!.frames)).toBe(1);
  });

  it("an index without frames gives no radar", () => {
    expect(radarFrames({ host: index.host, radar: { past: [], nowcast: [] } })).toBeNull();
    expect(radarFrames({ radar: index.radar })).toBeNull();
  });

  it.each([
    ["https://tilecache.rainviewer.com", "/v2/radar/abc", "https://tilecache.rainviewer.com/v2/radar/abc/512/{z}/{x}/{y}/4/1_1.png"],
    ["https://tilecache.rainviewer.com/", "/v2/radar/abc", "https://tilecache.rainviewer.com/v2/radar/abc/512/{z}/{x}/{y}/4/1_1.png"],
    ["http://tilecache.rainviewer.com", "/v2/radar/abc", null],
    ["https://evil.example", "/v2/radar/abc", null],
    ["https://rainviewer.com.evil.example", "/v2/radar/abc", null],
    ["https://evilrainviewer.com", "/v2/radar/abc", null],
    ["https://user@tilecache.rainviewer.com", "/v2/radar/abc", null],
    ["https://tilecache.rainviewer.com:8443", "/v2/radar/abc", null],
    ["https://tilecache.rainviewer.com", "//evil.example/x", null],
    ["https://tilecache.rainviewer.com", "/v2/../../x", null],
    ["https://tilecache.rainviewer.com", "@evil.example/x", null],
    ["https://tilecache.rainviewer.com", "/v2/radar?x=1", null],
    ["javascript:alert(1)", "/x", null],
  ])("tiles of host %s and path %s: %s", (host, path, url) => {
    expect(radarTileUrl(host, path, "rainviewer.com")).toBe(url);
  });
});

describe("popups escape the services' text", () => {
  it.each([
    ["aircraft", planePopup({ callsign: "<img src=x onerror=alert(1)>", cat: "airline", alt: 10668, spd: 240, hdg: 87 }),
      "<b>&lt;img src=x onerror=alert(1)&gt;</b><br>Airline · alt 10668 m · 240 m/s · hdg 87°"],
    ["other aircraft", planePopup({ callsign: "N1", cat: "other", alt: 900, spd: 60, hdg: 3 }), "<b>N1</b><br>Aircraft · alt 900 m · 60 m/s · hdg 3°"],
    ["weather alert", weatherPopup({ event: "Flood \"Warning\"", severity: "Severe", urgency: "Immediate", headline: "  Flood\n warning   issued ", areaDesc: `A & B;  ${"x".repeat(200)}` }),
      `<b>Flood &quot;Warning&quot;</b><br>Severe · Immediate<br>Flood warning issued<br>A &amp; B; ${"x".repeat(133)}`],
    ["weather alert without its texts", weatherPopup({ severity: "Moderate" }), "<b>Weather alert</b><br>Moderate"],
    ["natural event", eventPopup({ title: "Kilauea's <eruption>", catName: "Volcanoes", date: "2026-12-03T06:00:00Z" }),
      "<b>Kilauea&#39;s &lt;eruption&gt;</b><br>Volcanoes<br>2026-12-03"],
    ["natural event without title or date", eventPopup({ catName: "Event", date: "" }), "<b>Event</b><br>Event"],
  ])("%s", (_, html, want) => {
    expect(html).toBe(want);
  });
});

describe("layer switches", () => {
  let mem: Map<string, string>;
  beforeEach(() => {
    mem = new Map();
    setStorageForTests({ getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => void mem.set(k, v) });
  });
  afterEach(() => setStorageForTests(undefined));

  it("first visit: airlines, weather and events on; other aircraft and radar off", () => {
    expect(readToggles()).toEqual({ airline: true, other: false, weather: true, radar: false, events: true });
  });

  it.each([
    ['{"radar":true}', { ...DEFAULT_TOGGLES, radar: true }],
    ['{"airline":false,"other":"yes"}', { ...DEFAULT_TOGGLES, airline: false }],
    ["not json", DEFAULT_TOGGLES],
    ["[true]", DEFAULT_TOGGLES],
  ])("stored %s is laid over the defaults", (stored, want) => {
    mem.set(TOGGLES_KEY, stored);
    expect(readToggles()).toEqual(want);
  });

  it("a written record reads back", () => {
    writeToggles({ ...DEFAULT_TOGGLES, radar: true, events: false });
    expect(readToggles()).toEqual({ ...DEFAULT_TOGGLES, radar: true, events: false });
  });
});

describe("map layers", () => {
  it("are drawn in the fixed order; without a glyph service the labels are left out", () => {
    expect(overlayLayers(["Open Sans Regular"]).map((l) => l.id)).toEqual([
      "weather-fill", "weather-line", "weather-label", "events-dot", "events-label", "planes-other", "planes-airline",
    ]);
    expect(overlayLayers(null).map((l) => l.id)).toEqual(["weather-fill", "weather-line", "events-dot", "planes-other", "planes-airline"]);
  });

  it("labels use the basemap's own font", () => {
    const style = { version: 8 as const, glyphs: "https://x/{fontstack}/{range}.pbf", sources: {}, layers: [
      { id: "bg", type: "background" as const },
      { id: "place", type: "symbol" as const, source: "s", layout: { "text-font": ["Montserrat Medium"] } },
    ] };
    expect(styleFont(style)).toEqual(["Montserrat Medium"]);
    expect(styleFont({ ...style, glyphs: undefined })).toBeNull();
  });
});
