// Handles on globals through which the browser tests reach the page's stores. They exist only where a test runs
// the page: the program under `--automation` (its bridge says so), or the preview page a test opens, which sets
// `__vaneTestRun` before the page's scripts run. A user's window has none.
import { hasBridge, underAutomation } from "../bridge";

export function testHandlesOn(): boolean {
  if (hasBridge()) return underAutomation();
  return typeof window !== "undefined" && (window as { __vaneTestRun?: unknown }).__vaneTestRun === true;
}

/** Sets `globalThis[name]` to `value` where the browser tests run, and nowhere else. */
export function exposeForTests(name: string, value: unknown): void {
  if (testHandlesOn()) (globalThis as Record<string, unknown>)[name] = value;
}
