// Price alerts and paper marks as a user meets them, in both engines: the alerts panel (create at a typed level
// and at the market, fire, re-arm, disable, delete, clear), toasts for a fired alert and for a broker failure,
// a held ES position that survives focus moving between CL and ES, and a daily chart's time axis.
// Run from web/: node e2e/run.mjs alerts
import { assert, assertEq, suite } from "./lib/driver.mjs";

const cell = (i) => `.grid-cell[data-cell="${i}"]`;
/** A point low in a cell's chart that the chart itself receives: the floating trade panel may sit over any corner. */
const clear = (d, i) =>
  d.eval((sel) => {
    const stage = document.querySelector(sel);
    const r = stage.getBoundingClientRect();
    for (const fy of [0.85, 0.7, 0.55]) {
      for (const fx of [0.1, 0.5, 0.3, 0.7]) {
        const x = Math.round(r.width * fx);
        const y = Math.round(r.height * fy);
        const hit = document.elementFromPoint(r.left + x, r.top + y);
        if (hit && stage.contains(hit) && hit.closest(".cp-chart")) return { x, y };
      }
    }
    throw new Error(`no point of ${sel} reaches its chart`);
  }, `${cell(i)} .cp-stage`);
const loadedAll = () => [...document.querySelectorAll(".cp-chart")].every((c) => c.__vaneChart && c.__vaneChart.dataCount() > 0);

await suite("alerts", {
  storage: {
    "tickvane.grid:v1": JSON.stringify({ layout: "2h", cells: [{ symbol: "CL" }, { symbol: "ES" }], groups: [null, null], focused: 0 }),
    "tickvane.alerts": "[]",
  },
}, [
  [
    "create, fire, re-arm, disable and delete alerts in the panel",
    async (d) => {
      await d.waitFor(loadedAll, "charts loaded", 30_000);
      await d.click('.rail-btn[aria-label="Alerts"]');
      await d.waitFor(".alerts-panel", "alerts panel");
      assertEq(await d.text(".alerts-panel .mp-empty"), "No alerts yet. Add one above, or right-click the chart at a price.", "empty text");
      // CL ticks on: the placeholder follows its price a render later, so the two are compared in one look.
      await d.waitFor(() => {
        const p = window.__vaneTrading.alerts.priceFor("CL");
        return p > 0 && document.querySelector('input[aria-label="New alert price"]').placeholder === p.toFixed(2);
      }, "the placeholder showing CL's price");
      const price = await d.eval(() => window.__vaneTrading.alerts.priceFor("CL"));
      assert(await d.eval(() => document.querySelector(".al-add button").disabled), "Add is disabled while empty");

      const above = Math.round((price + 5) * 100) / 100;
      await d.fill('input[aria-label="New alert price"]', String(above));
      await d.press("Enter");
      await d.waitFor(() => document.querySelectorAll(".al-row").length === 1, "one row");
      assertEq(await d.eval(() => document.querySelector('input[aria-label="New alert price"]').value), "", "input cleared");
      await d.click({ css: ".al-market button", has: "+ Alert at market (" });
      await d.waitFor(() => document.querySelectorAll(".al-row").length === 2, "two rows");
      assertEq(await d.text(".al-count span"), "2/∞ alerts", "count");
      const id = await d.eval((p) => window.__vaneTrading.alerts.list().find((x) => x.price === p).id, above);
      const row = `.al-row[data-id="${id}"]`;
      const market = await d.eval((p) => window.__vaneTrading.alerts.list().find((x) => x.price !== p), above);
      const marketRow = `.al-row[data-id="${market.id}"]`;
      // The live price leaves its level and comes back at any moment: it waits, switched off, until its turn,
      // so no toast of its own comes in between (a new toast moves the stack's others up).
      await d.click(`${marketRow} input[aria-label="Disable alert"]`);
      await d.waitFor(`${marketRow}.off`, "the market alert switched off");
      const rowText = () => d.eval(new Function(`const r = document.querySelector('${row}'); return r && [...r.querySelectorAll(".al-sym, .al-level, .al-badge")].map((e) => e.textContent).join(" ");`));
      assertEq(await rowText(), `CL ↑ ${above.toFixed(2)} Armed`, "typed alert waits for a rise");

      // The market reaches the level from below: the alert fires once, with a toast.
      await d.eval((p) => {
        const a = window.__vaneTrading.alerts;
        a.check("CL", p - 1);
        a.check("CL", p);
      }, above);
      await d.waitFor({ css: ".al-toast-sub", text: `crossed ${above.toFixed(2)}` }, "toast for the fired alert");
      const toast = await d.eval((txt) => [...document.querySelectorAll(".al-toast")].find((e) => e.textContent.includes(txt)).querySelector(".al-toast-title").textContent, `crossed ${above.toFixed(2)}`);
      assertEq(toast, "CL price alert", "toast title");
      await d.waitFor(`${row}.fired`, "row triggered");
      assertEq(await rowText(), `CL ↑ ${above.toFixed(2)} Triggered`, "triggered badge");
      await d.screenshot("fired");

      // Back under the level and re-armed: it waits for a rise again.
      await d.eval((p) => window.__vaneTrading.alerts.check("CL", p - 3), above);
      await d.click(`${row} button[title="Re-arm"]`);
      await d.waitFor(new Function(`return !document.querySelector('${row}.fired')`), "re-armed");
      assertEq(await rowText(), `CL ↑ ${above.toFixed(2)} Armed`, "re-armed");

      await d.click(`${row} input[aria-label="Disable alert"]`);
      await d.waitFor(`${row}.off`, "disabled row");
      assertEq(await d.eval(new Function(`return document.querySelector('${row} input').getAttribute("aria-label")`)), "Enable alert", "checkbox label");

      await d.click(`${row} button[title="Delete"]`);
      await d.waitFor(() => document.querySelectorAll(".al-row").length === 1, "one deleted");
      // The market alert fires on a fall from far above (or on the live price, once on); then "Clear triggered"
      // empties the list.
      await d.click(`${marketRow} input[aria-label="Enable alert"]`);
      await d.waitFor(new Function(`return !document.querySelector('${marketRow}.off')`), "the market alert on");
      await d.eval(() => {
        const a = window.__vaneTrading.alerts;
        a.check("CL", 1e6);
        a.check("CL", 0.01);
      });
      await d.waitFor({ css: ".al-count button", text: "Clear triggered" }, "Clear triggered");
      await d.click({ css: ".al-count button", text: "Clear triggered" });
      await d.waitFor(".alerts-panel .mp-empty", "empty again");
      // Its toast is the newest, at the stack's foot, where no other toast's going (each 9 s after it came)
      // moves it; found by its text, as the others may go at any time.
      const crossed = `crossed ${market.price.toFixed(2)}`;
      const shows = new Function(`return [...document.querySelectorAll(".al-toast")].some((t) => t.textContent.includes(${JSON.stringify(crossed)}));`);
      await d.waitFor(shows, "the market alert's toast");
      await d.click({ css: ".al-toast", has: crossed }, await d.eval((txt) => {
        const t = [...document.querySelectorAll(".al-toast")].find((e) => e.textContent.includes(txt));
        const a = t.getBoundingClientRect();
        const b = t.querySelector(".al-dismiss").getBoundingClientRect();
        return { x: b.x - a.x + b.width / 2, y: b.y - a.y + b.height / 2 };
      }, crossed));
      assertEq(await d.eval(shows), false, "a dismissed toast goes");
      const stored = await d.eval(() => localStorage.getItem("tickvane.alerts"));
      assertEq(stored, "[]", "deletions stored");
      assertEq(await d.problems(), [], "no page errors");
    },
  ],
  [
    "a broker failure shows as a toast with the rejection text",
    async (d) => {
      await d.eval(() => localStorage.setItem("tickvane.settings", JSON.stringify({ ...JSON.parse(localStorage.getItem("tickvane.settings") ?? "{}"), activeBroker: "alpaca" })));
      await d.eval(() => window.__vaneTrading.broker.trade("AAPL", "buy", 1, 190));
      await d.waitFor({ css: ".al-toast-title", text: "market order failed" }, "broker toast", 20_000);
      const sub = await d.eval(() => [...document.querySelectorAll(".al-toast")].find((t) => t.textContent.includes("market order failed")).querySelector(".al-toast-sub").textContent);
      assert(sub.length > 0, `the rejection is shown (${sub})`);
      await d.screenshot("broker-toast");
      await d.eval(() => localStorage.setItem("tickvane.settings", JSON.stringify({ ...JSON.parse(localStorage.getItem("tickvane.settings")), activeBroker: "paper" })));
    },
  ],
  [
    "a long ES with a loss rule survives focus moving between CL and ES",
    async (d) => {
      await d.waitFor(loadedAll, "charts loaded", 30_000);
      const start = await d.eval(() => {
        const t = window.__vaneTrading;
        const id = t.accounts.activeId_();
        t.accounts.update(id, { rules: { dailyLossLimit: 5000, lockOnLoss: true } });
        const es = t.alerts.priceFor("ES");
        t.accounts.trade("ES", "buy", 1, es);
        return { id, es, equity: t.accounts.view(id).summary.equity };
      });
      assert(start.es > 1000, `ES priced (${start.es})`);
      for (const i of [0, 1, 0, 1, 0]) {
        await d.click(`${cell(i)} .cp-stage`, await clear(d, i));
        await d.waitFor(new Function(`return document.querySelector('.grid-cell[data-cell="${i}"]')?.classList.contains("focused")`), `cell ${i} focused`, 5_000);
        await new Promise((r) => setTimeout(r, 700));
      }
      await d.type(".top-search input", "ES");
      await d.press("Enter");
      await d.waitFor(() => document.querySelector('.grid-cell[data-cell="0"] .chart-pane')?.dataset.symbol === "ES", "ES picked into the CL cell");
      await new Promise((r) => setTimeout(r, 1500));
      const after = await d.eval((id) => {
        const a = window.__vaneTrading.accounts;
        return { locked: a.isLocked(id), qty: a.active().position("ES").qty, equity: a.view(id).summary.equity, mark: a.active().markOf("ES") };
      }, start.id);
      assertEq(after.locked, null, "not locked");
      assertEq(after.qty, 1, "still long ES");
      assert(Math.abs(after.equity - start.equity) < 2500, `equity moved only with ES (${start.equity} → ${after.equity})`);
      assert(after.mark === undefined || Math.abs(after.mark - start.es) < start.es * 0.01, `ES marked near ES (${after.mark})`);
    },
  ],
  [
    "a daily chart's time axis shows dates",
    async (d) => {
      await d.click(`${cell(1)} .cp-stage`, await clear(d, 1));
      await d.click(".ctb-ivmore");
      await d.fill('input[aria-label="Custom interval"]', "1d");
      await d.press("Enter");
      await d.waitFor(() => document.querySelector('.grid-cell[data-cell="1"] .chart-pane')?.dataset.interval === "1440", "1D applied");
      await d.waitFor(() => document.querySelector('.grid-cell[data-cell="1"] .cp-chart').__vaneChart.describe().period === "day:1", "day period");
      await d.screenshot("daily-axis");
    },
  ],
]);
