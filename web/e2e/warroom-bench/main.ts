// A bare page for the War Room benchmark: the map's own plane layers over the dark background with 5,000
// aircraft, timing one animation step (every aircraft dead-reckoned, then the planes source replaced) against
// one replacement of the same features without the reckoning.
import * as maplibre from "maplibre-gl";
import "maplibre-gl/dist/maplibre-gl.css";
import type { GeoJSONSource } from "maplibre-gl";
import type { Flight } from "../../src/market/types";
import { PLANE_LAYERS, fallbackStyle, overlayLayers } from "../../src/warroom/layers";
import { buildPlanes, placePlanes } from "../../src/warroom/warroom";

const frame = () => new Promise<number>((r) => requestAnimationFrame((t) => r(t)));
// The source hands its data to the worker a few microtasks after setData: the step's main-thread time ends when
// that message has been serialised and posted.
let posted = 0;
const post = Worker.prototype.postMessage;
Worker.prototype.postMessage = function (this: Worker, ...a: Parameters<Worker["postMessage"]>) {
  post.apply(this, a as never);
  posted = performance.now();
} as Worker["postMessage"];
async function handedOver(since: number) {
  for (let i = 0; i < 1000 && posted < since; i++) await Promise.resolve();
  return posted;
}

function mulberry32(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function flights(n: number): Flight[] {
  const rnd = mulberry32(7);
  return Array.from({ length: n }, (_, i) => ({
    icao24: (0xa00000 + i).toString(16), callsign: i % 9 === 0 ? "" : `UAL${i}`,
    lat: 20 + rnd() * 40, lon: -30 + rnd() * 60, heading: rnd() * 360, altitude: 3000 + rnd() * 9000,
    velocity: 100 + rnd() * 160, on_ground: i % 50 === 0, category: i % 4 === 0 ? "other" : "airline",
  }));
}

type Data = Parameters<GeoJSONSource["setData"]>[0];

const map = new maplibre.Map({ container: "map", style: fallbackStyle(), center: [0, 40], zoom: 5, attributionControl: false });
map.once("load", () => {
  map.addSource("planes", { type: "geojson", data: { type: "FeatureCollection", features: [] } });
  for (const l of overlayLayers(null)) if ((PLANE_LAYERS as readonly string[]).includes(l.id)) map.addLayer(l);
  const src = map.getSource("planes") as GeoJSONSource;
  const list = flights(5000);
  const planes = buildPlanes(list, { airline: true, other: true });
  // The same features, already placed, for the reference.
  const still = JSON.parse(JSON.stringify(placePlanes(planes, 0))) as Data;
  let t = 0;
  (window as unknown as { vaneBench: unknown }).vaneBench = {
    /**
     * Main-thread time of one call up to its data posted to the worker, then waits for the
     * map to draw it, so updates never pile up.
     */
    async measure(kind: "step" | "setData") {
      await frame();
      const a = performance.now();
      if (kind === "step") {
        t += 0.1;
        src.setData(placePlanes(planes, t) as unknown as Data);
      } else {
        src.setData(still);
      }
      const ms = (await handedOver(a)) - a;
      await new Promise<void>((r) => map.once("idle", () => r()));
      return ms;
    },
    drawn: () => map.queryRenderedFeatures({ layers: [...PLANE_LAYERS] }).length,
  };
  document.title = "ready";
});
