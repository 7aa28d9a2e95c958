import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

declare const process: { env: Record<string, string | undefined> };

// The calendar widget's host; the application's policy is built from the same setting (default alike).
const calendarWidgetHost = process.env.TICKVANE_HOST_CALENDAR_WIDGET || "calendar-widget.invalid";
// The War Room's services, the same build settings (and defaults) the policy admits.
const mapHosts = {
  basemap: process.env.TICKVANE_HOST_BASEMAP || "basemaps.cartocdn.com",
  weatherApi: process.env.TICKVANE_HOST_WEATHER_API || "api.weather.gov",
  eventsApi: process.env.TICKVANE_HOST_EVENTS_API || "eonet.gsfc.nasa.gov",
  radar: process.env.TICKVANE_HOST_RADAR || "rainviewer.com",
  radarApi: process.env.TICKVANE_HOST_RADAR_API || "api.rainviewer.com",
};

export default defineConfig({
  plugins: [react()],
  define: { __CALENDAR_WIDGET_HOST__: JSON.stringify(calendarWidgetHost), __MAP_HOSTS__: JSON.stringify(mapHosts) },
  base: "/",
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false, target: "es2022" },
  worker: { format: "es" },
  test: {
    environment: "node",
    testTimeout: 30000,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The page benches in e2e/ are run by the bench script on their own; vitest takes only the logic's.
    benchmark: { include: ["src/**/*.bench.ts"] },
  },
});
