import { describe, expect, it } from "vitest";
import type { InputDecl } from "../../script/types";
import { BACKTEST_EMPTY, backtestArgs, backtestParams, backtestView, elapsedText, windowNote } from "./backtest";

const decl = (name: string, value: InputDecl["value"]): InputDecl => ({ name, value, default: value, type: typeof value as InputDecl["type"] });

describe("back-test parameters", () => {
  it("sends the inputs the table knows, under its keys, the stored value over the declared one, and tz", () => {
    const decls = [decl("Risk:reward ratio", 2), decl("Fast length", 9), decl("Use dollar momentum filter", true), decl("Stop type", "ATR")];
    expect(backtestParams(decls, { "Risk:reward ratio": 3, "Fast length": 12, "Use dollar momentum filter": false }, -5)).toEqual({
      rr: 3, use_mom: false, sl_type: "ATR", tz: -5,
    });
    // An inherited name of a plain object is no table entry.
    expect(backtestParams([decl("constructor", 1), decl("toString", 2)], undefined, 0)).toEqual({ tz: 0 });
    expect(backtestParams(undefined, undefined, 1)).toEqual({ tz: 1 });
  });

  it("calls with the chosen window and five-minute bars", () => {
    expect(backtestArgs("ES.v.0", 2, { tz: 0 })).toEqual({ symbol: "ES.v.0", years: 2, back: 2, tfMin: 5, params: { tz: 0 } });
    expect(windowNote(1)).toBe("Last 4 years · equal-thirds scale-out · BE after TP1 · commission + slippage modeled · @ $100 risk / $25k capital");
  });
});

describe("back-test progress", () => {
  it("shows the time a run has taken in minutes and seconds", () => {
    const cases: [number, string][] = [
      [0, "Elapsed 0:00"], [999, "Elapsed 0:00"], [7_400, "Elapsed 0:07"], [62_000, "Elapsed 1:02"],
      [300_000, "Elapsed 5:00"], [3_725_000, "Elapsed 1:02:05"], [-50, "Elapsed 0:00"], [NaN, "Elapsed 0:00"],
    ];
    for (const [ms, text] of cases) expect(elapsedText(ms)).toBe(text);
  });
});

describe("back-test answer", () => {
  it("has nothing to show without metrics", () => {
    for (const reply of [null, undefined, "ok", 3, {}, { equity: [{ equity_r: 1 }] }, { metrics: null }, { metrics: 5 }]) {
      expect(backtestView(reply)).toBeNull();
    }
    expect(BACKTEST_EMPTY).toBe("Pick a window and run a backtest to see the strategy's stats over history.");
  });

  it("fills the cards and lines, money formatted and every other value as the reply gives it", () => {
    const v = backtestView({
      metrics: {
        total_usd: -1234.4, pnl_pct: -4.9, dd_usd: 2500, dd_pct: 10, win_rate: 41.7, wins: 5, trades: 12,
        profit_factor: 0.85, expectancy_usd: -102.9, sharpe: -0.31, total_r: -2.5, max_consec_losses: 4,
      },
      equity: [{ equity_r: 1 }, { equity_r: -2.5 }],
      extra: "ignored",
    })!;
    expect(v.cards).toEqual([
      { caption: "Total PnL", value: "-$1,234", sign: "neg", sub: "-4.9%" },
      { caption: "Max drawdown", value: "$2,500", sign: "neg", sub: "10%" },
      { caption: "Profitable trades", value: "41.7%", sign: null, sub: "5/12" },
      { caption: "Profit factor", value: "0.85", sign: "neg", sub: "" },
    ]);
    expect(v.lines).toEqual([["Expected payoff", "-$103"], ["Sharpe", "-0.31"], ["Total", "-2.5R"], ["Max consec losses", "4"]]);
    expect(v.equity).toHaveLength(2);
    const win = backtestView({ metrics: { total_usd: 0, profit_factor: 1 } })!;
    expect(win.cards.map((c) => c.sign)).toEqual(["pos", "neg", null, "pos"]);
    expect(win.equity).toEqual([]);
  });
});
