// The map's life against a recording stand-in for the renderer: what reaches the map, when, and what never does.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Flight } from "../bridge/records";
import { WarRoom, type WarRoomDeps } from "./controller";
import { EVENTS_URL, RADAR_INDEX_URL, STYLE_URL, WEATHER_URL } from "./hosts";
import { DEFAULT_TOGGLES } from "./warroom";

type Call = [string, ...unknown[]];

class FakeMap {
  static last: FakeMap | null = null;
  calls: Call[] = [];
  layers: { id: string }[] = [];
  sources = new Map<string, { data?: unknown }>();
  handlers = new Map<string, () => void>();
  zoom = 1.4;
  removed = false;
  constructor(public opts: { style: unknown }) {
    FakeMap.last = this;
  }
  on() {}
  once(ev: string, fn: () => void) {
    this.handlers.set(ev, fn);
  }
  fireLoad() {
    this.handlers.get("load")?.();
  }
  addSource(id: string, spec: object) {
    this.calls.push(["addSource", id, spec]);
    this.sources.set(id, {});
  }
  getSource(id: string) {
    const s = this.sources.get(id);
    return s && {
      setData: (d: unknown) => (this.calls.push(["setData", id]), (s.data = d)),
      updateData: (d: unknown) => this.calls.push(["updateData", id, d]),
    };
  }
  addLayer(l: { id: string }, before?: string) {
    this.calls.push(["addLayer", l.id, before]);
    const i = before ? this.layers.findIndex((x) => x.id === before) : -1;
    if (i >= 0) this.layers.splice(i, 0, l);
    else this.layers.push(l);
  }
  getLayer(id: string) {
    return this.layers.find((l) => l.id === id);
  }
  setLayoutProperty(id: string, k: string, v: unknown) {
    this.calls.push(["layout", id, k, v]);
  }
  setPaintProperty(id: string, k: string, v: unknown) {
    this.calls.push(["paint", id, k, v]);
  }
  getStyle() {
    return { layers: this.layers };
  }
  getZoom() {
    return this.zoom;
  }
  bounds = { west: -1, east: 1, south: -1, north: 1 };
  getBounds() {
    const b = this.bounds;
    return { getWest: () => b.west, getEast: () => b.east, getSouth: () => b.south, getNorth: () => b.north };
  }
  isSourceLoaded() {
    return true;
  }
  getCanvas() {
    return { style: {} };
  }
  remove() {
    this.removed = true;
  }
}

const flight = (i: number): Flight => ({
  icao24: `a${i}`, callsign: `UAL${i}`, lat: 0, lon: i, heading: 90, altitude: 10_000, velocity: 250, on_ground: false, category: "airline",
});

const frame = (i: number) => ({ time: i, path: `/v2/radar/${i}` });
const INDEX = { host: "https://tilecache.rainviewer.com", radar: { past: [0, 1, 2, 3, 4, 5, 6].map(frame), nowcast: [7, 8].map(frame) } };

/** Answers per URL; each can be held until its resolve is called. */
function services(answers: Record<string, unknown>) {
  const held = new Map<string, (v: unknown) => void>();
  const fetchJson = vi.fn((url: string) => {
    if (url in answers) return Promise.resolve(answers[url]);
    return new Promise((r) => held.set(url, r));
  });
  return { fetchJson, held };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("WarRoom", () => {
  let clock = 0;
  beforeEach(() => {
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => {});
    FakeMap.last = null;
  });
  afterEach(() => vi.unstubAllGlobals());

  function room(fetchJson: WarRoomDeps["fetchJson"], opts: { flights?: () => Promise<Flight[]>; reduced?: boolean } = {}) {
    const hud = vi.fn();
    const w = new WarRoom({} as HTMLElement, { ...DEFAULT_TOGGLES, radar: true }, hud, {
      maplibre: { Map: FakeMap, Popup: class {} } as unknown as WarRoomDeps["maplibre"],
      loadFlights: opts.flights ?? (() => Promise.resolve(Array.from({ length: 60 }, (_, i) => flight(i)))),
      fetchJson,
      now: () => clock,
      hidden: () => false,
      reducedMotion: () => opts.reduced ?? false,
    });
    return { w, hud };
  }

  it("without the basemap's style the map starts on the plain dark background and still draws every source", async () => {
    const { fetchJson } = services({ [WEATHER_URL]: { features: [] }, [EVENTS_URL]: { events: [] }, [RADAR_INDEX_URL]: {} });
    fetchJson.mockImplementationOnce(() => Promise.reject(new TypeError("Load failed")));
    const { w, hud } = room(fetchJson);
    await tick();
    const map = FakeMap.last!;
    expect((map.opts.style as { layers: { type: string }[] }).layers.map((l) => l.type)).toEqual(["background"]);
    map.fireLoad();
    await tick();
    expect(map.calls.filter((c) => c[0] === "setData").map((c) => c[1]).sort()).toEqual(["events", "planes", "weather"]);
    expect(hud).toHaveBeenLastCalledWith(expect.objectContaining({ total: 60, live: true, weather: 0, events: 0 }));
    w.destroy();
    expect(map.removed).toBe(true);
  });

  it("radar: six frames below the weather areas; reduced motion shows the newest past frame", async () => {
    const { fetchJson } = services({ [STYLE_URL]: null, [WEATHER_URL]: {}, [EVENTS_URL]: {}, [RADAR_INDEX_URL]: INDEX });
    const { w } = room(fetchJson, { reduced: true });
    await tick();
    const map = FakeMap.last!;
    map.fireLoad();
    await tick();
    const ids = map.layers.map((l) => l.id);
    expect(ids.slice(0, 7)).toEqual(["radar-0", "radar-1", "radar-2", "radar-3", "radar-4", "radar-5", "weather-fill"]);
    const shown = map.calls.filter((c) => c[0] === "paint" && c[3] === 0.55).map((c) => c[1]);
    expect(shown).toEqual(["radar-3"]);
    const tiles = map.calls.filter((c) => c[0] === "addSource" && String(c[1]).startsWith("radar-")).map((c) => (c[2] as { tiles: string[] }).tiles[0]);
    expect(tiles[0]).toBe("https://tilecache.rainviewer.com/v2/radar/3/512/{z}/{x}/{y}/4/1_1.png");
    w.destroy();
  });

  it.each([
    ["a host outside the radar service", { ...INDEX, host: "https://tiles.evil.example" }],
    ["plain http", { ...INDEX, host: "http://tilecache.rainviewer.com" }],
    ["a frame path that leaves the host", { ...INDEX, radar: { past: [{ path: "@evil.example/x" }, frame(2)] } }],
  ])("an index naming %s gets no radar at all", async (_, index) => {
    const { fetchJson } = services({ [STYLE_URL]: null, [WEATHER_URL]: {}, [EVENTS_URL]: {}, [RADAR_INDEX_URL]: index });
    const { w } = room(fetchJson);
    await tick();
    FakeMap.last!.fireLoad();
    await tick();
    expect(FakeMap.last!.layers.filter((l) => l.id.startsWith("radar-"))).toEqual([]);
    w.destroy();
  });

  it("answers that arrive after leaving touch nothing", async () => {
    let answerFlights: (v: Flight[]) => void = () => {};
    const { fetchJson, held } = services({ [STYLE_URL]: null });
    const { w, hud } = room(fetchJson, { flights: () => new Promise((r) => (answerFlights = r)) });
    await tick();
    const map = FakeMap.last!;
    map.fireLoad();
    await tick();
    const before = map.calls.length;
    const hudCalls = hud.mock.calls.length;
    expect([...held.keys()].sort()).toEqual([EVENTS_URL, RADAR_INDEX_URL, WEATHER_URL].sort());
    w.destroy();
    for (const r of held.values()) r({ features: [{ type: "Feature", geometry: { type: "Point", coordinates: [0, 0] }, properties: {} }], events: [], ...INDEX });
    answerFlights([flight(1)]);
    await tick();
    expect(map.calls.slice(before)).toEqual([]);
    expect(hud.mock.calls.length).toBe(hudCalls);
  });

  it("animation steps: nothing below zoom 5, then only the aircraft in view that moved, by id", async () => {
    let next: FrameRequestCallback | null = null;
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => ((next = f), 1));
    const frameAt = (ms: number) => {
      clock = ms;
      next?.(ms);
    };
    clock = 0;
    const { fetchJson } = services({ [STYLE_URL]: null, [WEATHER_URL]: {}, [EVENTS_URL]: {}, [RADAR_INDEX_URL]: {} });
    // Two aircraft east of 0°, one far outside the view.
    const list = [flight(0), { ...flight(1), lon: 0.5 }, { ...flight(2), lon: 60 }];
    const { w } = room(fetchJson, { flights: () => Promise.resolve(list) });
    await tick();
    const map = FakeMap.last!;
    map.fireLoad();
    await tick();
    const updates = () => map.calls.filter((c) => c[0] === "updateData");
    const whole = map.calls.filter((c) => c[0] === "setData" && c[1] === "planes").length;
    map.zoom = 4;
    frameAt(10_000);
    expect(updates()).toEqual([]);
    map.zoom = 12;
    frameAt(10_050);
    expect(updates(), "at most one step every 100 ms").toEqual([]);
    frameAt(10_200);
    const [[, id, diff]] = updates() as [string, string, { update: { id: number; newGeometry: { coordinates: number[] } }[] }][];
    expect(id).toBe("planes");
    expect(diff.update.map((u) => u.id)).toEqual([0, 1]);
    // 250 m/s east for the 10.2 s since the list arrived.
    expect(diff.update[0].newGeometry.coordinates[0]).toBeCloseTo((250 * 10.2) / 111_320, 9);
    frameAt(10_300);
    expect(updates().length, "a tenth of a second later both are still sent at zoom 12").toBe(2);
    expect(map.calls.filter((c) => c[0] === "setData" && c[1] === "planes").length, "the whole list is not sent again").toBe(whole);
    w.destroy();
    clock = 0;
  });

  it("the repeating timers start with the view; one that fires before the map has loaded changes nothing", async () => {
    vi.useFakeTimers();
    try {
      const flights = vi.fn(() => Promise.resolve([flight(1)]));
      const { fetchJson } = services({ [STYLE_URL]: null, [WEATHER_URL]: {}, [EVENTS_URL]: {}, [RADAR_INDEX_URL]: {} });
      const { w } = room(fetchJson, { flights });
      await vi.advanceTimersByTimeAsync(900_000);
      expect(flights).not.toHaveBeenCalled();
      expect(FakeMap.last!.calls).toEqual([]);
      FakeMap.last!.fireLoad();
      await vi.advanceTimersByTimeAsync(0);
      expect(flights).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(flights).toHaveBeenCalledTimes(2);
      w.destroy();
      await vi.advanceTimersByTimeAsync(900_000);
      expect(flights).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
