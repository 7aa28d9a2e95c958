// The paper accounts as a trader walks them, in both engines: the account bar's figures and switch menu, the
// accounts dialog (a start balance that is not an amount, presets, edit, clearing a rule, reset, delete, copy-
// trade), the lock chip, the paper ledger in the side panel and the broker picker's list and search.
// Run from web/: node e2e/run.mjs accounts
import { assert, assertEq, suite } from "./lib/driver.mjs";

const bar = (d) =>
  d.eval(() => ({
    tag: document.querySelector(".acct-tag")?.textContent ?? null,
    cells: Object.fromEntries([...document.querySelectorAll(".acct-cell")].map((c) => [c.querySelector(".acct-k").textContent, c.querySelector(".acct-v").textContent])),
    chips: [...document.querySelectorAll(".acct-bar .rule-chip")].map((c) => [c.className, c.textContent, c.title]),
  }));

const rows = (d) =>
  d.eval(() =>
    [...document.querySelectorAll(".am-row")].map((r) => ({
      name: r.querySelector(".am-name").textContent,
      rules: r.querySelector(".am-rules").textContent,
      active: r.classList.contains("active"),
      del: [r.querySelector("button:last-child").disabled, r.querySelector("button:last-child").title],
    })),
  );

const row = (name) => ({ css: ".am-row", has: name });

async function openManager(d) {
  await d.click(".acct-tag");
  await d.click({ css: ".acct-menu .menu-item", text: "Manage accounts…" });
  await d.waitFor("dialog.am-modal[open]", "the accounts dialog");
}

/** Clicks a button of the account row whose name holds `name`. */
const rowButton = (d, name, label) =>
  d.eval((name, label) => {
    const r = [...document.querySelectorAll(".am-row")].find((x) => x.querySelector(".am-name").textContent.includes(name));
    [...r.querySelectorAll("button")].find((b) => b.textContent === label).click();
  }, name, label);

await suite("accounts", { viewport: { width: 1440, height: 900 } }, [
  [
    "the bar shows the paper account; the dialog refuses a start balance that is not an amount",
    async (d) => {
      await d.waitFor(".acct-bar .acct-tag", "the account bar", 30_000);
      const b = await bar(d);
      assertEq(b.tag, "Paper ▾", "the default account on the switch");
      assertEq(b.cells, { Balance: "$100,000.00", Equity: "$100,000.00", "Realized P&L": "$0.00", "Unrealized P&L": "$0.00", Open: "0" }, "figures");
      await openManager(d);
      assertEq(await d.eval(() => document.querySelector("dialog.am-modal").getAttribute("aria-label")), "Accounts", "named Accounts");
      assertEq((await rows(d)).map((r) => r.del), [[true, "Keep at least one account"]], "the only account cannot be deleted");
      assertEq(await d.text(".am-form h4"), "New account", "a new account's form");
      await d.fill('.am-form input[name="name"]', "Eval 1");
      await d.fill('.am-form input[name="firm"]', "Desk");
      await d.fill('.am-form input[name="startBalance"]', "abc");
      await d.waitFor(".am-warn", "the warning line");
      assertEq(await d.text(".am-warn"), "Not a number, ignored: start balance.", "names the field");
      await d.fill('.am-form input[name="startBalance"]', "50k");
      assertEq(await d.text(".am-warn"), "Not a number, ignored: start balance.", "a shorthand is not read as $50");
      await d.screenshot("dialog-warning");
      await d.click({ css: ".am-actions button", text: "Add account" });
      await d.waitFor(() => document.querySelectorAll(".am-row").length === 2, "two accounts");
      const r = await rows(d);
      assertEq(r[1], { name: "Desk · Eval 1", rules: "$100,000 start · $2,500 DD · $3,000 target", active: false, del: [false, "Delete account"] }, "saved at 100,000 with the default rules");
      assertEq(await d.eval(() => document.querySelector('.am-form input[name="name"]').value), "", "the form is back to its defaults");
    },
  ],
  [
    "editing: a preset, a daily limit with a thousands comma, then clearing the drawdown removes its gauge",
    async (d) => {
      await rowButton(d, "Eval 1", "Edit");
      await d.waitFor(() => document.querySelector(".am-form h4")?.textContent === "Edit account", "the edit form");
      assertEq(await d.eval(() => ["startBalance", "trailingDrawdown", "dailyLossLimit"].map((n) => document.querySelector(`.am-form input[name="${n}"]`).value)), ["100000", "2500", ""], "loaded as text, off rules empty");
      await d.click({ css: ".am-preset", text: "$50,000" });
      await d.fill('.am-form input[name="dailyLossLimit"]', "1,000");
      await d.click({ css: ".am-actions button", text: "Save" });
      await d.waitFor(() => document.querySelector(".am-form h4")?.textContent === "New account", "saved");
      assertEq((await rows(d))[1].rules, "$50,000 start · $2,500 DD · $1,000 daily · $3,000 target", "every rule on");
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector("dialog.am-modal"), "closed with Escape");

      await d.click(".acct-tag");
      const menu = await d.eval(() => [...document.querySelectorAll(".acct-menu .menu-item")].map((e) => [e.className, e.textContent]));
      assertEq(menu.map(([, t]) => t), ["Paper$100,000", "Desk · Eval 1$50,000", "Manage accounts…", "Connect broker…"], "menu");
      assert(menu[0][0].includes(" on") && !menu[1][0].includes(" on"), "the active account is marked");
      await d.click({ css: ".acct-menu .acct-item", has: "Eval 1" });
      await d.waitFor(() => document.querySelector(".acct-tag")?.textContent === "Desk · Eval 1 ▾", "switched");
      assertEq(await d.count(".acct-menu"), 0, "the menu closed");
      let b = await bar(d);
      assertEq(b.chips, [
        ["rule-chip rule-ok", "$2,500 drawdown left", "Drawdown limit $2,500"],
        ["rule-chip rule-ok", "$1,000 daily loss left", "Daily loss limit $1,000"],
        ["rule-chip rule-ok", "$3,000 to target", "Target limit $3,000"],
      ], "one gauge per rule");
      assertEq(await d.text(".acct-indicative"), "indicative", "the indicative note");
      await d.screenshot("bar-gauges");

      await openManager(d);
      await rowButton(d, "Eval 1", "Edit");
      await d.fill('.am-form input[name="trailingDrawdown"]', "");
      await d.press("Backspace");
      await d.click({ css: ".am-actions button", text: "Save" });
      await d.waitFor(() => document.querySelector(".am-form h4")?.textContent === "New account", "saved");
      assertEq((await rows(d))[1].rules, "$50,000 start · $1,000 daily · $3,000 target", "the drawdown is off");
      await d.click("dialog.am-modal .am-head button");
      await d.waitFor(() => !document.querySelector("dialog.am-modal"), "closed with the close button");
      b = await bar(d);
      assertEq(b.chips.map((c) => c[1]), ["$1,000 daily loss left", "$3,000 to target"], "its gauge is gone");
    },
  ],
  [
    "a daily loss past the limit locks the account; Reset clears it; copy-trade counts the copy accounts",
    async (d) => {
      // The accounts store is driven as the chart's prices would drive it, on a symbol no feed prices (point value 1).
      await openManager(d);
      await rowButton(d, "Eval 1", "Edit");
      await d.click({ css: ".am-check", has: "daily-loss or drawdown" });
      await d.click({ css: ".am-actions button", text: "Save" });
      await d.press("Escape");
      await d.waitFor(() => !document.querySelector("dialog.am-modal"), "closed");
      await d.eval((desktop) => {
        const a = window.__vaneTrading.accounts;
        a.trade("EVAL-X", "buy", 10, 500);
        a.mark("EVAL-X", 375, "live", desktop ? "real" : "synthetic");
      }, d.engine === "webkit");
      await d.waitFor(() => document.querySelector(".acct-bar .rule-chip.rule-breach")?.textContent === "🔒 LOCKED", "the lock chip");
      const b = await bar(d);
      assertEq(b.chips[0], ["rule-chip rule-breach", "🔒 LOCKED", "Locked: daily loss hit. Flat until a new session or a reset"], "lock chip");
      assertEq([b.cells.Balance, b.cells["Realized P&L"], b.cells.Open], ["$48,750.00", "-$1,250.00", "0"], "flattened at the loss");
      assert(b.chips.some(([c, t]) => c === "rule-chip rule-breach" && t === "Daily loss breached"), "the daily gauge breached");
      await d.screenshot("locked");

      await openManager(d);
      await rowButton(d, "Eval 1", "Reset");
      await d.click({ css: ".am-copy", has: "Copy-trade" });
      await d.eval(() => {
        const r = [...document.querySelectorAll(".am-row")].find((x) => x.textContent.includes("Paper"));
        r.querySelector('input[type="checkbox"]').click();
      });
      await d.screenshot("dialog");
      await d.mouse.click(8, 8); // the dimmed page outside the dialog
      await d.waitFor(() => !document.querySelector("dialog.am-modal"), "closed by a click outside");
      const after = await bar(d);
      assertEq(after.chips.slice(0, 1), [["rule-chip copy-chip", "COPY ×1", "Copy-trade on. Fills fan out to every copy account."]], "no lock, one copy account left");
      assertEq(after.cells.Balance, "$50,000.00", "reset to the start balance");
    },
  ],
  [
    "the paper ledger lists the active account's closing fills, newest first",
    async (d) => {
      await d.click('.rail-btn[data-view="positions"]');
      await d.waitFor('.pledger[data-panel="positions"]', "the paper ledger");
      assertEq(await d.text(".pl-empty"), "No closed trades yet. Your balance history builds as you close positions.", "empty at first");
      await d.eval(() => {
        const a = window.__vaneTrading.accounts;
        a.trade("EVAL-X", "buy", 50, 100);
        a.trade("EVAL-X", "sell", 50, 110);
        a.trade("EVAL-X", "sell", 100, 110);
        a.trade("EVAL-X", "buy", 100, 112);
      });
      await d.waitFor(".pl-table", "the ledger table");
      const t = await d.eval(() => ({
        head: document.querySelector(".pl-head").textContent,
        heads: [...document.querySelectorAll(".pl-table th")].map((e) => e.textContent),
        rows: [...document.querySelectorAll(".pl-table tbody tr")].map((r) => [...r.children].map((c) => c.textContent)),
      }));
      assertEq(t.heads, ["Time", "Symbol", "Qty", "P&L", "Balance"], "heads");
      assertEq(t.rows.map((r) => r.slice(1)), [["EVAL-X", "100", "-$200.00", "$50,300.00"], ["EVAL-X", "50", "+$500.00", "$50,500.00"]], "newest first, balance after each");
      assert(t.rows.every((r) => /^\d\d:\d\d$/.test(r[0])), `HH:MM times ${t.rows.map((r) => r[0])}`);
      assertEq(t.head, "$50,300.00 balance+$300.00 realized", "balance and realized");
      await d.screenshot("ledger");
    },
  ],
  [
    "the broker picker lists the brokers, searches them and picks paper",
    async (d) => {
      await d.click('.tb-btn[title="Switch broker"]');
      await d.waitFor("dialog.bp-modal[open]", "the broker picker");
      const cards = await d.eval(() => [...document.querySelectorAll(".bp-card")].map((c) => ({ id: c.dataset.broker, cls: c.className, off: c.disabled, title: c.title, text: c.textContent })));
      assertEq(cards.length, 16, "every broker");
      assertEq(cards.filter((c) => !c.off).map((c) => [c.id, c.cls, c.text]), [
        ["paper", "bp-card live featured", "LIVEPPaper TradingFree simulator · built in"],
        ["alpaca", "bp-card live", "LIVEAlAlpacaConnect your API keys"],
      ], "two live cards, paper featured");
      assertEq(cards.find((c) => c.id === "ibkr"), { id: "ibkr", cls: "bp-card soon", off: true, title: "Interactive Brokers: integration coming", text: "SOONIBInteractive BrokersStocks · futures · options" }, "a soon card");
      await d.screenshot("picker");
      await d.fill(".bp-search", "futures");
      assertEq(await d.eval(() => [...document.querySelectorAll(".bp-card")].map((c) => c.dataset.broker)), ["tradovate", "amp", "ibkr", "ninjatrader", "tradestation", "optimus", "ironbeam", "tastytrade"], "futures brokers");
      await d.fill(".bp-search", "nothing like it");
      assertEq(await d.text(".bp-empty"), "No brokers match your search.", "no match");
      await d.fill(".bp-search", "paper");
      await d.click('.bp-card[data-broker="paper"]');
      await d.waitFor(() => !document.querySelector("dialog.bp-modal"), "closed on paper");
      assertEq(await d.text('.tb-btn[title="Switch broker"] .pill'), "Paper", "still paper");
      assertEq(await d.eval(() => JSON.parse(localStorage.getItem("tickvane.settings")).activeBroker), "paper", "the setting");
      assertEq(await d.problems(), [], "no page errors");
    },
  ],
]);
