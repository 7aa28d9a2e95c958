// The depth-of-market ladder while the price moves, in both engines: the preview's simulated ES, and the real
// program on the futures vendor's loopback history and live gateway trading ES many times a second. A press on
// a level held while the rows re-render under the pointer still places its order at the pressed level, and
// quick clicks each place one.
// Run from web/: node e2e/run.mjs ladder
import { KEYS, startWorld } from "../../tests/tools/world.mjs";
import { assert, assertEq, suite } from "./lib/driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const last = (d) => d.eval(() => Number(document.querySelector(".dom-last .dom-price")?.textContent));
/**
 * Every ES order placed since the recorder started, as "side price": the store tells its listeners after each
 * change, so an order is seen before the moving market can fill it.
 */
const placed = (d) =>
  d.eval(() => {
    if (!window.__placed) {
      const seen = (window.__placed = new Map());
      const look = () => {
        for (const o of window.__vaneTrading.accounts.pendingFor("ES")) if (!seen.has(o.id)) seen.set(o.id, `${o.side} ${o.price.toFixed(2)}`);
      };
      look();
      window.__vaneTrading.accounts.subscribe(look);
    }
    return [...window.__placed.values()];
  });

/** Waits until the ladder's last price differs from `from`; returns the new one. */
async function moved(d, from, what) {
  let now = from;
  for (let t = Date.now(); now === from && Date.now() - t < 30_000; ) {
    await sleep(50);
    now = await last(d);
  }
  assert(now !== from, `${what}: the last price moves (${from} → ${now})`);
  return now;
}

/** Cancels every resting order (through the store: a marker moves with its price, away from a click). */
async function cancelAll(d) {
  await d.eval(() => {
    for (const o of window.__vaneTrading.accounts.allPending()) window.__vaneTrading.broker.cancelOrder(o.id);
  });
  await d.waitFor(() => !document.querySelector(".dom-ord"), "every marker cancelled");
}

await suite("ladder", {
  viewport: { width: 1440, height: 900 },
  storage: { "tickvane.grid:v1": JSON.stringify({ layout: "1", cells: [{ symbol: "ES" }], focused: 0, groups: [null] }) },
  fakes: async (engine) => (engine === "webkit" ? startWorld({ rate: 60 }) : null),
  env: { DATABENTO_API_KEY: KEYS.databento },
}, [
  [
    "a press held while the rows move places its order at the pressed level",
    async (d) => {
      await d.waitFor(() => document.querySelector(".dom")?.dataset.symbol === "ES" && document.querySelector(".dom-last"), "the ES ladder", 60_000);
      if (d.engine === "webkit") await d.waitFor(() => !document.querySelector(".cp-synthetic"), "the vendor's bars", 60_000);
      await moved(d, await last(d), "before the test");
      // The level under the pointer as the page saw it at the press.
      await d.eval(() => {
        window.__pressedAt = [];
        addEventListener("pointerdown", (e) => window.__pressedAt.push(e.target.closest(".dom-row")?.dataset.price ?? null), true);
      });
      const before = (await placed(d)).length;
      const want = [];
      for (const [row, side] of [[3, "sell"], [23, "buy"], [5, "sell"], [21, "buy"]]) {
        const cell = `.dom-row:nth-child(${row}) .dom-${side === "sell" ? "ask" : "bid"}.clickable`;
        const r = await d.mustRect(cell);
        await d.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
        await d.mouse.down();
        const at = await d.eval(() => window.__pressedAt.at(-1));
        assert(at, `the press landed on a level (row ${row})`);
        // hold until the ladder has re-rendered to another price under the pointer
        await moved(d, await last(d), `row ${row} held`);
        await d.waitFor(new Function(`return document.querySelector(".dom-row:nth-child(${row})")?.dataset.price !== ${JSON.stringify(at)};`), `row ${row} shows another price`, 30_000);
        await d.mouse.up();
        want.push(`${side} ${at}`);
        for (let t = Date.now(); (await placed(d)).length < before + want.length && Date.now() - t < 5_000; ) await sleep(100);
        assertEq((await placed(d)).slice(before), want, `the orders at the pressed levels (row ${row})`);
        await d.screenshot("held-press");
        await cancelAll(d);
      }
    },
  ],
  [
    "quick clicks on the levels while the price moves each place one order",
    async (d) => {
      const rows = [2, 4, 24, 22, 3, 23];
      const before = (await placed(d)).length;
      for (const row of rows) {
        await d.click(`.dom-row:nth-child(${row}) .dom-${row < 13 ? "ask" : "bid"}.clickable`);
        await sleep(150);
      }
      for (let t = Date.now(); (await placed(d)).length < before + rows.length && Date.now() - t < 5_000; ) await sleep(100);
      const sides = (await placed(d)).slice(before).map((o) => o.split(" ")[0]);
      assertEq(sides, ["sell", "sell", "buy", "buy", "sell", "buy"], "one order per click, each click's side");
      await cancelAll(d);
    },
  ],
]);
