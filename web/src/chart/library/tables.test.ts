import { describe, expect, it } from "vitest";
import {
  BACKTEST_PARAM_KEYS, BACKTEST_WINDOWS, BUILTIN_INDICATORS, CHART_TYPES, DRAWING_TOOLS, TIME_ZONES, chartThemeStyles,
  chartTypeLabel, exchangeLabel, findBuiltin, formatUsd, shortcutText,
} from "./tables";

describe("chart tables", () => {
  it("built-ins: 29 names in dialog order with their panes and defaults", () => {
    expect(BUILTIN_INDICATORS).toHaveLength(29);
    expect(BUILTIN_INDICATORS.filter((b) => b.pane === "price").map((b) => b.name)).toEqual(["MA", "EMA", "SMA", "BBI", "BOLL", "SAR", "AVP", "VRVP", "SVP"]);
    expect(BUILTIN_INDICATORS.at(-1)!.name).toBe("PVT");
    expect(findBuiltin("CR")!.defaults).toEqual([26, 10, 20, 40, 60]);
    expect(findBuiltin("SAR")!.label).toBe("Parabolic SAR");
    expect(findBuiltin("AVP")!.defaults).toEqual([]);
    expect(new Set(BUILTIN_INDICATORS.map((b) => b.name)).size).toBe(29);
  });

  it("drawing tools and their shortcuts", () => {
    expect(DRAWING_TOOLS).toHaveLength(18);
    expect(DRAWING_TOOLS.filter((t) => t.key).map((t) => [t.label, shortcutText(t)])).toEqual([
      ["Trend line", "Alt T"], ["Horizontal line", "Alt H"], ["Horizontal ray", "Alt J"], ["Vertical line", "Alt V"], ["Rectangle", "Alt Shift R"],
    ]);
    expect(shortcutText(DRAWING_TOOLS[1])).toBe("");
  });

  it("labels", () => {
    expect(CHART_TYPES.map((t) => t.value)).toEqual(["candle_solid", "candle_stroke", "ohlc", "area"]);
    expect(chartTypeLabel("ohlc")).toBe("Bars");
    expect(chartTypeLabel("weird")).toBe("Candles");
    expect(["Index", "Energy", "Metal", "Rate", "FX", "Agriculture", "Crypto", "Stock", "Forex", "toString"].map(exchangeLabel))
      .toEqual(["CME", "NYMEX", "COMEX", "CBOT", "CME", "CBOT", "CRYPTO", "NASDAQ", "FOREX", "TOSTRING"]);
    expect(TIME_ZONES.map((z) => z.id)).toEqual(["", "America/New_York", "America/Chicago", "America/Los_Angeles", "UTC", "Europe/London", "Europe/Berlin", "Asia/Tokyo", "Asia/Hong_Kong"]);
    expect(Object.keys(BACKTEST_PARAM_KEYS)).toHaveLength(18);
    expect(BACKTEST_WINDOWS[0]).toEqual({ label: "Last 2 years", years: 2, back: 0 });
  });

  it("theme styles carry the fixed colours", () => {
    const s = chartThemeStyles();
    expect(s.grid?.horizontal?.color).toBe("#171a22");
    expect(s.candle?.bar?.noChangeWickColor).toBe("#888888");
    expect(s.crosshair?.vertical?.text?.backgroundColor).toBe("#1a1e27");
    expect(s.separator?.color).toBe("#1c2029");
  });

  it("formatUsd", () => {
    const g = (n: number) => n.toLocaleString(undefined, { maximumFractionDigits: 0 });
    expect(formatUsd(12340)).toBe(`$${g(12340)}`);
    expect(formatUsd(-560.4)).toBe("-$560");
    expect(formatUsd(-0.3)).toBe("$0");
    expect(formatUsd(NaN)).toBe("$0");
  });
});
