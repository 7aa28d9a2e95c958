import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

declare const process: { env: Record<string, string | undefined> };

// The calendar widget's host; the application's policy is built from the same setting (default alike).
const calendarWidgetHost = process.env.TICKVANE_HOST_CALENDAR_WIDGET || "calendar-widget.invalid";

export default defineConfig({
  plugins: [react()],
  define: { __CALENDAR_WIDGET_HOST__: JSON.stringify(calendarWidgetHost) },
  base: "/",
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false, target: "es2022" },
  worker: { format: "es" },
  test: { environment: "node", testTimeout: 30000, include: ["src/**/*.test.ts", "src/**/*.test.tsx"] },
});
