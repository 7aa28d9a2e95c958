// The War Room's map layers in drawing order (later above earlier), and the radar frame layers that go below
// the weather areas.
import type { ExpressionSpecification, LayerSpecification, StyleSpecification } from "maplibre-gl";
import { EVENT_COLORS, OTHER_COLOR, WEATHER_COLORS } from "./warroom";

export const GEOJSON_SOURCES = ["weather", "events", "planes"] as const;
export const WEATHER_LAYERS = ["weather-fill", "weather-line", "weather-label"] as const;
export const EVENT_LAYERS = ["events-dot", "events-label"] as const;
export const PLANE_LAYERS = ["planes-other", "planes-airline"] as const;
export const BACKGROUND = "#0b0d12";
const TEXT = "#e6edf6";

function matchColor(prop: string, colors: Readonly<Record<string, string>>, fallback: string): ExpressionSpecification {
  const pairs = Object.entries(colors).flatMap(([k, v]) => [k, v]);
  return ["match", ["get", prop], ...pairs, fallback] as unknown as ExpressionSpecification;
}

const byZoom = (stops: [number, number][]): ExpressionSpecification =>
  ["interpolate", ["linear"], ["zoom"], ...stops.flat()] as unknown as ExpressionSpecification;

/**
 * The layers of the weather, event and plane sources. `font` is the basemap's own font stack, so labels use
 * glyphs its font service has; without a glyph service (`font` null) the two label layers are left out.
 */
export function overlayLayers(font: string[] | null): LayerSpecification[] {
  const wx = matchColor("wxcat", WEATHER_COLORS, WEATHER_COLORS.other);
  const label = { "text-color": TEXT, "text-halo-color": BACKGROUND, "text-halo-width": 1.4 };
  const out: (LayerSpecification | null)[] = [
    { id: "weather-fill", type: "fill", source: "weather", paint: { "fill-color": wx, "fill-opacity": 0.18 } },
    { id: "weather-line", type: "line", source: "weather", paint: { "line-color": wx, "line-width": 1.1, "line-opacity": 0.9 } },
    font && {
      id: "weather-label", type: "symbol", source: "weather", minzoom: 4,
      layout: {
        "text-field": ["get", "event"], "text-size": 11, "text-anchor": "center", "text-allow-overlap": false,
        "text-padding": 6, "text-font": font,
      },
      paint: label,
    },
    {
      id: "events-dot", type: "circle", source: "events",
      paint: {
        "circle-radius": byZoom([[1, 3], [4, 5], [8, 8]]),
        "circle-color": matchColor("evcat", EVENT_COLORS, OTHER_COLOR),
        "circle-opacity": 0.85, "circle-stroke-color": "#0c0e13", "circle-stroke-width": 0.8,
      },
    },
    font && {
      id: "events-label", type: "symbol", source: "events", minzoom: 3,
      layout: {
        "text-field": ["get", "catName"], "text-size": 10, "text-offset": [0, 1.1], "text-anchor": "top",
        "text-allow-overlap": false, "text-padding": 6, "text-font": font,
      },
      paint: label,
    },
    {
      id: "planes-other", type: "circle", source: "planes", filter: ["==", ["get", "cat"], "other"],
      paint: {
        "circle-radius": byZoom([[1, 1.6], [4, 2.6], [8, 4]]), "circle-color": "#6b8aa5", "circle-opacity": 0.75,
        "circle-stroke-color": "#0c0e13", "circle-stroke-width": 0.3,
      },
    },
    {
      id: "planes-airline", type: "circle", source: "planes", filter: ["==", ["get", "cat"], "airline"],
      paint: {
        "circle-radius": byZoom([[1, 2.2], [4, 3.4], [8, 5]]), "circle-color": "#f0b429", "circle-opacity": 0.85,
        "circle-stroke-color": "#0c0e13", "circle-stroke-width": 0.4,
      },
    },
  ];
  return out.filter((l): l is LayerSpecification => l !== null);
}

export const radarId = (k: number) => `radar-${k}`;
export const RADAR_OPACITY = 0.55;

export function radarLayer(k: number): LayerSpecification {
  return { id: radarId(k), type: "raster", source: radarId(k), paint: { "raster-opacity": 0, "raster-fade-duration": 200, "raster-opacity-transition": { duration: 200, delay: 0 } } };
}

/** The map's own dark background when the basemap's style cannot be had (no network): the data still shows. */
export function fallbackStyle(): StyleSpecification {
  return { version: 8, sources: {}, layers: [{ id: "background", type: "background", paint: { "background-color": BACKGROUND } }] };
}

/** The font stack of the style's first label layer, or null when the style has no glyph service. */
export function styleFont(style: StyleSpecification): string[] | null {
  if (!style.glyphs) return null;
  for (const l of style.layers ?? []) {
    const f = l.type === "symbol" ? (l.layout as Record<string, unknown> | undefined)?.["text-font"] : undefined;
    if (Array.isArray(f) && f.length && f.every((x) => typeof x === "string")) return f as string[];
  }
  return ["Open Sans Regular"];
}

/** A fetched style document good enough to hand to the renderer. */
export function isStyle(v: unknown): v is StyleSpecification {
  const s = v as StyleSpecification | null;
  return typeof s === "object" && s !== null && s.version === 8 && Array.isArray(s.layers) && typeof s.sources === "object" && s.sources !== null;
}
