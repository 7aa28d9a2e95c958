import { describe, expect, it } from "vitest";
import { changeText, fixed2, plPercent, plusUsdCents, signedUsdCents, usd, usdCents } from "./money";

describe("money texts", () => {
  it.each<[string, string]>([
    [usd(50_000), "$50,000"],
    [usd(1234.5), "$1,235"],
    [usd(-0.4), "$0"],
    [usdCents(1234.5), "$1,234.50"],
    [usdCents(-12), "-$12.00"],
    [signedUsdCents(250), "+$250.00"],
    [signedUsdCents(0), "$0.00"],
    [signedUsdCents(-3.456), "-$3.46"],
    [plusUsdCents(0), "+$0.00"],
    [plusUsdCents(-0.001), "+$0.00"],
    [fixed2(187.5), "187.50"],
    [fixed2(NaN), "0.00"],
    [plPercent(0.0123), "+1.23%"],
    [plPercent(-0.005), "-0.50%"],
    [plPercent(0), "+0.00%"],
    [changeText(-1.2, -0.64), "▼ 1.20 (-0.64%)"],
    [changeText(0.5, 0.27), "▲ 0.50 (+0.27%)"],
  ])("%s is %s", (got, want) => {
    expect(got).toBe(want);
  });
});
