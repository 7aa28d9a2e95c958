// A bare page for the War Room benchmark: the map's own plane layers over the dark background with 5,000
// aircraft, timing the animation steps (every aircraft dead-reckoned, the ones that visibly move sent to the
// map) against one replacement of the same features without the reckoning.
import * as maplibre from "maplibre-gl";
import "maplibre-gl/dist/maplibre-gl.css";
import type { GeoJSONSource } from "maplibre-gl";
import type { Flight } from "../../src/bridge/records";
import { stepPlanes } from "../../src/warroom/controller";
import { PLANE_LAYERS, fallbackStyle, overlayLayers } from "../../src/warroom/layers";
import { buildPlanes, placePlanes } from "../../src/warroom/warroom";

const frame = () => new Promise<number>((r) => requestAnimationFrame((t) => r(t)));
// The source hands its data to the worker a few microtasks after the call: the main-thread time of an update
// ends when that message has been serialised and posted.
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
// The map fires "idle" once it has drawn everything; a repaint makes sure it fires even when it already had.
const idle = (map: maplibre.Map) =>
  new Promise<void>((r) => {
    map.once("idle", () => r());
    map.triggerRepaint();
  });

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
     * Main-thread time of one update up to its data posted to the worker (or to the step's end when nothing
     * visibly moved), then waits for the map to draw it, so updates never pile up. `mark` names the update
     * in the page's timeline. "sync" puts the aircraft back where the steps expect them and is not timed.
     */
    async measure(kind: "step" | "catchUp" | "setData" | "whole" | "sync" | "repaint", mark = "") {
      await frame();
      performance.mark(`a:${mark}`);
      const a = performance.now();
      let sent = 0;
      if (kind === "setData") {
        src.setData(still);
        sent = 1;
      } else if (kind === "whole") {
        // How a step used to be: every aircraft moved and the whole source replaced.
        t += 0.1;
        src.setData(placePlanes(planes, t) as unknown as Data);
        sent = 1;
      } else if (kind === "repaint") {
        // The map drawn again with nothing changed: what any update costs at the least once it is drawn.
        sent = 1;
      } else if (kind === "sync") {
        src.setData(placePlanes(planes, t) as unknown as Data);
        sent = 1;
      } else {
        // A catch-up step follows a pause (the page hidden, the zoom back to 5): every dot in view has moved.
        t += kind === "catchUp" ? 30 : 0.1;
        sent = stepPlanes(map, planes, t);
      }
      const ms = sent && kind !== "repaint" ? (await handedOver(a)) - a : performance.now() - a;
      if (sent) await idle(map);
      performance.mark(`b:${mark}`);
      return { ms, sent };
    },
    /**
     * `n` steps as the view runs them, one at most every 100 ms of animation frames and 0.1 s of flying apart,
     * the map left to draw at its own pace between them. Gives each step's time up to its hand-over; `mark` spans the whole
     * run and the drawing that ends it.
     */
    async paced(n: number, mark = "") {
      await idle(map);
      performance.mark(`a:${mark}`);
      const out: { ms: number; sent: number }[] = [];
      let last = -Infinity;
      while (out.length < n) {
        const now = await frame();
        // A step while the worker still has the last one would only queue its moves to be posted later,
        // outside the step's own time: wait for it (the trace below counts all of it either way).
        if (now - last < 100 || !src.loaded()) continue;
        last = now;
        const a = performance.now();
        t += 0.1;
        const sent = stepPlanes(map, planes, t);
        out.push({ ms: (sent ? await handedOver(a) : performance.now()) - a, sent });
      }
      await idle(map);
      performance.mark(`b:${mark}`);
      return out;
    },
    drawn: () => map.queryRenderedFeatures({ layers: [...PLANE_LAYERS] }).length,
  };
  document.title = "ready";
});
