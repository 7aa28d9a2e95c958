import { describe, expect, it } from "vitest";
import type { Candle } from "../../bridge/records";
import { FORECAST_CONTEXT, forecastContext, forecastHorizon, forecastLegendName, forecastPoints, forecastWanted } from "./forecast";

const bar = (time: number, close: number): Candle => ({ time, open: close, high: close, low: close, close, volume: 1 });

describe("forecast", () => {
  it.each([[0, 6], [40, 6], [139, 6], [140, 7], [500, 25], [960, 48], [2000, 48], [40_320, 48]])("%d resampled bars give a horizon of %d", (n, h) => {
    expect(forecastHorizon(n)).toBe(h);
  });

  it("sends the forecaster only its context of newest bars", () => {
    const many = Array.from({ length: 40_320 }, (_, i) => bar(i * 60, 100 + i));
    const sent = forecastContext(many);
    expect(sent.length).toBe(FORECAST_CONTEXT);
    expect(sent[sent.length - 1]).toBe(many[many.length - 1]);
    expect(sent[0]).toBe(many[many.length - FORECAST_CONTEXT]);
    const few = many.slice(0, 30);
    expect(forecastContext(few)).toEqual(few);
  });

  it("the line starts at the last close and runs through each forecast close", () => {
    expect(forecastPoints(bar(600, 10), [bar(660, 11), bar(720, 9)])).toEqual([
      { timestamp: 600_000, value: 10 }, { timestamp: 660_000, value: 11 }, { timestamp: 720_000, value: 9 },
    ]);
  });

  it("names the legend row by where the forecast came from", () => {
    expect(forecastLegendName(true)).toBe("Forecast · Kronos");
    expect(forecastLegendName(false)).toBe("Forecast · preview (no model)");
  });

  it.each([
    [{ on: true, bars: 10, shared: false, focused: false, replaying: false }, true],
    [{ on: false, bars: 10, shared: false, focused: false, replaying: false }, false],
    [{ on: true, bars: 0, shared: false, focused: false, replaying: false }, false],
    [{ on: true, bars: 10, shared: true, focused: false, replaying: false }, false],
    [{ on: true, bars: 10, shared: true, focused: true, replaying: false }, true],
    [{ on: true, bars: 10, shared: false, focused: false, replaying: true }, false],
  ])("draws for %j: %s", (o, want) => {
    expect(forecastWanted(o)).toBe(want);
  });
});
