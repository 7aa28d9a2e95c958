import { describe, expect, it } from "vitest";
import { amountWarning, parseAmount, parseTradeCap } from "./accountForm";

describe("account form amounts", () => {
  it.each<[string, number | undefined]>([
    ["50000", 50_000], ["50,000", 50_000], ["$2,500", 2500], [" 1 000 ", 1000], ["2500.50", 2500.5], [".5", 0.5],
    ["50k", undefined], ["1e5", undefined], ["-500", undefined], ["+500", undefined], ["abc", undefined],
    ["0", undefined], ["", undefined], ["1.2.3", undefined], ["Infinity", undefined],
  ])("%j → %s", (text, want) => {
    expect(parseAmount(text)).toBe(want);
  });

  it.each<[string, number | undefined]>([["3", 3], ["2.7", 2], ["0.5", undefined], ["x", undefined]])("trade cap %j → %s", (t, want) => {
    expect(parseTradeCap(t)).toBe(want);
  });

  it("names the typed fields that are not amounts; blanks are simply off", () => {
    expect(amountWarning({ startBalance: "abc", trailingDrawdown: "0", dailyLossLimit: "", profitTarget: "3,000" }))
      .toBe("Not a number, ignored: start balance, trailing drawdown.");
    expect(amountWarning({ startBalance: "50,000", trailingDrawdown: "", dailyLossLimit: " ", profitTarget: "3000" })).toBeNull();
  });
});
