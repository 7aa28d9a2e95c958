import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false, target: "es2022" },
  worker: { format: "es" },
  test: { environment: "node", testTimeout: 30000, include: ["src/**/*.test.ts", "src/**/*.test.tsx"] },
});
