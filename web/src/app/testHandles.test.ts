import { afterEach, describe, expect, it } from "vitest";
import { exposeForTests, testHandlesOn } from "./testHandles";

// The page's globals the handles read, set by each case.
const pageGlobals = globalThis as unknown as Record<string, unknown>;
const bridge = (automation?: boolean) => ({ key: "k", label: "main", ipc: "ipc://localhost/", automation });

describe("test handles", () => {
  afterEach(() => {
    delete pageGlobals.window;
    delete pageGlobals.__vaneProbe;
  });

  it.each([
    ["no window at all", undefined, false],
    ["a plain browser page", {}, false],
    ["the preview opened by a test", { __vaneTestRun: true }, true],
    ["the preview with a flag that is not true", { __vaneTestRun: "1" }, false],
    ["the program's window", { __TICKVANE__: bridge() }, false],
    ["the program's window, told it is not under automation", { __TICKVANE__: bridge(false) }, false],
    ["the program's window with the preview's flag set by its page", { __TICKVANE__: bridge(false), __vaneTestRun: true }, false],
    ["the program under --automation", { __TICKVANE__: bridge(true) }, true],
  ])("%s: handles on = %s", (_what, win, on) => {
    if (win !== undefined) pageGlobals.window = win;
    expect(testHandlesOn()).toBe(on);
    exposeForTests("__vaneProbe", 7);
    expect(pageGlobals.__vaneProbe).toBe(on ? 7 : undefined);
  });
});
