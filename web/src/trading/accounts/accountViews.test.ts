import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setStorageForTests } from "../../app/storage";
import { FORM_DEFAULTS, amountWarning, formFromAccount, formToAccount, type AccountForm } from "./accountForm";
import { accountBarKey, accountLabel, copyChipText, gaugeChip, lockTitle, rulesLine } from "./accountViews";
import type { RuleGauge } from "./accountRules";
import { accountsFixture, type AccountsFixture } from "./testkit";

let f: AccountsFixture;
beforeEach(() => {
  f = accountsFixture();
});
afterEach(() => setStorageForTests(undefined));

const g = (key: RuleGauge["key"], left: number, limit: number, state: RuleGauge["state"]): RuleGauge => ({
  key, label: key === "drawdown" ? "Drawdown" : key === "daily" ? "Daily loss" : "Target", left, limit, state,
});

describe("account bar texts", () => {
  it("labels an account with its firm, and names the lock reason", () => {
    expect(accountLabel({ name: "Eval 1", firm: "Desk" })).toBe("Desk · Eval 1");
    expect(accountLabel({ name: "Paper" })).toBe("Paper");
    expect(lockTitle("drawdown")).toBe("Locked: drawdown breached. Flat until a new session or a reset");
    expect(lockTitle("daily-loss")).toBe("Locked: daily loss hit. Flat until a new session or a reset");
    expect(lockTitle("target")).toBe("Locked: target hit. Flat until a new session or a reset");
  });

  it.each<[RuleGauge, string, string, string]>([
    [g("drawdown", 1200, 2500, "ok"), "$1,200 drawdown left", "rule-chip rule-ok", "Drawdown limit $2,500"],
    [g("drawdown", 0, 2500, "breach"), "Drawdown breached", "rule-chip rule-breach", "Drawdown limit $2,500"],
    [g("daily", 150, 1000, "warn"), "$150 daily loss left", "rule-chip rule-warn", "Daily loss limit $1,000"],
    [g("daily", -40, 1000, "breach"), "Daily loss breached", "rule-chip rule-breach", "Daily loss limit $1,000"],
    [g("target", 2999.6, 3000, "ok"), "$3,000 to target", "rule-chip rule-ok", "Target limit $3,000"],
    [g("target", 0, 3000, "hit"), "Target hit ✓", "rule-chip rule-hit", "Target limit $3,000"],
  ])("gauge %j", (gauge, text, cls, title) => {
    expect(gaugeChip(gauge)).toEqual({ key: gauge.key, text, className: cls, title });
  });

  it("a day down $850 on a $1,000 daily limit warns with $150 left, from the store's own gauges", () => {
    const { s, id } = f.withRules({ dailyLossLimit: 1000 });
    s.trade("X", "buy", 850, 10);
    s.mark("X", 9);
    const chips = s.view(id)!.rules.map(gaugeChip);
    expect(chips.map((c) => [c.text, c.className])).toEqual([["$150 daily loss left", "rule-chip rule-warn"]]);
  });

  it("counts the listed copy accounts and writes the dialog's rule line", () => {
    const s = f.store();
    s.add({ name: "B", rules: { startBalance: 50_000 }, copy: true });
    s.add({ name: "C", rules: { startBalance: 50_000, trailingDrawdown: 2500, dailyLossLimit: 1000, profitTarget: 3000 }, copy: false });
    expect(copyChipText(s.list())).toBe("COPY ×2");
    expect(s.list().map((v) => rulesLine(v.meta))).toEqual([
      "$100,000 start", "$50,000 start", "$50,000 start · $2,500 DD · $1,000 daily · $3,000 target",
    ]);
  });
});

describe("accounts dialog form", () => {
  const form = (p: Partial<AccountForm>): AccountForm => ({ ...FORM_DEFAULTS, name: "Eval", ...p });

  it("saves typed amounts, falls back to 100,000 for a start that is not one, and drops what is off", () => {
    expect(formToAccount(form({ name: "  ", startBalance: "50,000" }))).toBeNull();
    expect(formToAccount(form({ firm: " Apex ", startBalance: "50,000", maxTradesPerDay: "3.7", lockOnLoss: true }))).toEqual({
      name: "Eval", firm: "Apex", copy: true,
      rules: { startBalance: 50_000, trailingDrawdown: 2500, dailyLossLimit: undefined, profitTarget: 3000, maxTradesPerDay: 3, lockOnLoss: true, lockOnTarget: false },
    });
    const bad = form({ startBalance: "abc", trailingDrawdown: "0", maxTradesPerDay: "many" });
    expect(amountWarning(bad)).toBe("Not a number, ignored: start balance, trailing drawdown.");
    expect(formToAccount(bad)!.rules).toMatchObject({ startBalance: 100_000, trailingDrawdown: undefined, maxTradesPerDay: undefined });
  });

  it("clearing the drawdown of an edited account removes the rule and its gauge", () => {
    const { s, id } = f.withRules({ trailingDrawdown: 2500, profitTarget: 3000 });
    const loaded = formFromAccount(s.view(id)!.meta);
    expect([loaded.trailingDrawdown, loaded.dailyLossLimit, loaded.editingId]).toEqual(["2500", "", id]);
    const saved = formToAccount({ ...loaded, trailingDrawdown: "" })!;
    s.update(id, saved);
    const v = s.view(id)!;
    expect("trailingDrawdown" in v.meta.rules).toBe(false);
    expect(v.meta.firm).toBeUndefined();
    expect(v.rules.map((r) => r.key)).toEqual(["target"]);
  });
});

describe("the account bar's key", () => {
  it("stays while prices move that no account holds, and changes with a held position's price", () => {
    const s = f.store();
    const k0 = accountBarKey(s);
    s.mark("ES", 5000, "live", "real");
    s.mark("ES", 5001, "live", "real");
    expect(accountBarKey(s)).toBe(k0);
    s.trade("ES", "buy", 1, 5001);
    const k1 = accountBarKey(s);
    expect(k1).not.toBe(k0);
    s.mark("NQ", 18000, "live", "real");
    expect(accountBarKey(s)).toBe(k1);
    s.mark("ES", 5003, "live", "real");
    expect(accountBarKey(s)).not.toBe(k1);
  });
});
