import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { throttleChartRepaint } from "../app/throttle";
import { resetSettingsForTests } from "../app/settings";
import { setStorageForTests } from "../app/storage";
import { getQuote, resetQuotesForTests, setQuote, subscribeQuotes } from "./quotes";

let frames: (() => void)[] = [];
beforeEach(() => {
  setStorageForTests(null);
  resetSettingsForTests();
  resetQuotesForTests();
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
});
afterEach(() => {
  vi.unstubAllGlobals();
  setStorageForTests(undefined);
});

const nextFrame = () => {
  const cbs = frames.splice(0);
  for (const cb of cbs) cb();
};

describe("quote views and the live charts share the frames", () => {
  it("a quote change waits its turn behind the charts' repaints asked for before it, and loses no price", () => {
    const ran: string[] = [];
    const charts = Array.from({ length: 8 }, (_, i) => throttleChartRepaint(() => ran.push(`chart${i}`)));
    subscribeQuotes(() => ran.push(`quotes ${getQuote("ES")?.last}`));
    for (const c of charts) c();
    setQuote("ES", 4500);
    setQuote("ES", 4500.25);
    nextFrame();
    expect(ran).toEqual(charts.map((_, i) => `chart${i}`));
    ran.length = 0;
    nextFrame();
    expect(ran).toEqual(["quotes 4500.25"]);
    expect(getQuote("ES")).toEqual({ last: 4500.25, prev: 4500, ref: 4500 });
  });
});
