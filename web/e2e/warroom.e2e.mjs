// The War Room map as a user walks it, in both engines. Chromium (preview mode, WebGL) reads a local stub of the
// basemap style and stubbed weather, events and radar answers on the services' own addresses, under the page's
// real policy; its aircraft are the synthetic list. WebKitGTK is the real program with a loopback ADS-B
// aggregator behind `load_flights` and no outside network at all: the map has to draw its data on the dark
// background by itself. Leaving must free the map and let no late answer touch it.
// Run from web/: node e2e/run.mjs warroom
import { deflateSync } from "node:zlib";
import { startAdsbFake } from "./fakes/adsb.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const HOST = {
  basemap: process.env.TICKVANE_HOST_BASEMAP || "basemaps.cartocdn.com",
  weather: process.env.TICKVANE_HOST_WEATHER_API || "api.weather.gov",
  events: process.env.TICKVANE_HOST_EVENTS_API || "eonet.gsfc.nasa.gov",
  radar: process.env.TICKVANE_HOST_RADAR || "rainviewer.com",
  radarApi: process.env.TICKVANE_HOST_RADAR_API || "api.rainviewer.com",
};
const HOSTILE_EVENT = 'Kilauea <img src=x onerror="window.__pwned=1"> eruption';

// ---- the outside services, stubbed for Chromium in their own formats --------------------------------------

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
/** A one-colour RGBA PNG of w × h pixels: the radar tiles. */
function png(w, h, rgba) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(w * 4).fill(Buffer.from(rgba))]);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

const STYLE = {
  version: 8,
  name: "stub dark",
  glyphs: `https://${HOST.basemap}/fonts/{fontstack}/{range}.pbf`,
  sources: {},
  layers: [{ id: "background", type: "background", paint: { "background-color": "#0e1116" } }],
};
const ring = (lon, lat, d) => [[[lon, lat], [lon + d, lat], [lon + d, lat + d], [lon, lat + d], [lon, lat]]];
const ALERTS = {
  type: "FeatureCollection",
  features: [
    { type: "Feature", geometry: { type: "Polygon", coordinates: ring(-100, 30, 8) }, properties: { event: "Severe Thunderstorm Warning", severity: "Severe", urgency: "Immediate", headline: "Severe  thunderstorm\nwarning", areaDesc: "Texas Panhandle" } },
    { type: "Feature", geometry: { type: "Polygon", coordinates: ring(-88, 36, 6) }, properties: { event: "Flood Watch", severity: "Moderate" } },
    { type: "Feature", geometry: null, properties: { event: "Heat Advisory", severity: "Moderate" } },
  ],
};
const EVENTS = {
  title: "EONET Events",
  events: [
    { id: "E1", title: HOSTILE_EVENT, categories: [{ id: "volcanoes", title: "Volcanoes" }], geometry: [{ date: "2026-12-01T00:00:00Z", type: "Point", coordinates: [-150, 10] }, { date: "2026-12-14T00:00:00Z", type: "Point", coordinates: [-155.3, 19.4] }] },
    { id: "E2", title: "Wildfire near Perth", categories: [{ id: "wildfires", title: "Wildfires" }], geometry: [{ date: "2026-12-10T00:00:00Z", type: "Polygon", coordinates: ring(116, -32, 2) }] },
    { id: "E3", title: "No position", categories: [], geometry: [] },
  ],
};
const frame = (i) => ({ time: 1_797_400_000 + i * 600, path: `/v2/radar/f${i}` });
const RADAR = { version: "2.0", generated: 1_797_405_400, host: `https://tilecache.${HOST.radar}`, radar: { past: [0, 1, 2, 3, 4, 5, 6].map(frame), nowcast: [7, 8].map(frame) } };

/** Routes the map's services to their stubs; answers named by `hold` wait until `release()`. */
async function stubServices(d) {
  const st = { seen: [], pending: [], held: new Set(), gate: null, open: null };
  const answer = (name, type, body) => async (route) => {
    st.seen.push(name);
    if (st.held.has(name)) {
      st.pending.push(name);
      await st.gate;
    }
    await route.fulfill({ status: 200, contentType: type, body: typeof body === "string" || Buffer.isBuffer(body) ? body : JSON.stringify(body) }).catch(() => {});
  };
  const tile = png(16, 16, [60, 200, 120, 150]);
  await d.page.route(`https://${HOST.basemap}/gl/dark-matter-gl-style/style.json`, answer("style", "application/json", STYLE));
  await d.page.route(`https://${HOST.basemap}/fonts/**`, answer("glyphs", "application/x-protobuf", Buffer.alloc(0)));
  await d.page.route(`https://${HOST.weather}/alerts/active?*`, answer("weather", "application/geo+json", ALERTS));
  await d.page.route(`https://${HOST.events}/api/v3/events?*`, answer("events", "application/json", EVENTS));
  await d.page.route(`https://${HOST.radarApi}/public/weather-maps.json`, answer("radar", "application/json", RADAR));
  await d.page.route(`https://tilecache.${HOST.radar}/**`, answer("tiles", "image/png", tile));
  return {
    ...st,
    get pending() { return st.pending; },
    hold(names) {
      st.held = new Set(names);
      st.pending = [];
      st.gate = new Promise((r) => (st.open = r));
    },
    release() {
      st.held = new Set();
      st.open?.();
    },
  };
}
let stubs = null;

/** Polls `fn(arg)` in the page until it is truthy. */
async function waitEval(d, fn, arg, what, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await d.eval(fn, arg).catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function adsb(engine) {
  if (engine !== "webkit") return { env: {}, close: async () => {} };
  return startAdsbFake({ perPoint: 3 });
}

// ---- walking the view -------------------------------------------------------------------------------------

async function enter(d) {
  await d.click('.rail-btn[data-view="warroom"]');
  await d.waitFor(".warroom-hud", "the heads-up box");
  await d.waitFor(() => {
    const m = window.__vaneWarRoom?.map;
    return Boolean(m && m.loaded() && m.getLayer("planes-airline"));
  }, "the map's layers", 30_000);
}

async function leave(d) {
  await d.click('.rail-btn[data-view="watchlist"]');
  await d.waitFor(() => !document.querySelector(".warroom") && document.querySelector(".chart-section"), "the chart area back");
}

const hud = (d) =>
  d.eval(() => ({
    title: document.querySelector(".wr-title")?.textContent,
    count: document.querySelector(".wr-count")?.textContent,
    feed: document.querySelector(".wr-feed")?.textContent,
    switches: [...document.querySelectorAll(".wr-switch")].map((b) => `${b.textContent}${b.classList.contains("on") ? " [on]" : ""}`),
  }));

/** Features drawn on screen per layer right now. */
const rendered = (d, layers) =>
  d.eval((ls) => {
    const m = window.__vaneWarRoom.map;
    return Object.fromEntries(ls.map((l) => [l, m.getLayer(l) ? m.queryRenderedFeatures({ layers: [l] }).length : null]));
  }, layers);

/** Clicks the map at a longitude/latitude. */
async function clickAt(d, lngLat) {
  const p = await d.eval((ll) => {
    const m = window.__vaneWarRoom.map;
    const r = m.getCanvas().getBoundingClientRect();
    const q = m.project(ll);
    return { x: r.x + q.x, y: r.y + q.y };
  }, lngLat);
  await d.mouse.click(p.x, p.y);
}

const expectations = (engine) =>
  engine === "chromium"
    ? { count: "8 aircraft", feed: "○ synthetic (feed unreachable)", airline: 6, weather: "Weather · 2", events: "Events · 2" }
    : { count: "72 aircraft", feed: "● live · ADS-B", airline: 24, weather: "Weather", events: "Events" };

await suite("warroom", { fakes: adsb }, [
  [
    "the War Room draws aircraft, weather areas and events on the dark map, with WebGL",
    async (d) => {
      if (d.engine === "chromium") stubs = await stubServices(d);
      await enter(d);
      const want = expectations(d.engine);
      await waitEval(d, (c) => document.querySelector(".wr-count")?.textContent === c, want.count, `"${want.count}"`, 60_000);
      if (d.engine === "chromium") await d.waitFor(() => document.querySelector('.wr-switch[data-layer="events"]')?.textContent.includes("·"), "the event count");
      assertEq(await hud(d), {
        title: "MACRO WAR ROOM", count: want.count, feed: want.feed,
        switches: ["Airlines [on]", "Other", `${want.weather} [on]`, "Radar", `${want.events} [on]`],
      }, "first visit: airlines, weather and events on; other aircraft and radar off");
      const gl = await d.eval(() => {
        const c = document.querySelector(".warroom canvas.maplibregl-canvas");
        const ctx = c && (c.getContext("webgl2") || c.getContext("webgl"));
        return { ctx: Boolean(ctx), lost: ctx ? ctx.isContextLost() : null };
      });
      assertEq(gl, { ctx: true, lost: false }, "the map draws through WebGL");
      const layers = await d.eval(() => window.__vaneWarRoom.map.getStyle().layers.map((l) => l.id));
      const order = ["weather-fill", "weather-line", "weather-label", "events-dot", "events-label", "planes-other", "planes-airline"];
      assertEq(layers.filter((l) => order.includes(l)), d.engine === "chromium" ? order : order.filter((l) => !l.endsWith("-label")),
        "layers in drawing order (no labels without a glyph service)");
      assertEq(layers[0], "background", "the basemap, or the dark background offline, lies below everything");
      await waitEval(d, (n) => window.__vaneWarRoom.map.queryRenderedFeatures({ layers: ["planes-airline"] }).length >= n, want.airline, "the airliners drawn", 20_000);
      const drawn = await rendered(d, ["planes-airline", "planes-other", "weather-fill", "events-dot"]);
      assertEq(drawn["planes-other"], 0, "other aircraft are off");
      if (d.engine === "chromium") {
        assertEq([drawn["weather-fill"] > 0, drawn["events-dot"]], [true, 2], "both alert areas and both placed events drawn");
      }
      await d.screenshot("map");
      assertEq(await d.problems(), [], "no console errors or policy violations");
    },
  ],
  [
    "popups show the services' text as text, and switching Other on draws the small aircraft",
    async (d) => {
      if (d.engine === "chromium") {
        await clickAt(d, [-155.3, 19.4]);
        await d.waitFor(".maplibregl-popup-content", "the event popup");
        const pop = await d.eval(() => ({ text: document.querySelector(".maplibregl-popup-content").textContent, imgs: document.querySelectorAll(".maplibregl-popup img").length }));
        assert(pop.text.startsWith(`${HOSTILE_EVENT}Volcanoes2026-12-14`), `the event popup: ${pop.text}`);
        assertEq(pop.imgs, 0, "no element made from the title");
        await sleep(300);
        assertEq(await d.eval(() => window.__pwned ?? null), null, "nothing ran");
        await d.click(".maplibregl-popup-close-button");
      }
      // An airliner from the list: the first one the map reports.
      const f = await d.eval(() => {
        const m = window.__vaneWarRoom.map;
        const hit = m.queryRenderedFeatures({ layers: ["planes-airline"] })[0];
        return { at: hit.geometry.coordinates, callsign: hit.properties.callsign };
      });
      await clickAt(d, f.at);
      const popups = () =>
        d.eval(() => [...document.querySelectorAll(".maplibregl-popup")].map((p) => ({
          text: p.querySelector(".maplibregl-popup-content").textContent.replace(/×$/, ""),
          close: Boolean(p.querySelector(".maplibregl-popup-close-button")),
        })));
      await waitEval(d, (cs) => [...document.querySelectorAll(".maplibregl-popup")].some((p) => p.textContent.startsWith(cs)), f.callsign, "the aircraft popup");
      const pop = (await popups()).find((p) => p.text.startsWith(f.callsign));
      assert(new RegExp(`^${f.callsign}Airline · alt \\d+ m · \\d+ m/s · hdg \\d+°$`).test(pop.text), `the aircraft popup: ${pop.text}`);
      assertEq(pop.close, false, "the aircraft popup has no close button");
      await d.click('.wr-switch[data-layer="other"]');
      await d.waitFor(() => window.__vaneWarRoom.map.queryRenderedFeatures({ layers: ["planes-other"] }).length > 0, "the other aircraft drawn");
      await d.click('.wr-switch[data-layer="other"]');
      await d.waitFor(() => window.__vaneWarRoom.map.queryRenderedFeatures({ layers: ["planes-other"] }).length === 0, "the other aircraft gone again");
    },
  ],
  [
    "aircraft move between refreshes only at zoom 5 and closer",
    async (d) => {
      const positions = () =>
        d.eval(async () => {
          const data = await window.__vaneWarRoom.map.getSource("planes").getData();
          return data.features.filter((f) => f.properties.spd > 0).map((f) => f.geometry.coordinates.join(","));
        });
      await d.eval(() => void window.__vaneWarRoom.map.jumpTo({ zoom: 4 }));
      const a = await positions();
      await sleep(600);
      assertEq(await positions(), a, "at zoom 4 the planes stay where they were drawn");
      // Only aircraft in view are moved: look at one of them from close by.
      await d.eval((at) => void window.__vaneWarRoom.map.jumpTo({ zoom: 8, center: at.split(",").map(Number) }), a[0]);
      await waitEval(d, (was) => window.__vaneWarRoom.map.getSource("planes").getData().then((g) => g.features.filter((f) => f.properties.spd > 0).map((f) => f.geometry.coordinates.join(",")).join(";") !== was), a.join(";"), "the planes moving", 10_000);
      // A dot moved by the steps keeps its aircraft's popup.
      // The map draws the moved dots a frame or more after their data, and one may fly out of view meanwhile:
      // until a moving dot (or the one of `cs`) is drawn, look at that aircraft again.
      const drawnMoving = (cs) =>
        waitEval(d, async (cs) => {
          const m = window.__vaneWarRoom.map;
          const is = (x) => (cs ? x.properties.callsign === cs : x.properties.spd > 0);
          const hit = m.queryRenderedFeatures({ layers: ["planes-airline", "planes-other"] }).find(is);
          if (hit) return { at: hit.geometry.coordinates, callsign: hit.properties.callsign };
          const p = (await m.getSource("planes").getData()).features.find(is);
          if (p) m.jumpTo({ center: p.geometry.coordinates });
          return null;
        }, cs, "a moving aircraft drawn in view");
      const f = await drawnMoving(null);
      await d.screenshot("moving");
      // The dot may step between reading its place and the click landing (a busy machine): click where it is now.
      for (let tries = 1; ; tries++) {
        const { at } = await drawnMoving(f.callsign);
        await clickAt(d, at);
        const shown = await waitEval(d, (cs) => [...document.querySelectorAll(".maplibregl-popup")].some((p) => p.textContent.startsWith(cs)), f.callsign, "the moved aircraft's popup", 3_000).catch((e) => (tries >= 5 ? Promise.reject(e) : false));
        if (shown) break;
      }
      await d.eval(() => void window.__vaneWarRoom.map.jumpTo({ zoom: 1.4, center: [25, 25] }));
    },
  ],
  [
    "switches persist across leaving and returning, and leaving frees the map",
    async (d) => {
      await d.click('.wr-switch[data-layer="radar"]');
      await d.click('.wr-switch[data-layer="events"]');
      assertEq(await d.eval(() => JSON.parse(localStorage.getItem("tickvane.warroom.layers"))),
        { airline: true, other: false, weather: true, radar: true, events: false }, "the record is written after each change");
      await d.eval(() => {
        window.__oldCanvas = document.querySelector(".warroom canvas.maplibregl-canvas");
      });
      await leave(d);
      const freed = await d.eval(() => {
        const c = window.__oldCanvas;
        const ctx = c.getContext("webgl2") || c.getContext("webgl");
        return { map: window.__vaneWarRoom.map, inPage: document.contains(c), lost: ctx ? ctx.isContextLost() : "no context", maps: document.querySelectorAll(".maplibregl-map").length };
      });
      assertEq(freed, { map: null, inPage: false, lost: true, maps: 0 }, "the map, its canvas and its drawing context are gone");
      await enter(d);
      const sw = await hud(d);
      assert(sw.switches[3] === "Radar [on]" && !sw.switches[4].endsWith("[on]"), `radar on, events off after returning: ${sw.switches}`);
      const vis = await d.eval(() => {
        const m = window.__vaneWarRoom.map;
        return { events: m.getLayoutProperty("events-dot", "visibility") ?? "visible", weather: m.getLayoutProperty("weather-fill", "visibility") ?? "visible" };
      });
      assertEq(vis, { events: "none", weather: "visible" }, "the stored switches are applied to the new map");
      if (d.engine === "chromium") {
        await d.waitFor(() => window.__vaneWarRoom.map.getStyle().layers.filter((l) => l.id.startsWith("radar-")).length === 6, "six radar frames");
        const radar = await d.eval(() => {
          const m = window.__vaneWarRoom.map;
          const ids = m.getStyle().layers.map((l) => l.id);
          const r = ids.filter((id) => id.startsWith("radar-"));
          return {
            below: ids.indexOf(r[r.length - 1]) < ids.indexOf("weather-fill"),
            visible: r.every((id) => (m.getLayoutProperty(id, "visibility") ?? "visible") === "visible"),
            tiles: m.getSource("radar-0").tiles,
            shown: r.filter((id) => m.getPaintProperty(id, "raster-opacity") > 0).length,
          };
        });
        assertEq(radar, { below: true, visible: true, tiles: [`https://tilecache.${HOST.radar}/v2/radar/f3/512/{z}/{x}/{y}/4/1_1.png`], shown: 1 },
          "the last six frames below the weather areas, one shown at a time");
        await d.screenshot("radar");
      }
      await d.click('.wr-switch[data-layer="radar"]');
      await d.click('.wr-switch[data-layer="events"]');
      assertEq(await d.problems(), [], "no console errors");
    },
  ],
  [
    "leaving while answers are still on their way: nothing touches the old map afterwards",
    async (d) => {
      await leave(d);
      if (d.engine === "chromium") stubs.hold(["weather", "events", "radar"]);
      else {
        // The back end reuses its last list for 20 s; wait that out so this visit asks the aggregator again.
        await sleep(Math.max(0, 21_000 - (Date.now() - d.fakes.lastAt())));
        d.fakes.hold();
      }
      const hits = d.engine === "webkit" ? d.fakes.hits.length : 0;
      await d.click('.rail-btn[data-view="warroom"]');
      await d.waitFor(() => Boolean(window.__vaneWarRoom?.map?.loaded() && window.__vaneWarRoom.map.getLayer("planes-airline")), "the new map", 30_000);
      const end = Date.now() + 15_000;
      const pending = () => (d.engine === "chromium" ? stubs.pending.length >= 3 : d.fakes.hits.length > hits);
      while (!pending() && Date.now() < end) await sleep(100);
      if (d.engine === "chromium") assertEq([...stubs.pending].sort(), ["events", "radar", "weather"], "the three answers are pending");
      else assert(d.fakes.hits.length > hits, "the aircraft request is pending at the aggregator");
      // Record every call an answer could make on the old map once the view has gone.
      await d.eval(() => {
        const m = window.__vaneWarRoom.map;
        window.__touched = [];
        for (const name of ["getSource", "addSource", "addLayer", "setLayoutProperty", "setPaintProperty", "getLayer"]) {
          const f = m[name].bind(m);
          m[name] = (...a) => {
            if (!document.querySelector(".warroom")) window.__touched.push(name);
            return f(...a);
          };
        }
      });
      await leave(d);
      if (d.engine === "chromium") stubs.release();
      else d.fakes.release();
      await sleep(d.engine === "webkit" ? 3_000 : 1_500);
      assertEq(await d.eval(() => window.__touched), [], "no late update of the map that was left");
      assertEq(await d.eval(() => document.querySelector(".wr-count")), null, "the view is gone");
      assertEq(await d.problems(), [], "no console errors");
    },
  ],
]);
