import { describe, expect, it } from "vitest";
import type { PriceAlert } from "./alerts";
import { addPlaceholder, alertRow, atMarketText, countText, typedLevel } from "./alertsView";

const alert = (p: Partial<PriceAlert>): PriceAlert => ({
  id: "al_1", symbol: "ES", price: 5000.25, startedAbove: false, note: "", createdAt: 0, status: "armed", enabled: true, ...p,
});

describe("alerts panel texts", () => {
  it.each<[string, number | null]>([["105", 105], [" 1.08537 ", 1.08537], ["0", null], ["-3", null], ["", null], ["abc", null], ["1e400", null]])(
    "typed %j → %s", (text, want) => expect(typedLevel(text)).toBe(want),
  );

  it("placeholder, count and market button at the instrument's decimals", () => {
    expect(addPlaceholder("EURUSD", 1.08537)).toBe("1.08537");
    expect(addPlaceholder("ES", undefined)).toBe("ES price");
    expect(countText(3)).toBe("3/∞ alerts");
    expect(atMarketText("CL", 70)).toBe("+ Alert at market (70.00)");
  });

  it.each<[Partial<PriceAlert>, Partial<ReturnType<typeof alertRow>>]>([
    [{}, { className: "al-row", arrow: "↑", level: "5000.25", badge: "Armed", badgeClass: "al-badge armed", toggleTitle: "Disable", toggleLabel: "Disable alert", canRearm: false }],
    [{ status: "triggered", startedAbove: true }, { className: "al-row fired", arrow: "↓", badge: "Triggered", badgeClass: "al-badge triggered", canRearm: true }],
    [{ enabled: false }, { className: "al-row off", toggleTitle: "Enable", toggleLabel: "Enable alert" }],
    [{ symbol: "6J", price: 0.0065005 }, { level: "0.0065005" }],
  ])("row %j", (a, want) => {
    expect(alertRow(alert(a))).toMatchObject(want);
  });
});
